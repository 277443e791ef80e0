#include "daemon/console/ClockWait.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/Clock.h"

namespace {

using velmor::daemon::ClockWait;

// The wait ends when the clock reaches its end, or when the run stops; never on its own.
TEST(ClockWaitTest, EndsAtTheClocksDeadlineOrWhenTheRunStops) {
  auto clock = std::make_shared<platform::ManualClock>();
  const ClockWait waits(clock);
  std::atomic<bool> stop{false};

  auto timed = std::async(std::launch::async, [&] { return waits.waitFor(std::chrono::minutes(5), stop); });
  while (clock->pendingCount() == 0) std::this_thread::yield();
  clock->advance(std::chrono::minutes(4));
  EXPECT_EQ(timed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  clock->advance(std::chrono::minutes(1));
  EXPECT_TRUE(timed.get());

  auto stopped = std::async(std::launch::async, [&] { return waits.waitFor(std::chrono::hours(2), stop); });
  while (clock->pendingCount() == 0) std::this_thread::yield();
  stop = true;
  EXPECT_FALSE(stopped.get());
  // The abandoned wake-up is dropped, and a stopped run waits no more.
  EXPECT_EQ(clock->pendingCount(), 0u);
  EXPECT_FALSE(waits.waitFor(std::chrono::minutes(5), stop));
}

}  // namespace
