#include "platform/DispatchTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Clock.h"
#include "platform/DispatchSemaphore.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class DispatchTimerTest : public testing::Test {
 protected:
  // Moves the clock and waits until the handlers it caused have run.
  void advance(std::chrono::steady_clock::duration by) {
    clock->advance(by);
    queue->sync([] {});
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("timer");
  std::atomic<int> ticks{0};
};

TEST(ManualClockTest, FiresWakeUpsInDeadlineOrderEachAtItsOwnTime) {
  ManualClock clock;
  const auto start = clock.now();
  const auto wallStart = clock.systemNow();
  std::vector<std::pair<int, std::chrono::steady_clock::duration>> fired;
  clock.callAt(start + 3s, [&] { fired.emplace_back(3, clock.now() - start); });
  clock.callAt(start + 1s, [&] { fired.emplace_back(1, clock.now() - start); });
  const auto dropped = clock.callAt(start + 2s, [&] { fired.emplace_back(2, clock.now() - start); });
  clock.cancel(dropped);

  clock.advance(5s);
  EXPECT_EQ(fired, (std::vector<std::pair<int, std::chrono::steady_clock::duration>>{{1, 1s}, {3, 3s}}));
  EXPECT_EQ(clock.now() - start, 5s);
  EXPECT_EQ(clock.systemNow() - wallStart, 5s);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(DispatchTimerTest, RepeatingTimerTicksOncePerIntervalOnItsQueue) {
  DispatchTimer timer(queue, clock);
  std::atomic<bool> onQueue{true};
  timer.setEventHandler([&] {
    if (!queue->isCurrent()) onQueue = false;
    ++ticks;
  });
  timer.setTimer(10s, 10s);
  advance(9s);
  timer.resume();  // a new timer is suspended until resumed
  advance(0s);
  EXPECT_EQ(ticks, 0);
  for (int i = 1; i <= 5; ++i) {
    advance(i == 1 ? 1s : 10s);
    EXPECT_EQ(ticks, i);
  }
  advance(9s);
  EXPECT_EQ(ticks, 5);
  EXPECT_TRUE(onQueue);
}

TEST_F(DispatchTimerTest, OneShotTimerFiresOnce) {
  DispatchTimer timer(queue, clock);
  timer.setEventHandler([&] { ++ticks; });
  timer.setTimer(5s);
  timer.resume();
  advance(5s);
  advance(100s);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(DispatchTimerTest, NewIntervalReplacesTheOldSchedule) {
  DispatchTimer timer(queue, clock);
  timer.setEventHandler([&] { ++ticks; });
  timer.setTimer(10s, 10s);
  timer.resume();
  advance(10s);
  EXPECT_EQ(ticks, 1);

  timer.setTimer(2s, 2s);
  for (int i = 1; i <= 5; ++i) {
    advance(2s);
    EXPECT_EQ(ticks, 1 + i);
  }
  EXPECT_EQ(clock->pendingCount(), 1u);  // the 10 s schedule is gone
}

TEST_F(DispatchTimerTest, SuspendHoldsTicksAndResumeDeliversTheOneThatFellDue) {
  DispatchTimer timer(queue, clock);
  timer.setEventHandler([&] { ++ticks; });
  timer.setTimer(10s, 10s);
  timer.resume();
  advance(10s);
  timer.suspend();
  advance(35s);
  EXPECT_EQ(ticks, 1);
  timer.resume();
  advance(0s);
  EXPECT_EQ(ticks, 2);
  // Back on the original grid: the next tick is at 50 s.
  advance(4s);
  EXPECT_EQ(ticks, 2);
  advance(1s);
  EXPECT_EQ(ticks, 3);
}

TEST_F(DispatchTimerTest, CancelStopsTicksIncludingOneAlreadyPosted) {
  auto timer = std::make_unique<DispatchTimer>(queue, clock);
  timer->setEventHandler([&] { ++ticks; });
  timer->setTimer(1s, 1s);
  timer->resume();

  DispatchSemaphore gate;
  queue->async([&] { gate.wait(); });  // keep the queue busy so the tick waits behind this block
  clock->advance(1s);
  timer->cancel();
  gate.signal();
  advance(10s);
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(timer->isCancelled());

  // Destroying a running timer stops it the same way.
  auto other = std::make_unique<DispatchTimer>(queue, clock);
  other->setEventHandler([&] { ++ticks; });
  other->setTimer(1s, 1s);
  other->resume();
  other.reset();
  advance(10s);
  EXPECT_EQ(ticks, 0);
}

TEST_F(DispatchTimerTest, TicksWhileTheQueueIsBusyAreMergedIntoOneHandlerCall) {
  DispatchTimer timer(queue, clock);
  timer.setEventHandler([&] { ++ticks; });
  timer.setTimer(1s, 1s);
  timer.resume();
  DispatchSemaphore gate;
  queue->async([&] { gate.wait(); });
  clock->advance(5s);
  gate.signal();
  queue->sync([] {});
  EXPECT_EQ(ticks, 1);
  advance(1s);
  EXPECT_EQ(ticks, 2);
}

TEST(DispatchTimerRealClockTest, FiresOnTheRealClock) {
  auto queue = DispatchQueue::serial("real-timer");
  DispatchSemaphore fired;
  DispatchTimer timer(queue);
  timer.setEventHandler([&] { fired.signal(); });
  timer.setTimer(1ms, 1ms);
  timer.resume();
  EXPECT_TRUE(fired.wait(10s));
  EXPECT_TRUE(fired.wait(10s));
  timer.cancel();
}

}  // namespace
}  // namespace platform
