#include "daemon/managers/DaemonOperationManagerFactory.h"

#include "daemon/managers/DaemonOperationManagerHost.h"
#include "daemon/managers/VelmorEnumerateBackupManager.h"
#include "daemon/managers/VelmorRestoreManager.h"
#include "daemon/managers/VelmorRsyncBackupManager.h"

namespace velmor::daemon {

DaemonOperationManagerFactory::DaemonOperationManagerFactory(
    EngineHost* host, const VelmorCoreOperationsCoordinator& coordinator)
    : OperationManagerFactory(host),
      managerHost_(std::make_shared<DaemonOperationManagerHost>(host, coordinator)) {}

std::shared_ptr<OperationManager> DaemonOperationManagerFactory::makeOperationManager(
    OperationManagerKind kind, const OperationManagerSetup& setup) {
  std::shared_ptr<VelmorCoreOperationManager> manager;
  if (kind == OperationManagerKind::EnumerateBackup)
    manager = std::make_shared<VelmorEnumerateBackupManager>(managerHost_);
  else if (kind == OperationManagerKind::RsyncBackup)
    manager = std::make_shared<VelmorRsyncBackupManager>(managerHost_);
  else if (kind == OperationManagerKind::Restore)
    manager = std::make_shared<VelmorRestoreManager>(managerHost_);
  else
    return OperationManagerFactory::makeOperationManager(kind, setup);
  manager->setControllerDelegate(setup.controllerDelegate);
  manager->setUserObject(setup.userObject);
  manager->setProfile(setup.profile);
  manager->setOperationData(setup.operationData);
  manager->setNotifySpecialFailureState(setup.notifySpecialFailureState);
  return manager;
}

}  // namespace velmor::daemon
