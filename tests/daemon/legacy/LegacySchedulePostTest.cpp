// Around an older job's end: the job's outcome against the tolerance of failed files, whether the proxy
// needs credentials, and the schedule's move after a scheduled job (each repeat rule, finished one-time
// items, an invalid account's waiting items, and a writer of the archive at the same time).
#include <gtest/gtest.h>

#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/http/ProxySettings.h"
#include "daemon/legacy/LegacySchedulePost.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

TEST(LegacySchedulePostTest, TheOutcomeFollowsTheShareOfFailedFiles) {
  const struct {
    bool connection;
    std::int64_t failures, successes, tolerance;
    int status;
  } cases[] = {
      {false, 0, 10, 5, 0}, {false, 0, 0, 5, 0},   {false, 0, 10, -1, 2},
      {true, 0, 10, 5, 2},  {true, 1, 99, 5, 1},   {false, 5, 95, 5, 1},
      {false, 6, 94, 5, 2}, {false, 1, 0, 100, 1}, {false, 1, 0, 99, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LegacySchedulePost::FindOperationStatus(c.connection, c.failures, c.successes, c.tolerance),
              c.status)
        << c.failures << "/" << c.successes << " tolerance " << c.tolerance << " connection " << c.connection;
}

TEST(LegacySchedulePostTest, TheProxyNeedsCredentialsOnlyWhenOnWithAuthenticationAndAPassword) {
  testsupport::TempDir dir;
  const std::string path = dir.file("proxy.plist");
  ProxySettings::setPasswordLookup([](uid_t) { return std::optional<std::string>("secret"); });
  const auto write = [&](const platform::PlistDict& values) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0644));
  };
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));  // no file
  write({});
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  write({{"ProxyEnable", 1}, {"ProxyAuthEnable", 0}, {"ProxyUserName", "u"}});
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  write({{"ProxyEnable", 0}, {"ProxyAuthEnable", 1}, {"ProxyUserName", "u"}});
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  write({{"ProxyEnable", 2}, {"ProxyAuthEnable", 1}, {"ProxyUserName", "u"}});
  const auto credentials = LegacySchedulePost::isProxyEnabled(path);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->userName, "u");
  EXPECT_EQ(credentials->password, "secret");
  // No password kept: no credentials.
  ProxySettings::setPasswordLookup([](uid_t) { return std::optional<std::string>(); });
  EXPECT_FALSE(LegacySchedulePost::isProxyEnabled(path));
  ProxySettings::setPasswordLookup({});
}

using Item = VelmorScheduleItem;
using D = ScheduleDates;

Item scheduleItem(const std::string& profile, std::uint32_t frequency, std::uint32_t status,
                  std::chrono::system_clock::time_point time, const std::string& account = "acct") {
  Item item;
  item.setUsername(account + ": " + profile);
  item.setVelmorUserName(account);
  item.setFrequency(frequency);
  item.setStatus(status);
  item.setScheduleTime(time);
  item.setProcessReferenceFile("/home/" + profile + "/ref");
  return item;
}

