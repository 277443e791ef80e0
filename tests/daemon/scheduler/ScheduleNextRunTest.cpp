// How items move on: next runs after a job and after a missed time, selected week days, one-time items,
// restarts, hourly and monthly items, a clock-change day, and the failing-backup reminder.
#include <gtest/gtest.h>

#include "daemon/scheduler/ScheduleNextRun.h"
#include "platform/PropertyList.h"
#include "tests/daemon/scheduler/SchedulerFixture.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

class ScheduleNextRunTest : public SchedulerFixture {};

// Sets just what the rules look at. There is no account or profile, which is enough for functions
// that work from an item and a time alone.
Item plain(Time at, std::uint32_t frequency, std::vector<std::int64_t> days = {}) {
  Item made(at);
  made.setFrequency(frequency);
  made.setSelectedDaysForSchedule(std::move(days));
  return made;
}

// The next run lies strictly after now, except for a run-once item, which keeps its time. A daily
// job refused at exactly 10:00 moves to the next day, and one from 7 March that ran on 10 March at
// 12:00 goes to 11 March without visiting the days between. With Monday and Thursday chosen,
// Monday 8 March leads to Thursday 11 March; with no day chosen the item moves eight days, from 8
// to 16 March.
TEST(ScheduleNextRunRules, NextRunAfterAJob) {
  // Has to come before the table, because localTime turns its arguments into points in time by the
  // zone in force when the table is built.
  setTimeZone("UTC");
  struct Case {
    const char* name;
    Item item;
    Time now;
    Time next;
  };
  // 2027-03-08 is a Monday.
  const Case cases[] = {
      {"daily ended 10:40", plain(localTime(2027, 3, 10, 10, 0), Item::kDaily),
       localTime(2027, 3, 10, 10, 40), localTime(2027, 3, 11, 10, 0)},
      {"daily refused at 10:00", plain(localTime(2027, 3, 10, 10, 0), Item::kDaily),
       localTime(2027, 3, 10, 10, 0), localTime(2027, 3, 11, 10, 0)},
      {"daily started days late", plain(localTime(2027, 3, 7, 10, 0), Item::kDaily),
       localTime(2027, 3, 10, 12, 0), localTime(2027, 3, 11, 10, 0)},
      {"Monday and Thursday", plain(localTime(2027, 3, 8, 9, 0), Item::kSelectedDays, {1, 4}),
       localTime(2027, 3, 8, 9, 30), localTime(2027, 3, 11, 9, 0)},
      {"no days: eight days on", plain(localTime(2027, 3, 8, 9, 0), Item::kSelectedDays),
       localTime(2027, 3, 8, 9, 30), localTime(2027, 3, 16, 9, 0)},
      {"hourly", plain(localTime(2027, 3, 10, 10, 0), Item::kHourly), localTime(2027, 3, 10, 10, 40),
       localTime(2027, 3, 10, 11, 0)},
      {"monthly from 31 January", plain(localTime(2027, 1, 31, 8, 0), Item::kMonthly),
       localTime(2027, 1, 31, 9, 0), localTime(2027, 2, 28, 8, 0)},
      {"run once keeps its time", plain(localTime(2027, 3, 10, 10, 0), Item::kOnce),
       localTime(2027, 3, 10, 11, 0), localTime(2027, 3, 10, 10, 0)},
      // Times decades old still give the first run after now, keeping the minute, time of day or day.
      {"hourly from 1940", plain(localTime(1940, 1, 1, 6, 15), Item::kHourly), localTime(2027, 3, 10, 10, 40),
       localTime(2027, 3, 10, 11, 15)},
      {"hourly from 1940, now on its minute", plain(localTime(1940, 1, 1, 6, 15), Item::kHourly),
       localTime(2027, 3, 10, 10, 15), localTime(2027, 3, 10, 11, 15)},
      {"daily from 1940", plain(localTime(1940, 5, 3, 10, 0), Item::kDaily), localTime(2027, 3, 10, 9, 59),
       localTime(2027, 3, 10, 10, 0)},
      {"monthly from 31 January 1940", plain(localTime(1940, 1, 31, 8, 0), Item::kMonthly),
       localTime(2027, 3, 10, 10, 0), localTime(2027, 3, 31, 8, 0)},
      {"monthly from 1940, now past this month's day", plain(localTime(1940, 1, 5, 8, 0), Item::kMonthly),
       localTime(2027, 3, 10, 10, 0), localTime(2027, 4, 5, 8, 0)},
  };
  // The monthly cases show that the day comes from the item's own date, shortened where a month
  // lacks it: 31 January gives 28 February, but the same day from 1940, seen on 10 March 2027,
  // gives 31 March.
  for (const Case& c : cases)
    EXPECT_EQ(ScheduleNextRun::setScheduleTimeForItem(c.item, c.now), c.next) << c.name;
  // The empty time is enough because the frequency decides here: items that run one time are
  // completed, a repeating one waits again.
  EXPECT_EQ(ScheduleNextRun::setStatusForItem(plain({}, Item::kImmediate)), Item::kCompleted);
  EXPECT_EQ(ScheduleNextRun::setStatusForItem(plain({}, Item::kOnce)), Item::kCompleted);
  EXPECT_EQ(ScheduleNextRun::setStatusForItem(plain({}, Item::kDaily)), Item::kScheduled);
}

