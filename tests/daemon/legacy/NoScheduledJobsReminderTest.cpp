// The reminder for signed-in accounts without a scheduled backup: the marker the first check leaves, the
// notice once the account's day limit has passed (and only with the reminder on), the accounts a backup item
// keeps out, and a marker whose date does not read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/foundation/ScheduleDates.h"
#include "daemon/legacy/NoScheduledJobsReminder.h"
#include "platform/Clock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using testsupport::TempDir;
using Item = VelmorScheduleItem;
using D = ScheduleDates;
using namespace std::chrono_literals;

class NoScheduledJobsReminderTest : public ::testing::Test {
 protected:
  NoScheduledJobsReminderTest()
      : resource_(PlistDict{{"LoggedInUserNamesListPath", dir_.file("LoggedInUsers.txt")},
                            {"RootUserFolder", dir_.file("users/%@")}}) {
    clock_->setSystemNow(D::localDate(2026, 3, 10, 10, 0, 0));
    dir_.write("LoggedInUsers.txt", "acct\nother\n");
  }
  std::unique_ptr<NoScheduledJobsReminder> reminder() {
    NoScheduledJobsReminder::Host host;
    host.displayNoScheduledJobsAlert = [this](std::string_view account) { shown_.emplace_back(account); };
    host.preferences = [this](std::string_view account) -> std::optional<PlistDict> {
      const auto found = preferences_.find(std::string(account));
      if (found == preferences_.end()) return std::nullopt;
      return found->second;
    };
    return std::make_unique<NoScheduledJobsReminder>(host, clock_);
  }
  std::string marker(const std::string& account) const { return dir_.file("users/" + account + "/NoScheduledJobs.txt"); }
  Item itemOf(const std::string& account, std::uint32_t scheduleType, std::uint32_t backupType = 0) const {
    Item i(clock_->systemNow());
    i.setVelmorUserName(account);
    i.setScheduleType(scheduleType);
    i.setBackupType(backupType);
    return i;
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::map<std::string, PlistDict> preferences_;
  std::vector<std::string> shown_;
};

TEST_F(NoScheduledJobsReminderTest, AnAccountWithOnlyRestoresIsRemindedOnceItsDayLimitHasPassed) {
  struct Case {
    std::optional<int> days;
    std::chrono::hours before, after;
  };
  // A limit of 0 or none means 2 days, and so does a negative one (a user's own preferences file).
  for (const Case& c : std::vector<Case>{{0, 47h, 48h}, {std::nullopt, 47h, 48h}, {-3, 47h, 48h}, {5, 119h, 120h}}) {
    shown_.clear();
    std::filesystem::remove_all(dir_.file("users"));
    const auto start = D::localDate(2026, 3, 10, 10, 0, 0);
    clock_->setSystemNow(start);
    PlistDict entry{{"ScheduleBackupFailAlert", true}};
    if (c.days) entry["BackupFailTextFieldValue"] = *c.days;
    preferences_ = {{"acct", entry}, {"other", entry}};
    auto r = reminder();
    // Restore items do not count; the other account has a local backup item in progress.
    Item local = itemOf("other", 0, 1);
    local.setStatus(Item::kInProgress);
    const std::vector<Item> items{itemOf("acct", 1), local};
    r->checkForNoScheduledJobs(items);
    ASSERT_TRUE(TempDir::exists(marker("acct")));
    EXPECT_EQ(TempDir::read(marker("acct")), D::describe(start));
    EXPECT_FALSE(TempDir::exists(marker("other")));
    struct stat st {};
    ASSERT_EQ(::stat(marker("acct").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    clock_->setSystemNow(start + c.before);
    r->checkForNoScheduledJobs(items);
    EXPECT_TRUE(shown_.empty());
    clock_->setSystemNow(start + c.after);
    r->checkForNoScheduledJobs(items);
    EXPECT_EQ(shown_, std::vector<std::string>{"acct"});
    // The notice deleted the marker: the next check starts the count again.
    EXPECT_FALSE(TempDir::exists(marker("acct")));
    r->checkForNoScheduledJobs(items);
    EXPECT_EQ(TempDir::read(marker("acct")), D::describe(start + c.after));
  }
}

TEST_F(NoScheduledJobsReminderTest, WithTheReminderOffTheMarkerAgesAndAnUnreadableOneStartsAgain) {
  preferences_ = {{"acct", PlistDict{{"ScheduleBackupFailAlert", false}}}};
  auto r = reminder();
  const auto start = clock_->systemNow();
  r->checkForNoScheduledJobs({});
  clock_->setSystemNow(start + 24h * 30);
  r->checkForNoScheduledJobs({});
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(TempDir::read(marker("acct")), D::describe(start));

  dir_.write("users/acct/NoScheduledJobs.txt", "not a date");
  r->checkForNoScheduledJobs({});
  EXPECT_EQ(TempDir::read(marker("acct")), D::describe(start + 24h * 30));
}

TEST_F(NoScheduledJobsReminderTest, NamesThatAreNoAccountNamesFormNoPath) {
  dir_.write("LoggedInUsers.txt", "../../etc\n");
  reminder()->checkForNoScheduledJobs({});
  EXPECT_FALSE(TempDir::exists(dir_.file("etc")));
  EXPECT_FALSE(NoScheduledJobsReminder::markerPath("a/b"));
}

}  // namespace
}  // namespace velmor::daemon
