#include "daemon/engine/UnavailableOperationManager.h"

#include "daemon/engine/EarlyEndStatusData.h"
#include "daemon/engine/EngineHost.h"

namespace velmor::daemon {

void UnavailableOperationManager::startOperationExecutionWithDetails(
    const CoreOperationRequest& /*request*/) {
  const auto controller = setup_.controllerDelegate.lock();
  if (controller) controller->operationDidStart();
  if (setup_.operationData)
    setup_.operationData->setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  if (host_) host_->notAvailable("backup and restore managers");
  if (controller)
    controller->operationDidCompleteWithStatus(VelmorCoreOperationManagerProtocols::kStatusFailed,
                                               EarlyEndStatusData::failed(kNotAvailable));
}

void UnavailableOperationManager::updateOperationExtraDataWithKey(const std::string& key) {
  if (setup_.operationData) setup_.operationData->setOperationExtraDataValue(key, 1);
}

}  // namespace velmor::daemon
