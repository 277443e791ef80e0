#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/PropertyList.h"
#include "tests/support/EngineTraceCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Inputs = OperationCompletionStatus::Inputs;
using Result = OperationCompletionStatus::Result;
using Model = VelmorOperationDataModel;

VelmorCoreOperationStatsModel counts(std::uint64_t considered, std::uint64_t success, std::uint64_t failed,
                                     std::uint64_t notFound = 0) {
  VelmorCoreOperationStatsModel stats;
  stats.setFileCountConsideredForEngine(considered);
  stats.setFileCountSuccessForEngine(success);
  stats.setFileCountFailureForEngine(failed);
  stats.setFileCountSpecialErrorForEngine(notFound);
  return stats;
}

Inputs backup(int completionStatus, const VelmorCoreOperationStatsModel& stats) {
  Inputs in;
  in.completionStatus = completionStatus;
  in.operationState = Model::kStateCompleted;
  in.stats = stats;
  in.detailName = "Backup";
  in.profileName = "jane";
  return in;
}

TEST(OperationCompletionStatus, TheFirstMatchingRuleDecides) {
  testsupport::EngineTraceCapture trace;
  const std::string remedy = "To enable access, give the user jane read permission on them.";
  struct Row {
    std::string name;
    Inputs in;
    Result expected;
  };
  std::vector<Row> rows;
  const auto add = [&](std::string name, Inputs in, Result expected) {
    rows.push_back({std::move(name), std::move(in), std::move(expected)});
  };

  // Rule 1: a cancel wins over everything.
  Inputs cancelled = backup(3, counts(10, 2, 3));
  cancelled.operationState = Model::kStateFailed;
  add("cancelled", cancelled, {"Cancelled", 2, "Backup operation cancelled by the user."});
  // Rule 2: a failed operation.
  Inputs failed = backup(2, counts(10, 10, 0));
  failed.operationState = Model::kStateFailed;
  add("failed state", failed, {"Failure", 1, "Backup operation failed."});
  // Rule 3: folders of the set missing, with and without refused folders.
  Inputs missing = backup(0, counts(10, 10, 0));
  missing.extraData = {{Model::kMissingBackupsetContent, 1}};
  add("missing folders", missing,
      {"Failure", 1,
       "Backup operation failed.\nReason(s): \nOne or more folder(s) in the backup set are missing. ",
       "One or more folder(s) in the backup set are missing."});
  Inputs missingAndRefused = missing;
  missingAndRefused.extraData[Model::kPermissionDeniedBackupsetFolders] = 1;
  add("missing and refused folders", missingAndRefused,
      {"Failure", 1,
       "Backup operation failed.\nReason(s): \nOne or more folder(s) in the backup set are missing.\nMissing "
       "permission for one or more files / folders in the backup set content. " +
           remedy + " ",
       "One or more folder(s) in the backup set are missing.\nMissing permission for one or more files / "
       "folders in the backup set content. " +
           remedy});
  // Rule 3 needs the special-failure notice and is not for continuous protection.
  Inputs missingQuiet = missing;
  missingQuiet.notifySpecialFailureState = false;
  add("missing folders, notice off", missingQuiet,
      {"Success", 0, "Backup operation completed successfully."});
  Inputs missingContinuous = missing;
  missingContinuous.operationStartType = 2;
  add("missing folders, continuous", missingContinuous,
      {"Success", 0, "Backup operation completed successfully."});
  // Rule 4: refused folders decide whatever their value.
  Inputs refused = backup(0, counts(10, 10, 0));
  refused.extraData = {{Model::kPermissionDeniedBackupsetFolders, 0}};
  add("refused folders", refused,
      {"Failure", 1,
       "Backup operation failed. Reason: Missing permission for one or more files / folders in the backup "
       "set "
       "content. " +
           remedy,
       "Missing permission for one or more files / folders in the backup set content. " + remedy});
  // Rule 5: failed files through the thresholds (default 5 %).
  add("4 of 100 failed", backup(0, counts(100, 96, 4)),
      {"Success*", 0, "Backup operation completed successfully*."});
  add("5 of 100 failed", backup(0, counts(100, 95, 5)),
      {"Success*", 0, "Backup operation completed successfully*."});
  add("6 of 100 failed", backup(0, counts(100, 94, 6)), {"Failure", 1, "Backup operation failed."});
  add("not found at 3 %", backup(0, counts(100, 97, 3, 3)),
      {"Success*", 0, "Backup operation completed successfully*."});
  add("not found at 6 %", backup(0, counts(100, 94, 6, 6)), {"Failure", 1, "Backup operation failed."});
  Inputs strictNotFound = backup(0, counts(100, 97, 3, 3));
  strictNotFound.specialFailurePercentage = 2;
  add("not found over its own limit", strictNotFound, {"Failure", 1, "Backup operation failed."});
  Inputs lenient = backup(0, counts(100, 80, 20));
  lenient.normalFailurePercentage = 25;
  add("a user's higher limit", lenient, {"Success*", 0, "Backup operation completed successfully*."});
  // Failures count whatever the last error was, and a restore fails with any failed file.
  add("failures after a retryable error", backup(0, counts(100, 50, 50)),
      {"Failure", 1, "Backup operation failed."});
  Inputs restore = backup(0, counts(100, 99, 1));
  restore.operationType = 2;
  restore.detailName = "Restore";
  add("restore with one failure", restore, {"Failure", 1, "Restore operation failed."});
  // Rule 6.
  add("success", backup(0, counts(3, 3, 0)), {"Success", 0, "Backup operation completed successfully."});
  add("nothing considered", backup(0, counts(0, 0, 0)), {"Failure", 1, "Backup operation failed."});
  add("failed status without failed state", backup(2, counts(3, 3, 0)),
      {"Failure", 1, "Backup operation failed."});

  for (const auto& row : rows)
    EXPECT_EQ(OperationCompletionStatus::setOperationStatusAfterFinish(row.in), row.expected) << row.name;
}

