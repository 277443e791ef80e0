// The daemon's maker of main controllers. This build has none yet: every start asked of it is refused.
// Stateless; safe from any thread.
#pragma once

#include "daemon/engine/CoreOperationControllerFactory.h"

namespace velmor::daemon {

class MainControllerFactory : public CoreOperationControllerFactory {
 public:
  std::shared_ptr<CoreOperationController> makeBackupController(
      VelmorCoreOperationsCoordinator& coordinator) override;
  std::shared_ptr<CoreOperationController> makeRestoreController(
      VelmorCoreOperationsCoordinator& coordinator) override;
};

}  // namespace velmor::daemon
