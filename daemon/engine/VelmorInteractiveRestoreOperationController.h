// The main controller of one restore: online, trash, search, snapshot, version and local restores. It runs
// the restore manager, relays the manager's events to the clients and the logs, and finishes the restore:
// completion message (with the restore location of a one-file version restore), scheduler hand-back, the
// logs, the permissions of a tree restored from an rsync account, and the coordinator's removal, in that
// order. Lifetime and threads as for VelmorCoreOperationMainController.
#pragma once

#include "daemon/engine/VelmorCoreOperationMainController.h"

namespace velmor::daemon {

class VelmorInteractiveRestoreOperationController : public VelmorCoreOperationMainController {
 public:
  using VelmorCoreOperationMainController::VelmorCoreOperationMainController;

  void operationDidCompleteEngineFileGeneration() override;
  void operationDidStartRetry() override;
  void operationDidCompleteWithStatus(int status, const nlohmann::json& statusData) override;

 protected:
  // The restore manager.
  std::shared_ptr<OperationManager> initializeManager(std::string& failure) override;
};

}  // namespace velmor::daemon