TEST(OperationCompletionStatus, EveryCancelReason) {
  struct Row {
    std::int64_t type;
    std::int64_t startType;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {0, 0, "by the user"},
      {1, 1,
       "due to cut off time (06:30:00 PM) set by you.\nSome files selected for backup may not have been "
       "backed up"},
      {2, 0, "due to low battery"},
      {3, 0, "since user clicked on Verify Now button"},
      {4, 0, "since exclude settings are modified"},
      {5, 0, "since backup set is changed during on going backup"},
      {6, 0, "by the user"},
      {6, 2, "as interactive/scheduled backup is initiated"},
      {7, 1, "because the service was stopped"},
      {9, 0, ""},
      {-1, 0, ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(OperationCompletionStatus::setReasonForCancel(row.type, row.startType, "06:30:00 PM"),
              row.reason)
        << row.type << "/" << row.startType;

  Inputs stopped = backup(3, counts(1, 1, 0));
  stopped.cancellationType = 9;
  EXPECT_EQ(OperationCompletionStatus::setOperationStatusAfterFinish(stopped).finalStatusStr,
            "Backup operation cancelled .");
}

class CompletionSettingsTest : public ::testing::Test {
 protected:
  CompletionSettingsTest()
      : resource_(platform::PlistDict{
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
            {"NotificationDetailsRootFilePath", dir_.file("users/%@/Notifications.plist")}}) {
    profile_.name = "jane";
    profile_.home = dir_.file("home");
    profile_.uid = ::geteuid();
    profile_.gid = ::getegid();
    DKUtility::setFormatTimeZone(std::string("UTC"));
  }
  ~CompletionSettingsTest() override { DKUtility::setFormatTimeZone(std::nullopt); }
  void writePlist(const std::string& path, const platform::PlistDict& dict) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(dict), 0644));
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  OperationProfile profile_;
};

TEST_F(CompletionSettingsTest, CutOffTimeOfEachKindOfBackup) {
  using namespace std::chrono;
  const auto evening = sys_days{year{2024} / March / 7} + hours{18} + minutes{30};
  const auto night = sys_days{year{2024} / March / 7} + hours{23} + minutes{5} + seconds{9};
  writePlist(dir_.file("users/jane.doe/Notifications.plist"),
             {{"CutoffTimeKey", platform::PlistValue(platform::PlistDate{evening})},
              {"LocalCutoffTimeKey", platform::PlistValue(platform::PlistDate{night})},
              {"NetworkDriveCutoffTimeKey", "not a date"}});
  EXPECT_EQ(OperationCompletionStatus::getCutOfTime(profile_, "jane.doe", 0, 0), "06:30:00 PM");
  EXPECT_EQ(OperationCompletionStatus::getCutOfTime(profile_, "jane.doe", 1, 8), "11:05:09 PM");
  EXPECT_EQ(OperationCompletionStatus::getCutOfTime(profile_, "jane.doe", 0, 1), "");
  EXPECT_EQ(OperationCompletionStatus::getCutOfTime(profile_, "other", 0, 0), "");
}

TEST_F(CompletionSettingsTest, ThresholdsComeFromTheAccountsSettingsOrDefaultToFive) {
  const std::string settings = profile_.home + "/.config/velmor/Velmor.plist";
  auto thresholds = OperationCompletionStatus::failureThresholds(profile_, "jane.doe");
  EXPECT_EQ(thresholds.normal, 5);
  EXPECT_EQ(thresholds.special, 5);

  writePlist(settings,
             {{"jane.doe", platform::PlistValue(platform::PlistDict{{"NotifyFaiulreValue", 20}})},
              {"other", platform::PlistValue(platform::PlistDict{{"NotifySpecialFailureValue", 1}})}});
  thresholds = OperationCompletionStatus::failureThresholds(profile_, "jane.doe");
  EXPECT_EQ(thresholds.normal, 20);
  EXPECT_EQ(thresholds.special, 5);

  std::filesystem::remove(settings);
  std::filesystem::create_symlink(dir_.file("elsewhere.plist"), settings);
  writePlist(dir_.file("elsewhere.plist"),
             {{"jane.doe", platform::PlistValue(platform::PlistDict{{"NotifyFaiulreValue", 50}})}});
  EXPECT_EQ(OperationCompletionStatus::failureThresholds(profile_, "jane.doe").normal, 5)
      << "a link is not followed";
}

}  // namespace
}  // namespace velmor::daemon
