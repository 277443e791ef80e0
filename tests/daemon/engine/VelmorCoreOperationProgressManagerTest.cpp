#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "daemon/engine/ProgressMessageThrottle.h"
#include "daemon/engine/VelmorCoreOperationProgressManager.h"
#include "platform/Clock.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

VelmorCoreOperationProgressModel fileRecord(const std::string& name, double engineBytes = 0) {
  VelmorCoreOperationProgressModel record;
  record.setFilename(name);
  record.setTotalBytesTransferred(engineBytes);
  record.setTransferSpeed("1.50MB/s");
  return record;
}

VelmorCoreOperationStatsModel totals(std::uint64_t totalBytes, std::uint64_t finishedBytes = 0,
                                     std::uint64_t syncBytes = 0) {
  VelmorCoreOperationStatsModel stats;
  stats.setTotalBackedUpFileSizeForEngine(totalBytes);
  stats.setTotalBackedUpSizeConsideredForEngine(finishedBytes);
  stats.setTotalSyncFileSizeForEngine(syncBytes);
  return stats;
}

class ProgressManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  VelmorCoreOperationProgressManager manager{clock};

  nlohmann::json details() {
    auto result = manager.progressDetailsForOperation();
    EXPECT_TRUE(result.has_value());
    return result.value_or(nlohmann::json::object());
  }
};

TEST_F(ProgressManagerTest, PercentageAndBytesDone) {
  struct Case {
    const char* name;
    double previousRuns;
    double engineBytes;
    std::uint64_t finished, sync, total;
    const char* percentage;
    const char* bytesDone;
  } cases[] = {
      {"999 of 1000 is not yet 100", 0, 999, 0, 0, 1000, "99", "999"},
      {"99.5 rounds down to 99", 0, 995, 0, 0, 1000, "99", "995"},
      {"all done", 0, 1000, 0, 0, 1000, "100", "1000"},
      {"more than the total is the total", 0, 1500, 0, 0, 1000, "100", "1000"},
      {"bytes in sync count at once", 0, 0, 0, 300, 1000, "30", "300"},
      {"finished files outweigh a smaller in-flight count", 0, 100, 600, 0, 1000, "60", "600"},
      {"finished runs add to the running one", 400, 100, 0, 0, 1000, "50", "500"},
      {"a total of 0 keeps both at 0", 0, 500, 0, 0, 0, "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VelmorCoreOperationProgressManager fresh(clock);
    fresh.setCumulativePreviousSessionTransferredSize(c.previousRuns);
    fresh.showProgressDetailsForBackedUpData(fileRecord("/a", c.engineBytes),
                                             totals(c.total, c.finished, c.sync), 1);
    const auto result = fresh.progressDetailsForOperation();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["percentage"], c.percentage);
    EXPECT_EQ((*result)["RemotePercentage"], c.percentage);
    EXPECT_EQ((*result)["RemoteCumulativeSize"], c.bytesDone);
    EXPECT_EQ((*result)["totalsize"], c.total);
  }
}

TEST_F(ProgressManagerTest, EachEngineCountsItsLargestReportUntilItsRunEnds) {
  const auto stats = totals(10'000);
  manager.showProgressDetailsForBackedUpData(fileRecord("/a", 1000), stats, 1);
  manager.showProgressDetailsForBackedUpData(fileRecord("/b", 2000), stats, 2);
  // A smaller count of engine 1 (a line of an earlier file) does not take bytes back.
  manager.showProgressDetailsForBackedUpData(fileRecord("/a", 400), stats, 1);
  EXPECT_EQ(details()["RemoteCumulativeSize"], "3000");

  // Engine 1's run ends: the manager moves its bytes to the finished runs.
  manager.removeBytesTransferredDetailsforEngine(1);
  manager.setCumulativePreviousSessionTransferredSize(1000);
  manager.showProgressDetailsForBackedUpData(fileRecord("/c", 0), stats, 1);
  EXPECT_EQ(details()["RemoteCumulativeSize"], "3000");
  manager.showProgressDetailsForBackedUpData(fileRecord("/c", 500), stats, 1);
  EXPECT_EQ(details()["RemoteCumulativeSize"], "3500");
}

TEST_F(ProgressManagerTest, ElapsedAndEstimatedTimes) {
  struct Case {
    const char* name;
    std::chrono::milliseconds elapsed;
    double done;
    std::uint64_t total;
    const char* elapsedText;
    const char* estimate;
  } cases[] = {
      {"nothing done yet", 10s, 0, 1000, "00:00:10", "00:00:05"},
      {"the first second shows one second", 300ms, 100, 1000, "00:00:01", "00:00:09"},
      {"half done after a minute", 60s, 500, 1000, "00:01:00", "00:01:00"},
      {"everything done", 30s, 1000, 1000, "00:00:30", "00:00:05"},
      // Long estimates are shown as computed, not replaced by a guess.
      {"20 hours to go", 4h, 1000, 6000, "04:00:00", "20:00:00"},
      {"past a day", 1h, 1, 100, "01:00:00", "99:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VelmorCoreOperationProgressManager fresh(clock);
    fresh.setOperationStartTime(clock->systemNow());
    clock->advance(c.elapsed);
    fresh.showProgressDetailsForBackedUpData(fileRecord("/a", c.done), totals(c.total), 1);
    const auto result = fresh.progressDetailsForOperation();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["elapsedtime"], c.elapsedText);
    EXPECT_EQ((*result)["estimatedTime"], c.estimate);
  }
}

TEST_F(ProgressManagerTest, ElapsedTimeIgnoresAWallClockChange) {
  manager.setOperationStartTime(clock->systemNow());
  clock->advance(90s);
  clock->setSystemNow(clock->systemNow() - 24h);
  manager.showProgressDetailsForBackedUpData(fileRecord("/a", 10), totals(100), 1);
  EXPECT_EQ(details()["elapsedtime"], "00:01:30");
  EXPECT_DOUBLE_EQ(manager.timeElapsedSeconds(), 90);
}

TEST_F(ProgressManagerTest, EstimateOfAnImpossibleRateStaysRepresentable) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(VelmorCoreOperationProgressManager::calculateEstimatedTime(10, 1e30, 1), kMax);
  EXPECT_EQ(VelmorCoreOperationProgressManager::calculateEstimatedTime(10, 1e300, 1e-300), kMax);
  EXPECT_EQ(VelmorCoreOperationProgressManager::calculateEstimatedTime(0, 0, 0), 5);
}

TEST_F(ProgressManagerTest, SpeedIsShownAsTheUtilityPrintedIt) {
  for (const char* speed : {"0.00kB/s", " 0.00kB/s", "12.34MB/s", ""}) {
    SCOPED_TRACE(speed);
    auto record = fileRecord("/a", 10);
    record.setTransferSpeed(speed);
    manager.showProgressDetailsForBackedUpData(record, totals(100), 1);
    EXPECT_EQ(details()["speed"], speed);
    EXPECT_EQ(details()["RemoteTransferSpeed"], speed);
  }
}

TEST_F(ProgressManagerTest, FilesDoneAndRemaining) {
  struct Case {
    std::uint64_t considered, success, sync, fromDatabase;
    const char* completed;
    const char* remaining;
  } cases[] = {
      {10, 3, 2, 1, "5", "4"},
      {10, 10, 0, 0, "10", "0"},
      // More completed than considered: none left, not a wrapped count.
      {10, 8, 3, 0, "11", "0"},
      {10, 0, 0, 20, "0", "0"},
      {0, 2, 1, 0, "3", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.considered << "/" << c.success << "/" << c.sync << "/"
                                    << c.fromDatabase);
    auto stats = totals(100);
    stats.setFileCountConsideredForEngine(c.considered);
    stats.setFileCountSuccessForEngine(c.success);
    stats.setFileCountSyncForEngine(c.sync);
    stats.setFileCountSyncFetchedFromDB(c.fromDatabase);
    manager.showProgressDetailsForBackedUpData(fileRecord("/a"), stats, 1);
    EXPECT_EQ(details()["dedupCompletedFiles"], c.completed);
    EXPECT_EQ(details()["dedupRemainingFiles"], c.remaining);
  }
}

TEST_F(ProgressManagerTest, DetailsOfAFileAndNoneWithoutAFileName) {
  EXPECT_FALSE(manager.progressDetailsForOperation()) << "before any report";

  manager.setOperationStartTime(clock->systemNow());
  clock->advance(2s);
  VelmorCoreOperationProgressModel record;
  record.setFilename("/home/jane/a b.txt");
  record.setFilesize(1234);
  record.setFileSizeString("1.23 KB");
  record.setFileVersionNumber("3");
  record.setPercentageStr("100");
  record.setFileTransferedStatus("Completed");
  record.setTansferMode("[Sync File]");
  record.setTransferSpeed("2.00kB/s");
  record.setTotalBytesTransferred(500);
  record.setMpcName("jane-pc");
  auto stats = totals(2000);
  stats.setFileCountConsideredForEngine(4);
  stats.setFileCountSuccessForEngine(1);
  manager.showProgressDetailsForBackedUpData(record, stats, 0);

  EXPECT_EQ(details(), nlohmann::json::parse(R"({
      "totalsize": 2000, "cumulativetransfersize": "500 bytes", "percentage": "25", "RemotePercentage": "25",
      "RemoteCumulativeSize": "500", "RemoteTotalSize": "2000", "transferSpeed": "500 bytes out of 2 KB",
      "speed": "2.00kB/s", "RemoteTransferSpeed": "2.00kB/s", "estimatedTime": "00:00:06",
      "elapsedtime": "00:00:02", "dedupCompletedFiles": "1", "dedupRemainingFiles": "3", "mpcName": "jane-pc",
      "Remotefilesize": "1.23 KB", "VersionNumber": "3", "currentFilePercent": "100",
      "fileTransferedStatus": "Completed", "filename": "/home/jane/a b.txt", "filesize": "1.24 KB",
      "tansferMode": "[Sync File]", "fileSizeInBytes": 1234, "totalFileCount": 4})"));

  // A later record without a file name: the figures are kept, but there are no details to send.
  record.setFilename("");
  manager.showProgressDetailsForBackedUpData(record, stats, 0);
  EXPECT_FALSE(manager.progressDetailsForOperation());
  EXPECT_EQ(manager.completedFileCount(), "1");
}

TEST(ProgressMessageThrottle, OneMessageAQuarterSecond) {
  auto clock = std::make_shared<platform::ManualClock>();
  ProgressMessageThrottle throttle(clock);
  EXPECT_TRUE(throttle.shouldSendNow()) << "before the start is known";

  throttle.operationDidStart();
  EXPECT_FALSE(throttle.shouldSendNow()) << "right at the start";
  clock->advance(250ms);
  EXPECT_FALSE(throttle.shouldSendNow()) << "exactly one interval is not more than one";
  clock->advance(1ms);
  EXPECT_TRUE(throttle.shouldSendNow());

  // Ten lines within 0.2 s after a message send nothing.
  for (int i = 0; i < 10; ++i) {
    clock->advance(20ms);
    EXPECT_FALSE(throttle.shouldSendNow()) << i;
  }
  clock->advance(51ms);
  EXPECT_TRUE(throttle.shouldSendNow()) << "the next line after 0.25 s";
  EXPECT_FALSE(throttle.shouldSendNow());
}

}  // namespace
}  // namespace velmor::daemon