// For a time that passed without a start, the same day can still serve: a daily item of 9 March
// 10:00 seen on 10 March gives 10:00 that day at 08:00, but 11 March at 11:00.
TEST(ScheduleNextRunRules, NextRunWhenTheTimeWentByUnstarted) {
  setTimeZone("UTC");
  struct Case {
    const char* name;
    Item item;
    Time now;
    std::optional<Time> next;
  };
  // The single chosen day, Wednesday, is already past 09:00 when seen at 10:00, so the search has
  // to go a full week on, to 17 March. The monthly item from 31 January skips the February run
  // that has gone by as well and lands on 31 March.
  const Case cases[] = {
      {"daily, seen at 08:00", plain(localTime(2027, 3, 9, 10, 0), Item::kDaily),
       localTime(2027, 3, 10, 8, 0), localTime(2027, 3, 10, 10, 0)},
      {"daily, seen at 11:00", plain(localTime(2027, 3, 9, 10, 0), Item::kDaily),
       localTime(2027, 3, 10, 11, 0), localTime(2027, 3, 11, 10, 0)},
      {"Wednesday only, seen Wednesday 10:00", plain(localTime(2027, 3, 10, 9, 0), Item::kSelectedDays, {3}),
       localTime(2027, 3, 10, 10, 0), localTime(2027, 3, 17, 9, 0)},
      {"hourly", plain(localTime(2027, 3, 10, 6, 15), Item::kHourly), localTime(2027, 3, 10, 10, 0),
       localTime(2027, 3, 10, 10, 15)},
      {"monthly", plain(localTime(2027, 1, 31, 8, 0), Item::kMonthly), localTime(2027, 3, 10, 10, 0),
       localTime(2027, 3, 31, 8, 0)},
      {"immediate goes", plain(localTime(2027, 3, 10, 9, 0), Item::kImmediate), localTime(2027, 3, 10, 10, 0),
       std::nullopt},
  };
  // For the immediate item the expected value is nullopt, meaning that there is no next run and
  // the item is to be removed.
  for (const Case& c : cases)
    EXPECT_EQ(ScheduleNextRun::timePassedScheduleTime(c.item, c.now), c.next) << c.name;
}

TEST(ScheduleNextRunRules, ADailyItemKeepsItsTimeOfDayAcrossAClockChange) {
  // The zone applies to the whole process through TZ, so it is unset again at the end; otherwise
  // later tests would compute their local times for Berlin.
  setTimeZone("Europe/Berlin");
  // Summer time begins in the night to 28 March 2027.
  const Item daily = plain(localTime(2027, 3, 27, 10, 0), Item::kDaily);
  // 10:00 is 09:00 UTC on the 27th and 08:00 UTC on the 28th, so the two runs are 23 hours apart.
  // Adding a fixed 24 hours would give 11:00 local time.
  const Time next = ScheduleNextRun::setScheduleTimeForItem(daily, localTime(2027, 3, 27, 10, 30));
  EXPECT_EQ(next, localTime(2027, 3, 28, 10, 0));
  EXPECT_EQ(next - daily.scheduleTime(), 23h);
  // From a time decades old in winter, across every clock change since, the item keeps 10:00.
  EXPECT_EQ(ScheduleNextRun::setScheduleTimeForItem(plain(localTime(1980, 1, 10, 10, 0), Item::kDaily),
                                                    localTime(2027, 3, 28, 9, 30)),
            localTime(2027, 3, 28, 10, 0));
  ::unsetenv("TZ");
  ::tzset();
}

