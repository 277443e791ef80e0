// The machine going to sleep while operations run: the scheduler's own wake first, then a wake 40 seconds
// ahead for a running backup whose account asked for it, else the scheduler's wake for its next job; and the
// scheduler told when the machine woke.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/CoordinatorTestRig.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using testsupport::CoordinatorTestRig;
using Event = VelmorCoreOperationsCoordinator::SystemPowerEvent;

// A running backup with the wake setting on would otherwise earn a wake. The exact call list shows
// that the scheduler's yes ends the handling before that backup or the next job is looked at.
TEST(CoordinatorSleepTest, WhenTheSchedulerKeepsTheMachineNothingElseIsAsked) {
  CoordinatorTestRig rig;
  ASSERT_TRUE(rig.start(rig.request(0, 0)));
  rig.setUserDefaults(rig.profile(), "acct", {{"SleepWakeupModeKey", true}});
  rig.host().setSchedulerPreventsSleep(true);
  rig.coordinator().manageSystemSleepForCoreOperationsForNotification(Event::WillSleep);
  EXPECT_EQ(rig.host().calls(), std::vector<std::string>{"schedulerPreventsSleep"});
  EXPECT_TRUE(rig.alarm().dates().empty());
}

TEST(CoordinatorSleepTest, ARunningBackupWhoseAccountAskedForWakeGetsAWakeFortySecondsAhead) {
  // The alarm's answer changes only the digit at the end of the trace line. A refused wake, traced
  // as 0, does not fall back to the scheduler's wake.
  for (const bool armed : {true, false}) {
    SCOPED_TRACE(armed);
    CoordinatorTestRig rig;
    rig.alarm().setAnswer(armed);
    // Two backups run and only the second one's account wants the wake, so the search may not stop
    // at the first backup it finds with the setting off.
    ASSERT_TRUE(rig.start(rig.request(0, 0, 0, "acct2")));
    ASSERT_TRUE(rig.start(rig.request(1, 8)));
    // One account has the setting off, the other on.
    rig.setUserDefaults(rig.profile(), "acct2", {{"SleepWakeupModeKey", false}});
    rig.setUserDefaults(rig.profile(), "acct", {{"SleepWakeupModeKey", true}});
    // Moves the clock away from the time the backups started. A wake counted from the start would
    // come out 123 seconds too early and fail the comparison.
    rig.clock().advance(123s);
    rig.coordinator().manageSystemSleepForCoreOperationsForNotification(Event::WillSleep);
    EXPECT_EQ(rig.alarm().dates(),
              std::vector<std::chrono::system_clock::time_point>{rig.clock().systemNow() + 40s});
    EXPECT_EQ(rig.host().count("wakeForSchedule"), 0u);
    EXPECT_TRUE(rig.trace().has(armed ? "Waking system due to ongoing interactive backup operation 1"
                                      : "Waking system due to ongoing interactive backup operation 0"))
        << rig.trace().text();
  }
}

TEST(CoordinatorSleepTest, OtherwiseTheSchedulerWakesTheMachineForItsNextJob) {
  const struct {
    const char* what;
    bool backupRuns;
    std::optional<platform::PlistDict> settings;  // the account's settings on the profile
  } cases[] = {
      {"no operation", false, platform::PlistDict{{"SleepWakeupModeKey", true}}},
      {"a backup without the setting", true, platform::PlistDict{}},
      {"a backup with the setting off", true, platform::PlistDict{{"SleepWakeupModeKey", false}}},
      {"a backup without a preferences file", true, std::nullopt},
  };
  // In the first case the setting is on but only a restore runs, so the setting alone is not
  // enough. In the other three a backup runs but the setting is absent, false or has no file to be
  // read from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CoordinatorTestRig rig;
    if (c.backupRuns) {
      ASSERT_TRUE(rig.start(rig.request(0, 0)));
    }
    // A restore never asks for a wake.
    ASSERT_TRUE(rig.start(rig.request(2, 2)));
    // With nullopt nothing is written, which leaves the profile without a preferences file; an
    // empty dictionary writes one that lacks the key.
    if (c.settings) rig.setUserDefaults(rig.profile(), "acct", *c.settings);
    rig.coordinator().manageSystemSleepForCoreOperationsForNotification(Event::WillSleep);
    // The order matters: the scheduler is first asked whether it keeps the machine, and only then
    // told to arrange the wake for its next job.
    EXPECT_EQ(rig.host().calls(), (std::vector<std::string>{"schedulerPreventsSleep", "wakeForSchedule"}));
    EXPECT_TRUE(rig.alarm().dates().empty());
  }
}

TEST(CoordinatorSleepTest, WakingUpResetsTheScheduledSleep) {
  CoordinatorTestRig rig;
  // No operation runs here, so the reset on waking does not depend on one.
  rig.coordinator().manageSystemSleepForCoreOperationsForNotification(Event::DidWake);
  EXPECT_EQ(rig.host().calls(), std::vector<std::string>{"resetScheduledSleep"});
}

TEST(CoordinatorSleepTest, AWakeAtADateGoesToTheAlarm) {
  CoordinatorTestRig rig;
  const auto date = rig.clock().systemNow() + 1h;
  EXPECT_TRUE(rig.coordinator().didWakeSystemOnDate(date));
  rig.alarm().setAnswer(false);
  EXPECT_FALSE(rig.coordinator().didWakeSystemOnDate(date));
  // Both dates are recorded, so the refused request did reach the alarm and the false came from
  // its answer.
  EXPECT_EQ(rig.alarm().dates().size(), 2u);
}

}  // namespace
}  // namespace velmor::daemon
