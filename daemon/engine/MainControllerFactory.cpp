#include "daemon/engine/MainControllerFactory.h"

#include "daemon/engine/CoreOperationController.h"

namespace velmor::daemon {

std::shared_ptr<CoreOperationController> MainControllerFactory::makeBackupController(
    VelmorCoreOperationsCoordinator&) {
  return nullptr;
}

std::shared_ptr<CoreOperationController> MainControllerFactory::makeRestoreController(
    VelmorCoreOperationsCoordinator&) {
  return nullptr;
}

}  // namespace velmor::daemon
