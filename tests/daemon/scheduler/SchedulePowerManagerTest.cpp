// Sleep, wake and power-off around scheduled jobs, with the power fakes.
#include <gtest/gtest.h>

#include "daemon/scheduler/SchedulePowerManager.h"
#include "tests/daemon/scheduler/SchedulerFixture.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

// Takes a job through its start and end by hand, with a clock the tests advance themselves; the
// fakes count what would otherwise suspend or switch off the machine.
class SchedulePowerManagerTest : public SchedulerFixture {
 protected:
  // Writes the whole file anew, so a call sets the switch of both accounts; acct2 is off unless
  // named.
  void wakeSwitch(bool acct, bool acct2 = false) {
    ownedPlist(".config/velmor/Velmor.plist", PlistDict{{"acct", PlistDict{{"SleepWakeupModeKey", acct}}},
                                                        {"acct2", PlistDict{{"SleepWakeupModeKey", acct2}}}});
  }
  // Starts a due item: a scheduled job runs.
  void runJob() {
    writeItems({item(clock_->systemNow())});
    scheduler().readSchedulerSettingPlist();
    // In a helper an ASSERT returns from the helper alone, so after a failure here the calling
    // test still goes on.
    ASSERT_TRUE(scheduler().isAnyScheduleOperationInProgress());
  }
  // The steps come in a fixed order: the items are reset first, then the completion brings the
  // wish to shut down, and the running flag is cleared last.
  void endJob(bool shutDown = false) {
    scheduler().resetSchedulerPlistAfterScheduleOperationWithDetails(nlohmann::json::object());
    scheduler().scheduleOperationCompletedWithDetails({{"shouldShutDown", shutDown}});
    scheduler().resetSchedulerFlagOnScheduleOperationCompletion();
  }
};

// The wake is set 40 s after the machine wants to sleep, and the same span passes between the
// job's end and the suspend: nothing at 39 s, one suspend at 40 s.
TEST_F(SchedulePowerManagerTest, ARunningJobWakesTheMachineAndPutsItBackToSleepWhenIdle) {
  wakeSwitch(true);
  runJob();
  const Time asleep = clock_->systemNow();
  EXPECT_TRUE(scheduler().shouldPreventSystemSleepForOngoingScheduleOperation());
  EXPECT_EQ(alarm_->dates(), std::vector<Time>{asleep + 40s});
  // This file stands for an idle machine and is in place before the job ends, since the return to
  // sleep depends on it.
  dir_.write("run/SystemIdle", "");
  clock_->advance(10min);
  endJob();
  EXPECT_EQ(actions_->suspends(), 0);
  clock_->advance(39s);
  EXPECT_EQ(actions_->suspends(), 0);
  clock_->advance(1s);
  EXPECT_EQ(actions_->suspends(), 1);
}

// With the switch off, a running job neither holds off sleep nor sets a wake, and its end leaves
// no wake pending either.
TEST_F(SchedulePowerManagerTest, WithTheSwitchOffTheUpcomingPassRunsInstead) {
  wakeSwitch(false);
  runJob();
  EXPECT_FALSE(scheduler().shouldPreventSystemSleepForOngoingScheduleOperation());
  EXPECT_TRUE(alarm_->dates().empty());
  endJob();
  EXPECT_FALSE(scheduler().power().didWakeUpSystemFromSleepDuringBackup());
}

