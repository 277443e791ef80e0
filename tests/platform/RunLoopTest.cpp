#include "platform/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Timer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A loop running on a thread of its own for the length of a test.
class LoopThread {
 public:
  explicit LoopThread(bool bindMain = false) {
    thread_ = std::thread([this, bindMain] {
      if (bindMain) loop.bindMainQueue();
      started_.signal();
      loop.run();
    });
    started_.wait();
  }
  ~LoopThread() {
    loop.stop();
    thread_.join();
  }
  // Waits until everything posted before has run.
  void drain() {
    DispatchSemaphore done;
    loop.perform([&] { done.signal(); });
    ASSERT_TRUE(done.wait(10s));
  }
  std::thread::id id() const { return thread_.get_id(); }

  RunLoop loop;

 private:
  DispatchSemaphore started_;
  std::thread thread_;
};

TEST(RunLoopTest, RunsPerformedBlocksInOrderOnItsThreadUntilStopped) {
  RunLoop loop;
  std::vector<int> order;
  RunLoop* current = nullptr;
  testing::internal::CaptureStderr();
  loop.perform([&] { order.push_back(1); });
  loop.perform([] { throw std::runtime_error("loop block"); });
  loop.perform([&] {
    order.push_back(2);
    current = RunLoop::current();
    loop.stop();
  });
  loop.perform([&] { order.push_back(3); });  // after the stop: waits for the next run
  loop.run();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("loop block"), std::string::npos);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(current, &loop);
  EXPECT_EQ(RunLoop::current(), nullptr);

  loop.perform([&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopTest, StopBeforeRunIsNotLost) {
  RunLoop loop;
  loop.stop();
  loop.run();  // returns at once instead of serving for ever
  SUCCEED();
}

TEST(RunLoopTest, MainQueueRunsOnTheBoundLoop) {
  // Blocks sent before any loop is bound wait for it, in order.
  std::vector<int> order;
  DispatchQueue::main()->async([&] { order.push_back(1); });
  RunLoop::performOnMain([&] { order.push_back(2); });
  {
    LoopThread main(true);
    std::thread::id ranOn;
    bool isCurrent = false;
    DispatchQueue::main()->sync([&] {
      ranOn = std::this_thread::get_id();
      isCurrent = DispatchQueue::main()->isCurrent();
      order.push_back(3);
    });
    EXPECT_EQ(ranOn, main.id());
    EXPECT_TRUE(isCurrent);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(DispatchQueue::main()->isCurrent());

    // sync onto main from the main thread, directly or through another queue, is caught.
    auto other = DispatchQueue::serial("other");
    std::atomic<int> caught{0};
    main.loop.perform([&] {
      try {
        DispatchQueue::main()->sync([] {});
      } catch (const std::logic_error&) {
        ++caught;
      }
      other->sync([&] {
        try {
          DispatchQueue::main()->sync([] {});
        } catch (const std::logic_error&) {
          ++caught;
        }
      });
    });
    main.drain();
    EXPECT_EQ(caught, 2);
  }
  // The loop is gone: the main queue holds blocks again instead of posting to a dead loop.
  bool ran = false;
  DispatchQueue::main()->async([&] { ran = true; });
  LoopThread next(true);
  next.drain();
  EXPECT_TRUE(ran);
}

TEST(TimerTest, RepeatingTimerFiresOnTheLoopEachIntervalUntilInvalidated) {
  auto clock = std::make_shared<ManualClock>();
  LoopThread thread;
  std::atomic<int> fired{0};
  std::atomic<bool> onLoop{true};
  Timer timer(
      thread.loop, 30s, true,
      [&] {
        if (RunLoop::current() != &thread.loop) onLoop = false;
        ++fired;
      },
      clock);
  for (int i = 1; i <= 3; ++i) {
    clock->advance(30s);
    thread.drain();
    EXPECT_EQ(fired, i);
  }
  EXPECT_TRUE(onLoop);
  EXPECT_TRUE(timer.isValid());
  timer.invalidate();
  clock->advance(300s);
  thread.drain();
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer.isValid());
}

TEST(TimerTest, OneShotTimerFiresOnceAndBecomesInvalid) {
  auto clock = std::make_shared<ManualClock>();
  LoopThread thread;
  std::atomic<int> fired{0};
  Timer timer(thread.loop, 5s, false, [&] { ++fired; }, clock);
  clock->advance(4s);
  thread.drain();
  EXPECT_EQ(fired, 0);
  clock->advance(60s);
  thread.drain();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.isValid());
}

}  // namespace
}  // namespace platform
