// The daemon relays the machine's will-sleep and did-wake through the coordinator to the scheduler: before
// a sleep the scheduler arms a wake for the next job of an account that asked for wakes, and an early wake
// withdraws it.
#include <gtest/gtest.h>

#include "common/foundation/ScheduleArchive.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/scheduler/VelmorSchedulerController.h"
#include "platform/RunLoop.h"
#include "tests/support/CoordinatorTestRig.h"
#include "tests/support/FakePowerMonitor.h"
#include "tests/support/FakeRegistryEnvironment.h"
#include "tests/support/FakeWakeAlarm.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

TEST(SleepWakeRelayTest, WillSleepArmsTheNextJobsWakeAndAnEarlyWakeWithdrawsIt) {
  testsupport::CoordinatorTestRig rig;
  platform::RunLoop loop;
  UserDS registry{testsupport::fakeRegistryEnvironment()};
  VelmorDaemonController controller{loop, registry, &rig.coordinator()};
  rig.coordinator().setDaemonController(&controller);
  rig.setUserDefaults(rig.profile(), "acct", platform::PlistDict{{"SleepWakeupModeKey", true}});

  auto clock = std::make_shared<platform::ManualClock>();
  auto alarm = std::make_shared<testsupport::FakeWakeAlarm>();
  VelmorSchedulerController::Options options;
  options.clock = clock;
  options.wakeAlarm = alarm;
  auto scheduler = std::make_unique<VelmorSchedulerController>(options);
  testsupport::TempDir dir;
  scheduler->context().setSchedulerPlistPath(dir.file("Schedules.plist"));
  VelmorScheduleItem item(clock->systemNow() + 2h);
  item.setVelmorUserName("acct");
  item.setProfileName(rig.profile());
  ASSERT_TRUE(ScheduleArchive::write(dir.file("Schedules.plist"), {ScheduleArchive::Entry::of(item)}));
  controller.installScheduler(std::move(scheduler));

  auto monitor = std::make_shared<testsupport::FakePowerMonitor>();
  controller.startSleepWakeObservers(monitor);
  monitor->willSleep();
  EXPECT_EQ(alarm->dates(), std::vector<std::chrono::system_clock::time_point>{item.scheduleTime()});
  clock->advance(10min);
  monitor->didWake();
  EXPECT_EQ(alarm->disarmed(), std::vector<std::chrono::system_clock::time_point>{item.scheduleTime()});
  rig.coordinator().setDaemonController(nullptr);
}

}  // namespace
}  // namespace velmor::daemon
