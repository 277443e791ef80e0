#include "daemon/engine/UnavailableOperationManager.h"

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "daemon/engine/EngineHost.h"
#include "daemon/engine/OperationStatusData.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"

namespace velmor::daemon {

void UnavailableOperationManager::startOperationExecutionWithDetails(
    const CoreOperationRequest& /*request*/) {
  const auto controller = setup_.controllerDelegate.lock();
  if (controller) controller->operationDidStart();
  if (setup_.operationData)
    setup_.operationData->setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  if (host_) host_->notAvailable("backup and restore managers");
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(std::string(kNotAvailable));
  error.setFailureType(OperationFailureType::critical);
  if (controller) {
    controller->operationDidCompleteWithStatus(
        VelmorCoreOperationManagerProtocols::kStatusFailed,
        OperationStatusData::forState(VelmorOperationDataModel::kStateFailed, VelmorCoreOperationStatsModel{},
                                      error));
  }
}

void UnavailableOperationManager::updateOperationExtraDataWithKey(const std::string& key) {
  if (setup_.operationData) setup_.operationData->setOperationExtraDataValue(key, 1);
}

}  // namespace velmor::daemon
