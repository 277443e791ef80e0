// Makes the engine runs of an operation. The daemon installs the real one; tests hand in fakes. The run
// holds the pool and the manager weakly: either may be gone when a late report comes. Safe from any thread.
#pragma once

#include <memory>

#include "daemon/engine/EngineOperation.h"
#include "daemon/engine/VelmorEngineControllerProtocol.h"
#include "daemon/engine/VelmorEngineOperationManagerProtocol.h"

namespace velmor::daemon {

class EngineOperationFactory {
 public:
  virtual ~EngineOperationFactory() = default;

  virtual std::shared_ptr<EngineOperation> makeEngineOperation(
      EngineOperationSettings settings, std::weak_ptr<VelmorEngineControllerProtocol> pool,
      std::weak_ptr<VelmorEngineOperationManagerProtocol> manager) = 0;
};

}  // namespace velmor::daemon
