// The daemon's maker of operation managers: backups of online, network-drive and local sets get the
// enumerate backup manager, every restore the restore manager, both over the daemon's engine runs; the kinds
// this build has no manager for get the base factory's. Made once by the daemon controller; safe to call
// from any thread.
#pragma once

#include <memory>

#include "daemon/engine/OperationManagerFactory.h"
#include "daemon/engine/OperationManagerHost.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

namespace velmor::daemon {

class DaemonOperationManagerFactory final : public OperationManagerFactory {
 public:
  // Requires: host (may be nullptr) and coordinator outlive the factory and every manager it makes.
  DaemonOperationManagerFactory(EngineHost* host, const VelmorCoreOperationsCoordinator& coordinator);

  std::shared_ptr<OperationManager> makeOperationManager(OperationManagerKind kind,
                                                         const OperationManagerSetup& setup) override;

 private:
  const std::shared_ptr<OperationManagerHost> managerHost_;
};

}  // namespace velmor::daemon
