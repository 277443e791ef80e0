// Next runs after an edit in Europe/Berlin, the suggested evening start and the next event of a user.
#include <functional>
#include <set>

#include "tests/app/scheduler/SchedulerTestRig.h"

namespace velmor::app::schedtest {
namespace {

class NextRunCalculatorTest : public SchedulerTest {};

Item timed(Time at, std::uint32_t frequency, std::vector<std::int64_t> days = {}) {
  Item made(at);
  made.setFrequency(frequency);
  made.setSelectedDaysForSchedule(std::move(days));
  return made;
}

TEST_F(NextRunCalculatorTest, NextRunOfAnEditedItem) {
  struct Case {
    const char* name;
    Time now;
    Item item;
    Time next;
  };
  // 2027-03-10 is a Wednesday; summer time starts 2027-03-28 at 02:00.
  const Case cases[] = {
      {"daily exactly now", localTime(2027, 3, 10, 10, 0), timed(localTime(2027, 3, 1, 10, 0), Item::kDaily),
       localTime(2027, 3, 10, 10, 0)},
      {"daily one second ago", localTime(2027, 3, 10, 10, 0), timed(localTime(2027, 3, 1, 9, 59, 59), Item::kDaily),
       localTime(2027, 3, 11, 9, 59, 59)},
      {"selected day 30 s after its time", localTime(2027, 3, 10, 10, 0, 30),
       timed(localTime(2027, 3, 1, 10, 0), Item::kSelectedDays, {3, 5}), localTime(2027, 3, 10, 10, 0)},
      {"selected day 90 s after its time", localTime(2027, 3, 10, 10, 1, 30),
       timed(localTime(2027, 3, 1, 10, 0), Item::kSelectedDays, {3, 5}), localTime(2027, 3, 12, 10, 0)},
      {"Sunday only, after its time", localTime(2027, 3, 14, 11, 0),
       timed(localTime(2027, 3, 1, 10, 0), Item::kSelectedDays, {0}), localTime(2027, 3, 21, 10, 0)},
      {"no day selected", localTime(2027, 3, 10, 9, 0), timed(localTime(2027, 3, 1, 10, 0), Item::kSelectedDays),
       localTime(2027, 3, 17, 10, 0)},
      {"hourly, minute passed", localTime(2027, 3, 10, 10, 40), timed(localTime(2027, 3, 1, 7, 15, 20), Item::kHourly),
       localTime(2027, 3, 10, 11, 15, 20)},
      {"hourly, minute ahead", localTime(2027, 3, 10, 10, 40), timed(localTime(2027, 3, 1, 7, 50), Item::kHourly),
       localTime(2027, 3, 10, 10, 50)},
      {"immediate edited a second ago", localTime(2027, 3, 10, 10, 15, 21),
       timed(localTime(2027, 3, 10, 10, 15, 20), Item::kImmediate), localTime(2027, 3, 10, 10, 15, 20)},
      {"weekly passed", localTime(2027, 3, 10, 12, 0), timed(localTime(2027, 3, 3, 11, 0), Item::kWeekdays),
       localTime(2027, 3, 17, 11, 0)},
      {"monthly keeps its day", localTime(2027, 1, 31, 9, 0), timed(localTime(2027, 1, 3, 8, 0), Item::kMonthly),
       localTime(2027, 2, 3, 8, 0)},
      {"monthly of the 31st in April", localTime(2027, 4, 2, 9, 0), timed(localTime(2027, 1, 31, 8, 0), Item::kMonthly),
       localTime(2027, 4, 30, 8, 0)},
      {"monthly of the 31st, April's passed", localTime(2027, 4, 30, 9, 0),
       timed(localTime(2027, 1, 31, 8, 0), Item::kMonthly), localTime(2027, 5, 31, 8, 0)},
      {"weekdays keeps its week day", localTime(2027, 3, 10, 9, 0), timed(localTime(2027, 3, 5, 11, 0), Item::kWeekdays),
       localTime(2027, 3, 12, 11, 0)},
      {"daily over the summer-time change", localTime(2027, 3, 27, 23, 30),
       timed(localTime(2027, 3, 1, 23, 0), Item::kDaily), localTime(2027, 3, 28, 23, 0)},
      {"selected day after the change", localTime(2027, 3, 27, 12, 0),
       timed(localTime(2027, 3, 1, 1, 30), Item::kSelectedDays, {1}), localTime(2027, 3, 29, 1, 30)},
  };
  for (const Case& c : cases) {
    setNow(c.now);
    EXPECT_EQ(describe(nextRun_.nextTransferDate(c.item)), describe(c.next)) << c.name;
  }
}

TEST_F(NextRunCalculatorTest, SuggestedStartIsAnEveningTimeNotBeforeNow) {
  std::set<std::string> seen;
  for (Time start : {localTime(2027, 3, 10, 10, 0), localTime(2027, 3, 10, 23, 50)}) {
    // Thirteen consecutive minutes give every seed once.
    for (int minute = 0; minute < 13; ++minute) {
      const Time now = start + std::chrono::minutes(minute);
      setNow(now);
      const Time suggested = nextRun_.recommendedCalendarDateForSchedule();
      const std::time_t seconds = std::chrono::system_clock::to_time_t(suggested);
      std::tm fields{};
      localtime_r(&seconds, &fields);
      EXPECT_GE(fields.tm_hour, 18) << describe(suggested);
      EXPECT_GE(fields.tm_min, 1) << describe(suggested);
      EXPECT_EQ(fields.tm_sec, 0);
      EXPECT_GE(suggested, now) << describe(suggested);
      EXPECT_LT(suggested - now, std::chrono::hours(24));
      EXPECT_EQ(nextRun_.recommendedCalendarDateForSchedule(), suggested) << "the same minute, the same time";
      seen.insert(describe(suggested).substr(11, 5));
    }
  }
  EXPECT_GT(seen.size(), 3u) << "the times are spread over the evening";
}

TEST_F(NextRunCalculatorTest, NextEventOfAUser) {
  Item first = item("bob@example.com: alice");
  first.setScheduleTime(localTime(2027, 3, 11, 20, 0));
  Item equal = item("bob@example.com: alice", 1);
  equal.setScheduleTime(localTime(2027, 3, 11, 20, 0));
  Item later = item("bob@example.com");
  later.setScheduleTime(localTime(2027, 3, 12, 20, 0));
  Item otherUser = item("bob@example.com: carol");
  otherUser.setScheduleTime(localTime(2027, 3, 10, 20, 0));
  ScheduleArchive::Entries entries;
  entries.push_back({platform::PlistValue(platform::PlistArray{}), std::nullopt});
  for (const auto& i : {later, first, equal, otherUser}) entries.push_back(ScheduleArchive::Entry::of(i));

  const auto byAccount = NextRunCalculator::getNextScheduleForUser(entries, "bob@example.com", "alice");
  ASSERT_TRUE(byAccount);
  EXPECT_EQ(byAccount->backupType(), 1u) << "equal times: the later item in the archive";
  const auto byKey = NextRunCalculator::getNextScheduleForUser(entries, "bob@example.com: carol", "alice");
  ASSERT_TRUE(byKey);
  EXPECT_EQ(byKey->username(), "bob@example.com: carol");
  EXPECT_FALSE(NextRunCalculator::getNextScheduleForUser(entries, "eve", "alice"));
  EXPECT_FALSE(NextRunCalculator::getNextScheduleForUser({}, "bob@example.com", "alice"));
}

TEST_F(NextRunCalculatorTest, RunsOfATimePickedInTheEditSheet) {
  // 2027-03-10 is a Wednesday (week day 3).
  const Time ten = localTime(2027, 3, 1, 10, 0);
  const Item wednesday = timed(ten, Item::kSelectedDays, {3});
  const Item none = timed(ten, Item::kSelectedDays);
  struct Case {
    const char* name;
    Time now;
    std::function<Time()> run;
    Time next;
  };
  const Case cases[] = {
      {"daily, 30 s after", localTime(2027, 3, 10, 10, 0, 30), [&] { return nextRun_.nextscheduleDateForDailySchedule(ten); },
       localTime(2027, 3, 10, 10, 0)},
      {"daily, a minute after", localTime(2027, 3, 10, 10, 1), [&] { return nextRun_.nextscheduleDateForDailySchedule(ten); },
       localTime(2027, 3, 11, 10, 0)},
      {"daily 23:59 at 23:59:59", localTime(2027, 3, 10, 23, 59, 59),
       [&] { return nextRun_.nextscheduleDateForDailySchedule(localTime(2027, 3, 1, 23, 59)); },
       localTime(2027, 3, 10, 23, 59)},
      {"daily over the clock change", localTime(2027, 3, 27, 23, 30),
       [&] { return nextRun_.nextscheduleDateForDailySchedule(localTime(2027, 3, 1, 23, 0)); }, localTime(2027, 3, 28, 23, 0)},
      {"today chosen, a minute after", localTime(2027, 3, 10, 10, 1),
       [&] { return nextRun_.nextScheduleTransferDate(wednesday, ten); }, localTime(2027, 3, 10, 10, 0)},
      {"today chosen, a second more", localTime(2027, 3, 10, 10, 1, 1),
       [&] { return nextRun_.nextScheduleTransferDate(wednesday, ten); }, localTime(2027, 3, 17, 10, 0)},
      {"next chosen day at the picked time", localTime(2027, 3, 10, 12, 0),
       [&] { return nextRun_.nextScheduleTransferDate(timed(ten, Item::kSelectedDays, {5}), localTime(2027, 3, 1, 7, 30)); },
       localTime(2027, 3, 12, 7, 30)},
      {"no day: the start plus seven days", localTime(2027, 3, 10, 9, 0),
       [&] { return nextRun_.nextScheduleDateFromTheSelectedDaysArray(none); }, localTime(2027, 3, 17, 10, 0)},
      {"no day, after its time", localTime(2027, 3, 10, 11, 0),
       [&] { return nextRun_.nextScheduleDateFromTheSelectedDaysArray(none); }, localTime(2027, 3, 18, 10, 0)},
      {"hourly, picked time still fresh", localTime(2027, 3, 10, 10, 0, 59),
       [&] { return nextRun_.nextscheduleDateForHourlySchedule(localTime(2027, 3, 10, 10, 0)); }, localTime(2027, 3, 10, 10, 0)},
      {"hourly, picked time a minute old", localTime(2027, 3, 10, 10, 1),
       [&] { return nextRun_.nextscheduleDateForHourlySchedule(localTime(2027, 3, 10, 10, 0)); }, localTime(2027, 3, 10, 11, 1)},
  };
  for (const Case& c : cases) {
    setNow(c.now);
    EXPECT_EQ(describe(c.run()), describe(c.next)) << c.name;
  }
}

TEST_F(NextRunCalculatorTest, NextItemOfTheMachine) {
  setNow(localTime(2027, 3, 10, 9, 30));
  Item immediate = item("bob@example.com: alice");
  immediate.setFrequency(Item::kImmediate);
  immediate.setScheduleTime(localTime(2027, 3, 10, 9, 31));
  Item ten = item("bob@example.com: alice", 1);
  ten.setScheduleTime(localTime(2027, 3, 10, 10, 0));
  Item overdue = item("carol@example.com: carol");
  overdue.setScheduleTime(localTime(2027, 3, 10, 8, 0));
  ScheduleArchive::Entries entries;
  entries.push_back({platform::PlistValue(platform::PlistArray{}), std::nullopt});
  entries.push_back(ScheduleArchive::Entry::of(immediate));
  EXPECT_FALSE(nextRun_.nextScheduledItem(entries)) << "only immediate items";
  entries.push_back(ScheduleArchive::Entry::of(ten));
  ASSERT_TRUE(nextRun_.nextScheduledItem(entries));
  EXPECT_EQ(nextRun_.nextScheduledItem(entries)->backupType(), 1u);
  entries.push_back(ScheduleArchive::Entry::of(overdue));
  EXPECT_EQ(nextRun_.nextScheduledItem(entries)->username(), "carol@example.com: carol") << "the overdue item starts next";

  Item eight = item("bob@example.com: alice", 2);
  eight.setScheduleTime(localTime(2027, 3, 10, 8, 0));
  Item nine = item("bob@example.com: alice", 1);
  nine.setScheduleTime(localTime(2027, 3, 10, 9, 0));
  ScheduleArchive::Entries three{ScheduleArchive::Entry::of(ten), ScheduleArchive::Entry::of(eight),
                                 ScheduleArchive::Entry::of(nine)};
  EXPECT_EQ(NextRunCalculator::getNextScheduleForUser(three, "bob@example.com", "alice")->backupType(), 2u);
}

TEST_F(NextRunCalculatorTest, ImmediateItemsOfAnAccountMergeIntoTheLatest) {
  auto once = [](const char* account, int minute, std::uint32_t status = Item::kScheduled) {
    Item made = item(std::string(account) + ": alice");
    made.setFrequency(Item::kImmediate);
    made.setScheduleTime(localTime(2027, 3, 10, 10, minute));
    made.setStatus(status);
    return made;
  };
  ScheduleArchive::Entries entries{ScheduleArchive::Entry::of(once("bob@example.com", 0)),
                                   ScheduleArchive::Entry::of(item("bob@example.com: alice")),
                                   ScheduleArchive::Entry::of(once("carol@example.com", 1)),
                                   ScheduleArchive::Entry::of(once("bob@example.com", 5))};
  ASSERT_TRUE(NextRunCalculator::mergeImmediateItems(entries, "bob@example.com"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].item->frequency(), Item::kDaily);
  EXPECT_EQ(entries[1].item->velmorUserName(), "carol@example.com");
  EXPECT_EQ(entries[2].item->velmorUserName(), "bob@example.com");
  EXPECT_EQ(describe(entries[2].item->scheduleTime()), describe(localTime(2027, 3, 10, 10, 5)));

  ScheduleArchive::Entries running{ScheduleArchive::Entry::of(once("bob@example.com", 0)),
                                   ScheduleArchive::Entry::of(once("bob@example.com", 5, Item::kInProgress))};
  EXPECT_FALSE(NextRunCalculator::mergeImmediateItems(running, "bob@example.com"));
  EXPECT_EQ(running.size(), 2u) << "nothing is merged while one runs";
  EXPECT_FALSE(NextRunCalculator::mergeImmediateItems(running, "eve@example.com"));
}

}  // namespace
}  // namespace velmor::app::schedtest
