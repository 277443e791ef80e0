#include "daemon/engine/OperationStatusData.h"

#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

int OperationStatusData::completionStatusForState(int operationState) {
  if (operationState == VelmorOperationDataModel::kStateFailed) return 2;
  if (operationState == VelmorOperationDataModel::kStateCancelled) return 3;
  return 0;
}

nlohmann::json OperationStatusData::statsData(const VelmorCoreOperationStatsModel& s) {
  return {
      {"fileCountConsideredForEngine", s.fileCountConsideredForEngine()},
      {"fileCountSuccessForEngine", s.fileCountSuccessForEngine()},
      {"fileCountSyncForEngine", s.fileCountSyncForEngine()},
      {"fileCountFailureForEngine", s.fileCountFailureForEngine()},
      {"totalBackedUpFileSizeForEngine", s.totalBackedUpFileSizeForEngine()},
      {"totalSyncFileSizeForEngine", s.totalSyncFileSizeForEngine()},
      {"fileCountSyncFetchedFromDB", s.fileCountSyncFetchedFromDB()},
      {"totalBackedUpSizeConsideredForEngine", s.totalBackedUpSizeConsideredForEngine()},
      {"totalQuotaSize", s.totalQuotaSize()},
      {"fileCountSpecialErrorForEngine", s.fileCountSpecialErrorForEngine()},
      {"DidFailureCountMismatchOccur", s.didFailureCountMismatchOccur()},
      {"permissionDeniedErrorForFiles", s.permissionDeniedErrorForFiles()},
  };
}

nlohmann::json OperationStatusData::errorData(const VelmorOperationErrorDataModel& e) {
  return {
      {"errorCode", e.errorCode()},
      {"errorDescription", e.errorDescription()},
      {"errorFileName", e.errorFileName()},
      {"FailureType", static_cast<std::int32_t>(e.FailureType())},
  };
}

nlohmann::json OperationStatusData::forState(int operationState, const VelmorCoreOperationStatsModel& stats,
                                             const VelmorOperationErrorDataModel& error) {
  nlohmann::json data = {{"statsData", statsData(stats)}};
  if (operationState == VelmorOperationDataModel::kStateFailed) data["errorData"] = errorData(error);
  return data;
}

}  // namespace velmor::daemon
