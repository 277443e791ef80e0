/*
 * Gives the controller a new UnavailableOperationManager built from its setup and the factory's
 * host, without looking at the kind.
 */
#include "daemon/engine/OperationManagerFactory.h"

#include "daemon/engine/UnavailableOperationManager.h"

namespace velmor::daemon {

std::shared_ptr<OperationManager> OperationManagerFactory::makeOperationManager(
    OperationManagerKind /*kind*/, const OperationManagerSetup& setup) {
  return std::make_shared<UnavailableOperationManager>(setup, host_);
}

}  // namespace velmor::daemon