// The items in progress are the ones the reset acts on: the daily item moves to the next day, and
// the immediate one is completed and leaves the archive. The third item, still waiting for 18:00,
// must come through untouched.
TEST_F(ScheduleNextRunTest, ThePostRunResetMovesTheRunningItemOnAndDropsFinishedOneTimeItems) {
  const Time now = localTime(2027, 3, 10, 10, 40);
  setNow(now);
  // Set up before the items are written, so that the reset called below is what changes the two
  // items in progress.
  scheduler();
  Item daily = item(localTime(2027, 3, 10, 10, 0));
  daily.setStatus(Item::kInProgress);
  Item once = item(localTime(2027, 3, 10, 9, 0), Item::kImmediate);
  once.setStatus(Item::kInProgress);
  Item waiting = item(localTime(2027, 3, 10, 18, 0));
  // The destination serves as a mark that tells this item from the daily one after the archive has
  // shrunk.
  waiting.setDestination("waiting");
  writeItems({daily, once, waiting});
  // Empty details carry no restart flag, so the daily item moves on normally; the next test passes
  // the flag and gets the other outcome.
  scheduler().nextRun().resetTimeAndSettingAfterScheduleOperation(nlohmann::json::object());
  const auto left = items();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].status(), Item::kScheduled);
  EXPECT_EQ(left[0].scheduleTime(), localTime(2027, 3, 11, 10, 0));
  EXPECT_EQ(left[1].destination(), "waiting");
  EXPECT_EQ(left[1].scheduleTime(), localTime(2027, 3, 10, 18, 0));
  EXPECT_EQ(platform::PropertyList::readDictionary(dir_.file("state/SchedulerState.txt")), (platform::PlistDict{{"SchedulerState", "0"}}));
  const auto calls = host_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "clearBackupProgressStates"), calls.end());
}

// With the restart flag the occurrence is not used up: the item keeps 10:00 of the same day,
// returns to scheduled and remembers that it has to run again. Moving it to the next day would
// lose the interrupted backup.
TEST_F(ScheduleNextRunTest, AJobStoppedForARestartRunsAgainAtTheNextTick) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  writeItems({item(now)});
  scheduler().readSchedulerSettingPlist();
  ASSERT_EQ(host_.starts().size(), 1u);
  setNow(now + 5min);
  // The archive is updated first and the scheduler's running flag is cleared after it, so that the
  // next tick can start a job again and finds the item ready.
  scheduler().resetSchedulerPlistAfterScheduleOperationWithDetails({{"shouldRestartSchedule", 1}});
  scheduler().resetSchedulerFlagOnScheduleOperationCompletion();
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].status(), Item::kScheduled);
  EXPECT_EQ(items()[0].scheduleTime(), now);
  EXPECT_TRUE(items()[0].scheduleBackupWillRestart());
  // Long past its window, the flag alone makes it due; starting it clears the flag.
  setNow(now + 2h);
  scheduler().readSchedulerSettingPlist();
  // The host counts from the beginning of the test, so 2 means one further start.
  EXPECT_EQ(host_.starts().size(), 2u);
  EXPECT_FALSE(items()[0].scheduleBackupWillRestart());
}

// The item to remove sits between two others, which shows that removal goes by the right entry and
// leaves the order of the rest alone.
TEST_F(ScheduleNextRunTest, APassedImmediateItemGoesAndItsNeighboursKeepTheirPlaces) {
  scheduler();
  const Time now = localTime(2027, 3, 10, 10, 0);
  Item a = item(now + 2h);
  a.setDestination("a");
  Item once = item(now - 1h, Item::kImmediate);
  Item b = item(now + 3h);
  b.setDestination("b");
  writeItems({a, once, b});
  // The item is passed as read back from the archive, at index 1, so that it matches the stored
  // entry.
  scheduler().nextRun().resetScheduleTimeAsCurrentTimeCrossedScheduleTimeForScheduleItem(items()[1]);
  const auto left = items();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].destination(), "a");
  EXPECT_EQ(left[1].destination(), "b");
  const auto calls = host_.calls();
  // Dropping the item also has to make the host remove the account's sessions.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "removeSessions acct"), calls.end());
}

// With a period of two days the reminder falls on multiples of it: days 2 and 4 since the last
// one, but not 1 or 3. It also needs a recorded success and a reminder not yet marked as shown.
TEST_F(ScheduleNextRunTest, TheReminderComesEveryPeriodWhileBackupsKeepFailing) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  accountDefaults(PlistDict{{"BackupFailTextFieldValue", 2}});
  struct Case {
    int daysSinceReminder;
    bool shown;
    bool withSuccess;
    bool reminded;
  };
  const Case cases[] = {
      {1, false, true, false}, {2, false, true, true}, {3, false, true, false},
      {4, false, true, true},  {2, true, true, false}, {2, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daysSinceReminder);
    // A new scheduler and host for the case, so that the record written below is what decides and
    // the count of host records starts at zero.
    scheduler_.reset();
    testsupport::FakeSchedulerHost fresh;
    fresh.setConsoleUser(profile_->name());
    // The failure lies 72 hours back and the success 96. The text expected below says 3 days, so
    // the count runs from the failure time and not from the last success.
    PlistDict record{
        {"BackupFailUser", kAccount},
        {"BackupFailTime", platform::PlistDate{now - 72h}},
        {"BackupFailureMsg", "Login Failure"},
        {"IsPopShown", c.shown},
        {"PoupNotifyTime", platform::PlistDate{now - std::chrono::hours(24 * c.daysSinceReminder)}}};
    if (c.withSuccess) record["BackupSuccessTime"] = platform::PlistDate{now - 96h};
    rootPlist("state/users/acct/BackupFailCount.plist", PlistValue(record));
    scheduler().setDaemonController(&fresh);
    // The item is due an hour from now: the check looks at the account's failures and needs no job
    // to be running or due.
    EXPECT_EQ(scheduler().nextRun().checkBackupFailurNotification(item(now + 1h)), c.reminded);
    ASSERT_EQ(fresh.records().size(), c.reminded ? 1u : 0u);
    if (!c.reminded) continue;
    EXPECT_EQ(fresh.records()[0].logsUpdateType, 4);
    EXPECT_FALSE(fresh.records()[0].shouldAddViewLogs);
    // The two line breaks at the front come from the "Login Failure" message, which is not itself
    // quoted; ReminderTexts below covers this rule.
    EXPECT_EQ(fresh.records()[0].error,
              "\n\nThe scheduled backup has been unsuccessful for the past 3 day(s) for the account 'acct'.");
    // The reminder is written back with the current time and marked as shown. As the case {2,
    // true} demonstrates, that mark holds back a further reminder even when the period is up.
    const auto after =
        platform::PropertyList::readDictionary(dir_.file("state/users/acct/BackupFailCount.plist"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->at("IsPopShown").boolValue());
    EXPECT_EQ(after->at("PoupNotifyTime").asDate()->time, now);
  }
}

// "Login Failure" adds two line breaks in front and is not quoted, a missing or empty message
// leaves the plain sentence, and another message follows after a blank line. The last argument
// replaces the whole text by the cancellation notice, but not when the message is empty.
TEST(ScheduleNextRunRules, ReminderTexts) {
  const std::string base =
      "The scheduled backup has been unsuccessful for the past 2 day(s) for the account 'a'.";
  EXPECT_EQ(ScheduleNextRun::reminderText(2, "a", std::string("Login Failure"), false), "\n\n" + base);
  EXPECT_EQ(ScheduleNextRun::reminderText(2, "a", std::nullopt, false), base);
  EXPECT_EQ(ScheduleNextRun::reminderText(2, "a", std::string(""), true), base);
  EXPECT_EQ(ScheduleNextRun::reminderText(2, "a", std::string("Quota full"), false), base + "\n\nQuota full");
  EXPECT_EQ(ScheduleNextRun::reminderText(2, "a", std::string("Quota full"), true),
            "Your account has been cancelled");
}

}  // namespace
}  // namespace velmor::daemon
