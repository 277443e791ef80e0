#include <gtest/gtest.h>

#include "daemon/engine/OperationStatusData.h"

namespace velmor::daemon {
namespace {

using nlohmann::json;

TEST(OperationStatusData, TheLogsReadBackWhatTheManagerWrote) {
  VelmorCoreOperationStatsModel stats;
  stats.setFileCountConsideredForEngine(10);
  stats.setFileCountSuccessForEngine(6);
  stats.setFileCountSyncForEngine(2);
  stats.setFileCountFailureForEngine(2);
  stats.setTotalBackedUpFileSizeForEngine(4096);
  stats.setTotalSyncFileSizeForEngine(512);
  stats.setFileCountSyncFetchedFromDB(1);
  stats.setTotalBackedUpSizeConsideredForEngine(1ull << 40);
  stats.setTotalQuotaSize(1234.5);
  stats.setFileCountSpecialErrorForEngine(1);
  stats.setDidFailureCountMismatchOccur(true);
  stats.setPermissionDeniedErrorForFiles(3);
  const json written = OperationStatusData::statsData(stats);
  EXPECT_EQ(OperationStatusData::statsData(OperationStatusData::statsFromData(written)), written);

  VelmorOperationErrorDataModel error;
  error.setErrorCode(1007);
  error.setErrorDescription("Reason: x");
  error.setErrorFileName("[/a]");
  error.setFailureType(OperationFailureType::critical);
  EXPECT_EQ(OperationStatusData::errorFromData(OperationStatusData::errorData(error)), error);
}

TEST(OperationStatusData, OddFieldsReadAsNothing) {
  const auto stats = OperationStatusData::statsFromData({{"fileCountConsideredForEngine", -4},
                                                         {"fileCountSuccessForEngine", "7"},
                                                         {"DidFailureCountMismatchOccur", 1}});
  EXPECT_EQ(stats.fileCountConsideredForEngine(), 0u);
  EXPECT_EQ(stats.fileCountSuccessForEngine(), 0u);
  EXPECT_FALSE(stats.didFailureCountMismatchOccur());

  const auto error = OperationStatusData::errorFromData({{"errorDescription", 5}, {"FailureType", 9}});
  EXPECT_EQ(error, VelmorOperationErrorDataModel{});
  EXPECT_EQ(OperationStatusData::statsFromData(json::array()).fileCountConsideredForEngine(), 0u);
}

}  // namespace
}  // namespace velmor::daemon
