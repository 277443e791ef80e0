// The system wake alarm: armed for a coming date, spent once its date has passed, and never armed by a date
// that would disarm the timer instead.
#include <gtest/gtest.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/UniqueFd.h"
#include "platform/WakeAlarm.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Whether this process may create alarm timers (root, on a kernel that has them).
bool alarmTimersAvailable() {
  UniqueFd probe(::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC));
  return probe.valid();
}

TEST(SystemWakeAlarmTest, KeepsAComingAlarmAndDropsOneWhoseDateHasPassed) {
  if (!alarmTimersAvailable()) GTEST_SKIP() << "alarm timers need root and a kernel that has them";
  SystemWakeAlarm alarm;
  const auto now = std::chrono::system_clock::now();
  ASSERT_TRUE(alarm.wakeSystemAt(now + 1h));
  ASSERT_TRUE(alarm.wakeSystemAt(now - 1s));
  // The past date fires at once; only the coming one stays armed.
  for (int i = 0; i < 200 && alarm.pendingCount() != 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(alarm.pendingCount(), 1u);
}

TEST(SystemWakeAlarmTest, TheEpochAndEarlierAreNoWake) {
  SystemWakeAlarm alarm;
  EXPECT_FALSE(alarm.wakeSystemAt(std::chrono::system_clock::time_point{}));
  EXPECT_FALSE(alarm.wakeSystemAt(std::chrono::system_clock::time_point{} - 10s));
  EXPECT_EQ(alarm.pendingCount(), 0u);
}

TEST(SystemWakeAlarmTest, WithoutTheRightToWakeNothingIsArmed) {
  if (alarmTimersAvailable()) GTEST_SKIP() << "this process may create alarm timers";
  SystemWakeAlarm alarm;
  EXPECT_FALSE(alarm.wakeSystemAt(std::chrono::system_clock::now() + 1h));
  EXPECT_EQ(alarm.pendingCount(), 0u);
}

}  // namespace
}  // namespace platform
