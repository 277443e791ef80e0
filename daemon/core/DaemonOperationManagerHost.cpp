#include "daemon/core/DaemonOperationManagerHost.h"

#include "daemon/engine/VelmorCoreOperationEngineOperation.h"

namespace velmor::daemon {

DaemonOperationManagerHost::DaemonOperationManagerHost(EngineHost& engineHost,
                                                       VelmorCoreOperationsCoordinator& coordinator)
    : engineHost_(engineHost),
      coordinator_(coordinator),
      engines_(std::make_shared<VelmorCoreOperationEngineOperationFactory>()) {}

bool DaemonOperationManagerHost::isOperationRunning(std::string_view userName, int operationType) {
  return coordinator_.isOperationRunning(userName, operationType);
}

}  // namespace velmor::daemon
