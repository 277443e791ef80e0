#include "daemon/engine/EarlyEndStatusData.h"

#include <string>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"

namespace velmor::daemon {

namespace early_end_detail {

nlohmann::json zeroStatistics() {
  return {
      {"fileCountConsideredForEngine", 0},
      {"fileCountSuccessForEngine", 0},
      {"fileCountSyncForEngine", 0},
      {"fileCountFailureForEngine", 0},
      {"totalBackedUpFileSizeForEngine", 0},
      {"totalSyncFileSizeForEngine", 0},
      {"fileCountSyncFetchedFromDB", 0},
      {"totalBackedUpSizeConsideredForEngine", 0},
      {"totalQuotaSize", 0.0},
      {"fileCountSpecialErrorForEngine", 0},
      {"DidFailureCountMismatchOccur", false},
      {"permissionDeniedErrorForFiles", 0},
  };
}

}  // namespace early_end_detail

nlohmann::json EarlyEndStatusData::failed(std::string_view description) {
  return {{"statsData", early_end_detail::zeroStatistics()},
          {"errorData",
           {{"errorCode", VelmorOperationErrorDataModel::kNoCode},
            {"errorDescription", std::string(description)},
            {"errorFileName", ""},
            {"FailureType", static_cast<std::int32_t>(OperationFailureType::critical)}}}};
}

nlohmann::json EarlyEndStatusData::cancelled() { return {{"statsData", early_end_detail::zeroStatistics()}}; }

}  // namespace velmor::daemon
