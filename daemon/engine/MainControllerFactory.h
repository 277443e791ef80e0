// The daemon's maker of main controllers: a backup controller for every backup, a restore controller for
// every restore, each with the services it is given. Holds only those; safe from any thread.
#pragma once

#include "daemon/engine/CoreOperationControllerFactory.h"
#include "daemon/engine/MainControllerServices.h"

namespace velmor::daemon {

class MainControllerFactory : public CoreOperationControllerFactory {
 public:
  explicit MainControllerFactory(MainControllerServices services = {}) : services_(std::move(services)) {}

  std::shared_ptr<CoreOperationController> makeBackupController(
      VelmorCoreOperationsCoordinator& coordinator) override;
  std::shared_ptr<CoreOperationController> makeRestoreController(
      VelmorCoreOperationsCoordinator& coordinator) override;

 private:
  const MainControllerServices services_;
};

}  // namespace velmor::daemon