class LegacySchedulePostArchiveTest : public ::testing::Test {
 protected:
  void write(const std::vector<Item>& items) const {
    ScheduleArchive::Entries entries;
    for (const Item& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
    ASSERT_TRUE(ScheduleArchive::write(path_, entries));
  }
  std::vector<Item> items() const {
    return ScheduleArchive::items(ScheduleArchive::read(path_).value_or(ScheduleArchive::Entries{}));
  }
  std::optional<Item> find(const std::string& profile) const {
    for (const Item& i : items())
      if (i.username() == "acct: " + profile) return i;
    return std::nullopt;
  }

  testsupport::TempDir dir_;
  std::string path_ = dir_.file("SchedulerSettings.plist");
  const D::Time now_ = D::localDate(2026, 2, 1, 10, 0, 0);
};

TEST_F(LegacySchedulePostArchiveTest, TheItemThatRanMovesOnByItsOwnRule) {
  struct Case {
    const char* profile;
    std::uint32_t frequency;
    D::Time time;
    bool cancelled;
    std::optional<D::Time> next;  // nullopt: the item is gone
  };
  std::vector<Item> selected{
      scheduleItem("selected", Item::kSelectedDays, Item::kInProgress, D::localDate(2026, 2, 1, 9, 0, 0))};
  selected[0].setSelectedDaysForSchedule(std::vector<std::int64_t>{1});  // Mondays
  const Case cases[] = {
      // Hourly stays hourly: the first of its minutes after now.
      {"hourly", Item::kHourly, D::localDate(2026, 2, 1, 9, 30, 0), false,
       D::localDate(2026, 2, 1, 10, 30, 0)},
      // A daily item three days late gets its first time of day after now.
      {"daily", Item::kDaily, D::localDate(2026, 1, 29, 9, 0, 0), false, D::localDate(2026, 2, 2, 9, 0, 0)},
      // A monthly item of the 31st runs on the last day of a shorter month.
      {"monthly", Item::kMonthly, D::localDate(2026, 1, 31, 9, 0, 0), false,
       D::localDate(2026, 2, 28, 9, 0, 0)},
      {"immediate", Item::kImmediate, D::localDate(2026, 2, 1, 9, 0, 0), false, std::nullopt},
      {"once", Item::kOnce, D::localDate(2026, 2, 1, 9, 0, 0), true, std::nullopt},
      // A cancelled selected-days job is scheduled again, on the next Monday.
      {"selected", Item::kSelectedDays, D::localDate(2026, 2, 1, 9, 0, 0), true,
       D::localDate(2026, 2, 2, 9, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Item ran = scheduleItem(c.profile, c.frequency, Item::kInProgress, c.time);
    if (c.frequency == Item::kSelectedDays) ran = selected[0];
    const Item waiting =
        scheduleItem("other", Item::kDaily, Item::kScheduled, D::localDate(2026, 2, 3, 8, 0, 0));
    write({ran, waiting});
    LegacySchedulePost::PostFacts facts;
    facts.cancelled = c.cancelled;
    const auto moved = LegacySchedulePost::postScheduleSettings(path_, facts, now_);
    ASSERT_TRUE(moved);
    const auto stored = find(c.profile);
    ASSERT_EQ(stored.has_value(), c.next.has_value());
    if (stored) {
      EXPECT_EQ(stored->frequency(), c.frequency);
      EXPECT_EQ(stored->status(), Item::kScheduled);
      EXPECT_EQ(D::describe(stored->scheduleTime()), D::describe(*c.next));
    }
    // A waiting item of the same account is left as it was.
    ASSERT_TRUE(find("other"));
    EXPECT_EQ(find("other")->scheduleTime(), waiting.scheduleTime());
  }
}

TEST_F(LegacySchedulePostArchiveTest, APassedTimeAndAnInvalidAccountMoveOnToo) {
  // The job started late: its next run keeps the time the item had then.
  write({scheduleItem("late", Item::kDaily, Item::kInProgress, D::localDate(2026, 2, 1, 9, 45, 0))});
  LegacySchedulePost::PostFacts late;
  late.oldScheduleTime = D::localDate(2026, 2, 1, 8, 15, 0);
  LegacySchedulePost::postScheduleSettings(path_, late, now_);
  EXPECT_EQ(D::describe(find("late")->scheduleTime()), D::describe(D::localDate(2026, 2, 2, 8, 15, 0)));

  // An account that failed its check: its waiting items are moved on (an immediate one goes), another
  // account's stay.
  write({scheduleItem("daily", Item::kDaily, Item::kScheduled, D::localDate(2026, 1, 20, 7, 0, 0), "bad"),
         scheduleItem("now", Item::kImmediate, Item::kScheduled, D::localDate(2026, 1, 20, 7, 0, 0), "bad"),
         scheduleItem("good", Item::kDaily, Item::kScheduled, D::localDate(2026, 1, 20, 7, 0, 0))});
  LegacySchedulePost::PostFacts invalid;
  invalid.invalidAccount = "bad";
  EXPECT_FALSE(LegacySchedulePost::postScheduleSettings(path_, invalid, now_));
  const auto all = items();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].username(), "bad: daily");
  EXPECT_EQ(D::describe(all[0].scheduleTime()), D::describe(D::localDate(2026, 2, 2, 7, 0, 0)));
  EXPECT_EQ(D::describe(all[1].scheduleTime()), D::describe(D::localDate(2026, 1, 20, 7, 0, 0)));
}

TEST_F(LegacySchedulePostArchiveTest, AnItemCancelledByABackupSetChangeGoesBack) {
  // The cancelled immediate job leaves with the finished items; the item put back stays, after the others.
  write({scheduleItem("once", Item::kImmediate, Item::kInProgress, D::localDate(2026, 2, 1, 9, 0, 0)),
         scheduleItem("daily", Item::kDaily, Item::kScheduled, D::localDate(2026, 2, 2, 7, 0, 0))});
  LegacySchedulePost::PostFacts facts;
  facts.cancelled = true;
  facts.putBack = scheduleItem("once", Item::kImmediate, Item::kScheduled, D::localDate(2026, 2, 1, 9, 0, 0));
  LegacySchedulePost::postScheduleSettings(path_, facts, now_);
  auto all = items();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].username(), "acct: daily");
  EXPECT_EQ(all[1].username(), "acct: once");
  EXPECT_EQ(all[1].status(), Item::kScheduled);

  // A new, empty item is no schedule: it is not written.
  LegacySchedulePost::PostFacts empty;
  empty.putBack = Item{};
  LegacySchedulePost::postScheduleSettings(path_, empty, now_);
  EXPECT_EQ(items().size(), 2u);
}

TEST_F(LegacySchedulePostArchiveTest, AnotherWriterOfTheArchiveAtTheSameTimeLosesNothing) {
  write({scheduleItem("ran", Item::kDaily, Item::kInProgress, D::localDate(2026, 2, 1, 9, 0, 0))});
  std::thread other([&] {
    for (int n = 0; n < 40; ++n)
      ScheduleArchive::update(path_, [&](ScheduleArchive::Entries& entries) {
        entries.push_back(ScheduleArchive::Entry::of(
            scheduleItem("added" + std::to_string(n), Item::kDaily, Item::kScheduled, now_)));
      });
  });
  for (int n = 0; n < 20; ++n) LegacySchedulePost::postScheduleSettings(path_, {}, now_);
  other.join();
  EXPECT_EQ(items().size(), 41u);
  EXPECT_EQ(find("ran")->status(), Item::kScheduled);
}

}  // namespace
}  // namespace velmor::daemon
