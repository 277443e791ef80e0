// What the daemon gives every operation manager: whether a backup of the account runs (through the
// coordinator's slots), the engine runs of the storage utility, and the notice of a missing subsystem
// (through the engine host). Safe to call from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "daemon/engine/EngineHost.h"
#include "daemon/engine/OperationManagerHost.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

namespace velmor::daemon {

class DaemonOperationManagerHost final : public OperationManagerHost {
 public:
  // Requires: both outlive the host (the daemon controller owns it and holds the coordinator).
  DaemonOperationManagerHost(EngineHost& engineHost, VelmorCoreOperationsCoordinator& coordinator);

  bool isOperationRunning(std::string_view userName, int operationType) override;
  std::shared_ptr<EngineOperationFactory> engineOperationFactory() override { return engines_; }
  void notAvailable(std::string_view subsystem) override { engineHost_.notAvailable(subsystem); }

 private:
  EngineHost& engineHost_;
  VelmorCoreOperationsCoordinator& coordinator_;
  const std::shared_ptr<EngineOperationFactory> engines_;
};

}  // namespace velmor::daemon
