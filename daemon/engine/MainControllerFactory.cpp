#include "daemon/engine/MainControllerFactory.h"

#include "daemon/engine/VelmorIntercativeBackupOperationController.h"
#include "daemon/engine/VelmorInteractiveRestoreOperationController.h"

namespace velmor::daemon {

std::shared_ptr<CoreOperationController> MainControllerFactory::makeBackupController(
    VelmorCoreOperationsCoordinator& coordinator) {
  return std::make_shared<VelmorIntercativeBackupOperationController>(coordinator, services_);
}

std::shared_ptr<CoreOperationController> MainControllerFactory::makeRestoreController(
    VelmorCoreOperationsCoordinator& coordinator) {
  return std::make_shared<VelmorInteractiveRestoreOperationController>(coordinator, services_);
}

}  // namespace velmor::daemon
