#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono;
using platform::PlistDate;
using platform::PlistDict;
using platform::PlistValue;

const system_clock::time_point kNow = sys_days{year{2024} / March / 7} + hours{10};

PlistValue date(system_clock::time_point time) { return PlistValue(PlistDate{time}); }

TEST(ScheduledBackupFailureRecord, UpdatesOfTheRecord) {
  const auto schedule = kNow - hours{30};
  const PlistDict earlierFailure = {{"ScheduleTime", date(kNow - hours{50})},
                                    {"BackuoFailCount", 2},
                                    {"BackupFailUser", "jane.doe"},
                                    {"BackupFailureMsg", "old"},
                                    {"BackupFailTime", date(kNow - hours{50})},
                                    {"IsPopShown", true}};
  struct Row {
    std::string name;
    PlistDict record;
    int status;
    std::optional<system_clock::time_point> scheduleTime;
    std::optional<PlistDict> expected;  // nullopt: unchanged
  };
  PlistDict sameDay = earlierFailure;
  sameDay["ScheduleTime"] = date(kNow - hours{3});
  PlistDict otherUser = earlierFailure;
  otherUser["BackupFailUser"] = "someone";

  PlistDict raised = earlierFailure;
  raised["BackuoFailCount"] = 3;
  raised["BackupFailureMsg"] = "Backup failed. Reason: x";
  raised["IsPopShown"] = false;
  raised["PoupNotifyTime"] = date(kNow);  // was absent; the first failure time stays
  PlistDict noCount = earlierFailure;
  noCount.erase("BackuoFailCount");
  PlistDict firstCount = raised;
  firstCount["BackuoFailCount"] = 1;
  PlistDict succeededLater = earlierFailure;
  succeededLater["BackupSuccessTime"] = date(kNow);

  const PlistDict fresh = {{"BackupSuccessTime", date(kNow - hours{100})}};
  PlistDict firstWithTime = fresh;
  firstWithTime["BackuoFailCount"] = 1;
  firstWithTime["BackupFailUser"] = "jane.doe";
  firstWithTime["BackupFailureMsg"] = "Backup failed. Reason: x";
  firstWithTime["ScheduleTime"] = date(schedule);
  firstWithTime["BackupFailTime"] = date(kNow);
  firstWithTime["PoupNotifyTime"] = date(kNow);
  firstWithTime["IsPopShown"] = false;
  PlistDict firstWithoutTime = fresh;
  firstWithoutTime["BackuoFailCount"] = 1;
  firstWithoutTime["BackupFailUser"] = "jane.doe";
  firstWithoutTime["BackupFailureMsg"] = "Backup failed. Reason: x";
  firstWithoutTime["ScheduleTime"] = date(kNow);
  firstWithoutTime["IsPopShown"] = false;

  const PlistDict pendingNotice = {{"BackupFailTime", date(kNow - hours{5})},
                                   {"PoupNotifyTime", date(kNow - hours{5})},
                                   {"BackuoFailCount", 4}};
  const PlistDict resetBySuccess = {{"ScheduleTime", date(schedule)},
                                    {"BackupFailUser", "jane.doe"},
                                    {"BackupSuccessTime", date(kNow)},
                                    {"IsPopShown", false},
                                    {"BackuoFailCount", 0}};

  const std::vector<Row> rows = {
      {"a second failure on the same day", sameDay, 2, schedule, std::nullopt},
      {"a failure of another account", otherUser, 2, schedule, std::nullopt},
      {"a failure on a later day", earlierFailure, 2, schedule, raised},
      {"a later failure without a count", noCount, 2, std::nullopt, firstCount},
      {"a success on a later day", earlierFailure, 0, schedule, succeededLater},
      {"a first failure with a schedule time", fresh, 2, schedule, firstWithTime},
      {"a first failure without a schedule time", fresh, 2, std::nullopt, firstWithoutTime},
      {"a success resets the record", pendingNotice, 0, schedule, resetBySuccess},
  };
  for (const auto& row : rows) {
    const auto updated = ScheduledBackupFailureRecord::updatedRecord(
        row.record, "jane.doe", row.status, "Backup failed. Reason: x", row.scheduleTime, kNow);
    EXPECT_EQ(updated, row.expected) << row.name;
  }
}

class FailureRecordFileTest : public ::testing::Test {
 protected:
  FailureRecordFileTest()
      : resource_(PlistDict{{"BackupFailCountFilePath", dir_.file("users/%@/BackupFailCount.plist")}}) {
    clock_->setSystemNow(kNow);
    std::filesystem::create_directories(dir_.file("users/jane.doe"));
  }
  std::string path() const { return dir_.file("users/jane.doe/BackupFailCount.plist"); }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(FailureRecordFileTest, AMissingRecordStaysMissing) {
  const ScheduledBackupFailureRecord record(clock_);
  EXPECT_FALSE(record.updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
      "jane.doe", 2, "x", std::nullopt));
  EXPECT_FALSE(record.updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification("jane.doe"));
  EXPECT_FALSE(testsupport::TempDir::exists(path()));
}

TEST_F(FailureRecordFileTest, TheRecordIsReplacedWholeForTheDaemonAndTheUsersPrograms) {
  ASSERT_TRUE(platform::PropertyList::writeFile(path(), PlistValue(PlistDict{{"Other", "kept"}}), 0644));
  const ScheduledBackupFailureRecord record(clock_);
  ASSERT_TRUE(record.updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
      "jane.doe", 2, "Backup failed.", std::nullopt));
  const auto written = platform::PropertyList::readDictionary(path());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->at("Other"), PlistValue("kept"));
  EXPECT_EQ(written->at("BackuoFailCount"), PlistValue(1));
  EXPECT_EQ(written->at("ScheduleTime"), date(kNow));

  ASSERT_TRUE(record.updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification("jane.doe"));
  EXPECT_EQ(platform::PropertyList::readDictionary(path())->at("BackupSuccessTime"), date(kNow));

  struct stat st {};
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
    if (const group* shared = ::getgrnam("velmor")) {
      EXPECT_EQ(st.st_gid, shared->gr_gid);
    }
  }
}

TEST_F(FailureRecordFileTest, ALinkInPlaceOfTheRecordIsNotFollowed) {
  const std::string target = dir_.file("elsewhere.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(target, PlistValue(PlistDict{{"Other", "kept"}}), 0644));
  std::filesystem::create_symlink(target, path());
  const ScheduledBackupFailureRecord record(clock_);
  EXPECT_FALSE(record.updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
      "jane.doe", 2, "x", std::nullopt));
  EXPECT_EQ(platform::PropertyList::readDictionary(target)->size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon
