// The older start-up repairs of the schedule archive and the selected-days next run: items left running wait
// again, missed one-time items go, items without a profile get the console user's, Weekdays items become
// selected days of their own week day, and the next selected day from a Monday.
#include <gtest/gtest.h>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/legacy/OlderScheduleRepair.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using Item = VelmorScheduleItem;
using D = ScheduleDates;
using testsupport::TempDir;
using namespace std::chrono_literals;

class OlderScheduleRepairTest : public ::testing::Test {
 protected:
  std::string archive() const { return dir_.file("Schedules.plist"); }
  Item item(std::uint32_t frequency, Item::Time at, std::uint32_t status, std::string profile = "pat") const {
    Item i(at);
    i.setFrequency(frequency);
    i.setScheduleTime(at);
    i.setStatus(status);
    i.setProfileName(std::move(profile));
    i.setVelmorUserName("acct" + std::to_string(frequency) + std::to_string(status));
    i.setProcessReferenceFile("/ref");
    i.setUsername("acct: pat");
    return i;
  }
  void store(const std::vector<Item>& items) const {
    ScheduleArchive::Entries entries;
    for (const Item& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
    ASSERT_TRUE(ScheduleArchive::write(archive(), entries));
  }
  std::vector<Item> stored() const { return ScheduleArchive::items(ScheduleArchive::read(archive()).value()); }

  TempDir dir_;
  const Item::Time now_ = D::localDate(2026, 3, 11, 10, 0, 0);  // a Wednesday
};

TEST_F(OlderScheduleRepairTest, RunningItemsWaitAgainMissedOneTimeItemsGoAndEveryItemGetsAProfile) {
  store({item(Item::kImmediate, now_ - 1h, Item::kScheduled), item(Item::kDaily, now_ - 1h, Item::kCompleted),
         item(Item::kImmediate, now_ - 2h, Item::kInProgress), item(Item::kHourly, now_ + 1h, Item::kScheduled, "")});
  ASSERT_TRUE(OlderScheduleRepair::configureScheduledItems(archive(), now_, "console"));
  const auto items = stored();
  ASSERT_EQ(items.size(), 3u);
  // A past item that is not a one-time one keeps its time and status.
  EXPECT_EQ(items[0].frequency(), Item::kDaily);
  EXPECT_EQ(items[0].scheduleTime(), now_ - 1h);
  EXPECT_EQ(items[0].status(), Item::kCompleted);
  // A one-time item that was running waits again, at the same time.
  EXPECT_EQ(items[1].status(), Item::kScheduled);
  EXPECT_EQ(items[1].scheduleTime(), now_ - 2h);
  EXPECT_EQ(items[2].profileName(), "console");
  EXPECT_EQ(items[0].profileName(), "pat");
  // No archive: nothing is written.
  EXPECT_TRUE(OlderScheduleRepair::configureScheduledItems(dir_.file("none.plist"), now_, "console"));
  EXPECT_FALSE(TempDir::exists(dir_.file("none.plist")));
}

TEST_F(OlderScheduleRepairTest, WeekdaysItemsBecomeSelectedDaysEachWithItsOwnList) {
  Item empty = item(Item::kSelectedDays, now_ + 1h, Item::kScheduled);
  empty.setSelectedDaysForSchedule(std::vector<std::int64_t>{});
  store({item(Item::kWeekdays, now_, Item::kScheduled), item(Item::kWeekdays, now_ + 24h, Item::kScheduled), empty});
  ASSERT_TRUE(OlderScheduleRepair::resettingOldSchedules(archive(), "console"));
  const auto items = stored();
  EXPECT_EQ(items[0].frequency(), Item::kSelectedDays);
  EXPECT_EQ(items[0].selectedDaysForSchedule(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(items[1].selectedDaysForSchedule(), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(items[2].selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(OlderScheduleRepairTest, TheNextSelectedDayStartsADayOnOrTodayAndFallsBackToAWeekLater) {
  const auto monday = [](int hour, int minute) { return D::localDate(2026, 3, 9, hour, minute, 0); };
  struct Case {
    std::vector<std::int64_t> days;
    Item::Time at, now, next;
  };
  for (const Case& c : std::vector<Case>{
           // Five minutes after its time on a Monday: the search starts on Tuesday, the next Monday comes.
           {{1}, monday(10, 0), monday(10, 5), D::localDate(2026, 3, 16, 10, 0, 0)},
           // Three days ago at 09:00, called on a Monday at 08:00: today at 09:00.
           {{1}, D::localDate(2026, 3, 6, 9, 0, 0), monday(8, 0), monday(9, 0)},
           // No days: the first candidate plus seven days.
           {{}, monday(10, 0), monday(10, 5), D::localDate(2026, 3, 17, 10, 0, 0)}}) {
    Item i(c.at);
    i.setFrequency(Item::kSelectedDays);
    i.setScheduleTime(c.at);
    i.setSelectedDaysForSchedule(c.days);
    EXPECT_EQ(OlderScheduleRepair::nextScheduleDateForSelectedDays(i, c.now), std::optional<Item::Time>(c.next))
        << D::describe(c.at);
  }
  EXPECT_FALSE(OlderScheduleRepair::nextScheduleDateForSelectedDays(std::nullopt, monday(8, 0)));
}

}  // namespace
}  // namespace velmor::daemon
