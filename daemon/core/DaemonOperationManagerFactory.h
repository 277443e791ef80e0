// The daemon's maker of operation managers: the restore manager for every restore; the kinds whose managers
// are not in this build get the base factory's. Safe to call from any thread.
#pragma once

#include <memory>

#include "daemon/engine/OperationManagerFactory.h"
#include "daemon/engine/OperationManagerHost.h"

namespace velmor::daemon {

class DaemonOperationManagerFactory final : public OperationManagerFactory {
 public:
  // engineHost: told which managers this build lacks. managerHost: what each manager asks of the daemon.
  // Requires: engineHost outlives the factory.
  DaemonOperationManagerFactory(EngineHost* engineHost, std::shared_ptr<OperationManagerHost> managerHost)
      : OperationManagerFactory(engineHost), managerHost_(std::move(managerHost)) {}

  std::shared_ptr<OperationManager> makeOperationManager(OperationManagerKind kind,
                                                         const OperationManagerSetup& setup) override;

 private:
  const std::shared_ptr<OperationManagerHost> managerHost_;
};

}  // namespace velmor::daemon
