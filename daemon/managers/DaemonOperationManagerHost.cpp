#include "daemon/managers/DaemonOperationManagerHost.h"

#include "daemon/engine/VelmorCoreOperationEngineOperation.h"

namespace velmor::daemon {

DaemonOperationManagerHost::DaemonOperationManagerHost(EngineHost* host,
                                                       const VelmorCoreOperationsCoordinator& coordinator)
    : host_(host),
      coordinator_(coordinator),
      engines_(std::make_shared<VelmorCoreOperationEngineOperationFactory>()) {}

}  // namespace velmor::daemon
