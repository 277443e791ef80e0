// The main controller of one backup: online, network-drive and local backups and the continuous-protection
// runs started as backups. It chooses the backup manager, relays the manager's events to the clients and
// the logs, and finishes the backup: completion message, scheduler hand-back, quota, local usage report,
// the logs, the older job route's notice and the coordinator's removal, in that order. Lifetime and
// threads as for VelmorCoreOperationMainController.
#pragma once

#include <cstdint>
#include <optional>

#include "daemon/engine/VelmorCoreOperationMainController.h"

namespace velmor::daemon {

class VelmorIntercativeBackupOperationController : public VelmorCoreOperationMainController {
 public:
  using VelmorCoreOperationMainController::VelmorCoreOperationMainController;

  // The manager of a backup of that (request's) detailed type for the model's server type; nullopt for a
  // detailed type no backup has.
  static std::optional<OperationManagerKind> managerKindFor(std::int64_t detailedType,
                                                            std::int32_t serverType);

  void operationDidCompleteEngineFileGeneration() override;
  void operationDidStartRetry() override;
  void operationDidCompleteWithStatus(int status, const nlohmann::json& statusData) override;

 protected:
  // The dedup status, then the manager of the backup's kind.
  std::shared_ptr<OperationManager> initializeManager(std::string& failure) override;
  // The model's shouldEnumerateForOnlineBackup: an online backup whose account's file database still needs
  // a full enumeration ("EnumerationStatus" "0" in the profile's dedup status file).
  void checkDedupStatusForOnlineBackupFromPlist();
};

}  // namespace velmor::daemon
