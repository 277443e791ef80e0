// The older failed-days notice: the account's record of failed scheduled runs, the notice that repeats
// every period while they keep failing, and the advice to an account without a scheduled backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/core/BackupFailureNotices.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::PlistDate;
using platform::PlistDict;
using testsupport::TempDir;
using Time = std::chrono::system_clock::time_point;

// Formats in local time with no zone mark, so the text names the right moment only to a reader
// that also takes it as local time. Fractions of a second are dropped; the result is 19
// characters, well inside the 32-byte buffer.
std::string textDate(Time time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm fields{};
  ::localtime_r(&seconds, &fields);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

class BackupFailureNoticesTest : public ::testing::Test {
 protected:
  // Reads dir_ while building resource_, so dir_ has to stay declared before it. The %@ in a path
  // stands for the part filled in later: with the account "acct" the first path becomes the one
  // recordPath() returns.
  BackupFailureNoticesTest()
      : resource_(PlistDict{
            {"BackupFailCountFilePath", dir_.file("lib/users/%@/BackupFailCount.plist")},
            {"AccountCanceledFilePath", dir_.file("lib/users/%@/AccountCanceled")},
            {"NotificationDetailsRootFilePath", dir_.file("lib/users/%@/NotificationDetails.plist")},
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
        }) {
    fs::create_directories(dir_.file("lib/users/acct"));
    // Whole seconds, because the tests compare dates read back from the record for exact equality,
    // and a property list date or textDate() would lose any fraction.
    clock_->setSystemNow(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  }

  // Builds a new object per call, so a test that calls this twice shows what the record file
  // remembers, not what an object holds in memory. The callbacks capture the fixture and read
  // console_ when they run, so a test may change it after this call; the result must not outlive
  // the fixture.
  BackupFailureNotices notices() {
    BackupFailureNotices::Host host;
    host.sendToAllMonitors = [this](const Json& message, int tag) {
      EXPECT_EQ(tag, BackupFailureNotices::kTagMonitor);
      sent_.push_back(message);
    };
    host.consoleUserName = [this] { return console_; };
    host.desktopNotificationDetails = [](std::string_view account) {
      return PlistDict{{"Username", std::string(account)}, {"UsedQuota", "1 GB"}, {"PercentageQuota", "10"}};
    };
    return BackupFailureNotices(host, clock_);
  }
  // The schedule time is taken from the manual clock at the moment of the call, so an item made
  // after advance() is again one hour ahead.
  VelmorScheduleItem item(const std::string& profile = "") const {
    VelmorScheduleItem made;
    made.setVelmorUserName("acct");
    made.setProfileName(profile);
    made.setScheduleTime(now() + 1h);
    return made;
  }
  Time now() const { return clock_->systemNow(); }
  std::string recordPath() const { return dir_.file("lib/users/acct/BackupFailCount.plist"); }
  // The assertion leaves just this helper on failure; the calling test carries on with whatever
  // record was there before.
  void writeRecord(const PlistDict& record) const {
    ASSERT_TRUE(platform::PropertyList::writeFile(recordPath(), platform::PlistValue(record), 0660));
  }
  // Reads the file afresh and gives an empty dictionary if it cannot be read. The result is a
  // copy: it goes stale after the next write, and changing it leaves the file alone.
  PlistDict record() const {
    return platform::PropertyList::readDictionary(recordPath()).value_or(PlistDict{});
  }
  // A record of runs failing for three days, whose last notice was `sinceNotice` days ago.
  PlistDict failingRecord(int sinceNotice) const {
    // The keys are spelled as the code under test writes them, as the first test reads back, so a
    // corrected spelling here would build a record with those entries missing.
    return PlistDict{{"BackupFailUser", "acct"},
                     {"BackuoFailCount", 3},
                     {"BackupFailureMsg", "Quota full"},
                     {"BackupFailTime", PlistDate{now() - 72h}},
                     {"BackupSuccessTime", PlistDate{now() - 96h}},
                     {"PoupNotifyTime", PlistDate{now() - std::chrono::hours(24 * sinceNotice)}},
                     {"IsPopShown", false}};
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  // Shared with the objects made by notices(), so advancing it moves their time and the expected
  // values together.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::string console_ = "jane";
  std::vector<Json> sent_;
};

TEST_F(BackupFailureNoticesTest, TheRecordCountsFailuresFromTheFirstAndASuccessStartsAgain) {
  auto n = notices();
  const Time first = now();
  ASSERT_TRUE(n.writeBackupFailureCountToFile(item(), "Login Failure"));
  struct stat info {};
  ASSERT_EQ(::stat(recordPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_uid, 0u);

  // More than a day later, so a time kept from the first failure can be told from one taken at the
  // second.
  clock_->advance(25h);
  ASSERT_TRUE(n.writeBackupFailureCountToFile(item(), "Quota full"));
  PlistDict r = record();
  EXPECT_EQ(r["BackuoFailCount"].intValue(), 2);
  EXPECT_EQ(r["BackupFailUser"].stringValue(), "acct");
  EXPECT_EQ(r["BackupFailureMsg"].stringValue(), "Quota full");
  EXPECT_EQ(r["BackupFailTime"].asDate()->time, first);  // the run's first failure
  // The notice time starts at the first failure, which gives the period a point to count from
  // before any notice has been sent.
  EXPECT_EQ(r["PoupNotifyTime"].asDate()->time, first);
  EXPECT_EQ(r["ScheduleTime"].asDate()->time, now() + 1h);
  // The fallback is true, so a missing key fails the check instead of passing for false.
  EXPECT_FALSE(r["IsPopShown"].boolValue(true));

  // Success goes through the same call and is told from a failure by this message alone; it zeroes
  // the count and drops both failure times.
  ASSERT_TRUE(n.writeBackupFailureCountToFile(item(), BackupFailureNotices::kSuccessMessage));
  r = record();
  EXPECT_EQ(r["BackuoFailCount"].intValue(), 0);
  EXPECT_EQ(r["BackupSuccessTime"].asDate()->time, now());
  EXPECT_FALSE(r.count("BackupFailTime"));
  EXPECT_FALSE(r.count("PoupNotifyTime"));

  // A run that fails again starts the days afresh.
  clock_->advance(1h);
  ASSERT_TRUE(n.writeBackupFailureCountToFile(item(), "Quota full"));
  EXPECT_EQ(record()["BackuoFailCount"].intValue(), 1);
  EXPECT_EQ(record()["BackupFailTime"].asDate()->time, now());

  // The account name becomes part of the record's path, so one that would climb out of its folder
  // is refused.
  VelmorScheduleItem unnamed;
  unnamed.setVelmorUserName("../acct");
  EXPECT_FALSE(n.writeBackupFailureCountToFile(unnamed, "Quota full"));
}

TEST_F(BackupFailureNoticesTest, TheNoticeComesEveryPeriodWhileRunsKeepFailing) {
  struct Case {
    const char* what;
    int sinceNotice;
    bool shown;
    const char* console;
    bool adminBlocks;
    bool withSuccess;
    bool sent;
  };
  // With no period set, notices fall on multiples of two days since the last: 2 and 4 match, 3
  // does not, and 0 is held back although it divides evenly. The later rows keep 2 days, which
  // would send, and change one condition each.
  const Case cases[] = {
      {"period come round", 2, false, "jane", false, true, true},
      {"two periods", 4, false, "jane", false, true, true},
      {"between periods", 3, false, "jane", false, true, false},
      {"notice given today", 0, false, "jane", false, true, false},
      {"already shown", 2, true, "jane", false, true, false},
      {"nobody at the console", 2, false, "", false, true, false},
      {"login window", 2, false, "loginwindow", false, true, false},
      {"administrator blocks", 2, false, "jane", true, true, false},
      {"no success recorded", 2, false, "jane", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so messages from the previous row must go before the count is
    // checked.
    sent_.clear();
    console_ = c.console;
    PlistDict r = failingRecord(c.sinceNotice);
    r["IsPopShown"] = c.shown;
    if (!c.withSuccess) r.erase("BackupSuccessTime");
    writeRecord(r);
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir_.file("lib/users/acct/NotificationDetails.plist"),
        platform::PlistValue(PlistDict{{"adminNotificationEnableState", c.adminBlocks}}), 0600));
    EXPECT_EQ(notices().checkBackupFailurNotification(item()), c.sent);
    ASSERT_EQ(sent_.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      // A withheld notice leaves the flag as it was, so it can still be given once the obstacle
      // has gone.
      EXPECT_EQ(record()["IsPopShown"].boolValue(false), c.shown);
      continue;
    }
    EXPECT_EQ(sent_[0]["type"], "ShowDesktopNotification");
    const Json& data = sent_[0]["data"];
    EXPECT_EQ(data["ErrorMessage"],
              "The scheduled backup has been unsuccessful for the past 3 day(s) for the account "
              "'acct'.\n\nQuota full");
    EXPECT_EQ(data["ScheduledType"], "Backup");
    EXPECT_EQ(data["Username"], "acct");
    // Comes from the host's desktopNotificationDetails callback: the message joins those account
    // details with the error text.
    EXPECT_EQ(data["PercentageQuota"], "10");
    EXPECT_TRUE(record()["IsPopShown"].boolValue(false));
    // Sending moves the notice time to now, so the next period is counted from this notice.
    EXPECT_EQ(record()["PoupNotifyTime"].asDate()->time, now());
  }
}

TEST_F(BackupFailureNoticesTest, DatesKeptAsTextCountAndACancelledAccountIsToldSo) {
  PlistDict r = failingRecord(2);
  r["BackupFailTime"] = textDate(now() - 72h);
  r["BackupSuccessTime"] = textDate(now() - 96h);
  r["PoupNotifyTime"] = textDate(now() - 48h);
  writeRecord(r);
  // The file is empty: its presence is what marks the account as cancelled, and that text replaces
  // the failure message.
  dir_.write("lib/users/acct/AccountCanceled", "");
  ASSERT_TRUE(notices().checkBackupFailurNotification(item()));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["data"]["ErrorMessage"], "Your account has been cancelled");
  // Written back in the form the other readers of the record use.
  EXPECT_TRUE(record()["BackupFailTime"].isDate());
  EXPECT_FALSE(notices().checkBackupFailurNotification(item()));  // once per failure

  // Without a record there is no failure to tell of, and the check answers false.
  fs::remove(recordPath());
  EXPECT_FALSE(notices().checkBackupFailurNotification(item()));
}

TEST_F(BackupFailureNoticesTest, ThePeriodIsTheAccountsOwnSetting) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  const std::string settings = profile->home() + "/.config/velmor/Velmor.plist";
  fs::create_directories(fs::path(settings).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      settings, platform::PlistValue(PlistDict{{"acct", PlistDict{{"BackupFailTextFieldValue", 3}}}}), 0600));
  // Hands the file and each folder above it to the profile's user, stopping at the home itself:
  // Velmor.plist, then velmor, then .config.
  for (fs::path p = settings; p.string().size() > profile->home().size(); p = p.parent_path())
    ASSERT_EQ(::lchown(p.c_str(), profile->uid(), profile->gid()), 0);
  // Two days would bring a notice under the default period, so the refusal here shows that the
  // account's 3 was read; three days then sends. The item carries the profile name because the
  // setting lies in that user's home.
  writeRecord(failingRecord(2));
  EXPECT_FALSE(notices().checkBackupFailurNotification(item(profile->name())));
  writeRecord(failingRecord(3));
  EXPECT_TRUE(notices().checkBackupFailurNotification(item(profile->name())));
}

TEST_F(BackupFailureNoticesTest, AnAccountWithoutScheduledBackupsIsAdvised) {
  auto n = notices();
  // Needs no failure record: none has been written in this test.
  n.displayNoScheduledJobsAlert("acct");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["type"], "ShowDesktopNotification");
  EXPECT_EQ(
      sent_[0]["data"]["ErrorMessage"],
      "\nUser: 'acct'\n\nYou have not scheduled any backup jobs. To protect your data automatically, we "
      "recommend you to schedule your important files/folder for backup.");
  EXPECT_EQ(sent_[0]["data"]["UsedQuota"], "1 GB");

  dir_.write("lib/users/acct/AccountCanceled", "");
  n.displayNoScheduledJobsAlert("acct");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1]["data"]["ErrorMessage"], "Your account has been cancelled");

  // A name with a slash is refused as well, so the count of messages stays at two.
  n.displayNoScheduledJobsAlert("a/b");
  EXPECT_EQ(sent_.size(), 2u);
}

}  // namespace
}  // namespace velmor::daemon