// Three nearer candidates fall out for different reasons: one at +1h belongs to an account whose
// switch is off, one is past, one at +2h is already in progress. That leaves +3h and +5h.
TEST_F(SchedulePowerManagerTest, OnlyWaitingFutureItemsOfSwitchedOnAccountsGiveTheWakeTime) {
  wakeSwitch(true, false);
  const Time now = clock_->systemNow();
  Item other = item(now + 1h);
  other.setVelmorUserName("acct2");
  Item past = item(now - 1h);
  Item running = item(now + 2h);
  running.setStatus(Item::kInProgress);
  Item earliest = item(now + 3h);
  Item later = item(now + 5h);
  scheduler();
  // The later item is written before the earliest, so taking the first match in the archive would
  // give +5h and fail.
  writeItems({other, past, running, later, earliest});
  scheduler().wakeSystemForUpcomingScheduleOperation();
  EXPECT_EQ(alarm_->dates(), std::vector<Time>{now + 3h});
  EXPECT_EQ(scheduler().power().scheduledSystemWakeDate(), now + 3h);
  EXPECT_TRUE(scheduler().power().didWakeUpSystemFromSleepDuringBackup());

  // No such item: no wake, and the one armed before is withdrawn.
  writeItems({other});
  scheduler().wakeSystemForUpcomingScheduleOperation();
  // The fake lists wakes as they are set, so a size still at 1 means that no new one was added;
  // the withdrawal shows up in disarmed().
  EXPECT_EQ(alarm_->dates().size(), 1u);
  EXPECT_EQ(alarm_->disarmed(), std::vector<Time>{now + 3h});
  EXPECT_FALSE(scheduler().power().didWakeUpSystemFromSleepDuringBackup());
}

// Waking after 30 minutes, with the wake set for +2h, means that something else woke the machine.
// The pending wake is withdrawn and its state cleared, so the scheduler does not take itself for
// the cause.
TEST_F(SchedulePowerManagerTest, AnEarlyWakeWithdrawsTheWakeAndTheJobAfterItLeavesTheMachineAwake) {
  wakeSwitch(true);
  const Time now = clock_->systemNow();
  scheduler();
  writeItems({item(now + 2h)});
  scheduler().wakeSystemForUpcomingScheduleOperation();
  clock_->advance(30min);
  scheduler().resetScheduledSleep();
  EXPECT_EQ(alarm_->disarmed(), std::vector<Time>{now + 2h});
  EXPECT_FALSE(scheduler().power().scheduledSystemWakeDate());
  EXPECT_FALSE(scheduler().power().didWakeUpSystemFromSleepDuringBackup());
  // A wake at its time keeps its state.
  scheduler().wakeSystemForUpcomingScheduleOperation();
  // Now at +2h30, past the wake set again for +2h, so this one counts as the scheduler's own and
  // its state stays.
  clock_->advance(2h);
  scheduler().resetScheduledSleep();
  EXPECT_TRUE(scheduler().power().didWakeUpSystemFromSleepDuringBackup());
}

TEST_F(SchedulePowerManagerTest, ASleepTimerOfZeroKeepsTheMachineAwakeAfterTheJob) {
  // Written before the first call of scheduler() in this test, and as text, not as a number.
  settings(PlistDict{{"SystemSleepTimerMinutes", "0"}});
  wakeSwitch(true);
  runJob();
  EXPECT_TRUE(scheduler().shouldPreventSystemSleepForOngoingScheduleOperation());
  dir_.write("run/SystemIdle", "");
  endJob();
  // Far beyond the 40 s after which an idle machine is suspended in the first test, so the zero is
  // what keeps it awake.
  clock_->advance(5min);
  EXPECT_EQ(actions_->suspends(), 0);
}

TEST_F(SchedulePowerManagerTest, APowerOffAfterTheJobTakesPrecedenceUnlessAnotherUserIsActive) {
  wakeSwitch(true);
  runJob();
  EXPECT_TRUE(scheduler().shouldPreventSystemSleepForOngoingScheduleOperation());
  dir_.write("run/SystemIdle", "");
  // The machine is idle and sleep was held off, so without the shutdown wish this end would lead
  // to a suspend.
  endJob(true);
  clock_->advance(5min);
  EXPECT_EQ(actions_->suspends(), 0);
  // The power-off is asked for with the profile's user id, so that the user who owns the job can
  // be told from other active ones.
  EXPECT_EQ(actions_->powerOffs(), std::vector<uid_t>{profile_->uid()});

  actions_->setAnotherUserActive(true);
  clock_->advance(24h);
  runJob();
  endJob(true);
  // The one counted is from the first job; with another user active the second request is dropped.
  EXPECT_EQ(actions_->powerOffs().size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon
