// Makes the main controller of an admitted operation. The coordinator asks for one per start and owns what
// it gets; nullptr means this build has no such controller, and the start is refused. Implementations must
// be safe to call from any thread.
#pragma once

#include <memory>

namespace velmor::daemon {

class CoreOperationController;
class VelmorCoreOperationsCoordinator;

class CoreOperationControllerFactory {
 public:
  virtual ~CoreOperationControllerFactory() = default;

  // The controller of a backup (online, network-drive or local) or of a restore. It reports its completion
  // to coordinator, which outlives it.
  virtual std::shared_ptr<CoreOperationController> makeBackupController(
      VelmorCoreOperationsCoordinator& coordinator) = 0;
  virtual std::shared_ptr<CoreOperationController> makeRestoreController(
      VelmorCoreOperationsCoordinator& coordinator) = 0;
};

}  // namespace velmor::daemon
