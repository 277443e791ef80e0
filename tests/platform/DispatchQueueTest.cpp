#include "platform/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/DispatchSemaphore.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(DispatchQueueTest, SerialQueueKeepsEachProducersOrderAndRunsOneBlockAtATime) {
  auto queue = DispatchQueue::serial("order");
  constexpr int kProducers = 8;
  constexpr int kBlocks = 500;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kBlocks; ++i) {
        queue->async([&, p, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);  // unsynchronised on purpose: the queue is the only guard
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  queue->sync([] {});

  EXPECT_FALSE(overlapped);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kBlocks));
    for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST(DispatchQueueTest, SyncRunsAfterEverythingQueuedBeforeIt) {
  auto queue = DispatchQueue::serial("sync-order");
  DispatchSemaphore gate;
  std::vector<int> order;
  queue->async([&] {
    gate.wait();
    order.push_back(1);
  });
  queue->async([&] { order.push_back(2); });
  std::thread opener([&] { gate.signal(); });
  queue->sync([&] { order.push_back(3); });
  opener.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueueTest, SyncOntoARunningQueueIsCaughtEvenThroughAChain) {
  auto a = DispatchQueue::serial("a");
  auto b = DispatchQueue::serial("b");

  bool direct = false;
  a->sync([&] {
    EXPECT_TRUE(a->isCurrent());
    try {
      a->sync([] {});
    } catch (const std::logic_error&) {
      direct = true;
    }
  });
  EXPECT_TRUE(direct);

  bool chain = false;
  a->sync([&] {
    b->sync([&] {
      EXPECT_TRUE(b->isCurrent());
      EXPECT_THROW(a->sync([] {}), std::logic_error);
      chain = true;
    });
  });
  EXPECT_TRUE(chain);

  // The same from an async block: the throw is inside the block, and both queues keep working.
  std::atomic<bool> caught{false};
  a->async([&] {
    b->sync([&] {
      try {
        a->sync([] {});
      } catch (const std::logic_error&) {
        caught = true;
      }
    });
  });
  a->sync([] {});
  b->sync([] {});
  EXPECT_TRUE(caught);
  EXPECT_FALSE(a->isCurrent());
}

TEST(DispatchQueueTest, SyncFromAnotherQueueWaitsForItsBlockAndRethrows) {
  auto worker = DispatchQueue::serial("worker");
  auto caller = DispatchQueue::serial("caller");
  int value = 0;
  caller->sync([&] { worker->sync([&] { value = 42; }); });
  EXPECT_EQ(value, 42);

  EXPECT_THROW(worker->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  // A throwing sync block leaves the queue usable.
  worker->sync([&] { value = 7; });
  EXPECT_EQ(value, 7);
}

TEST(DispatchQueueTest, AsyncExceptionIsCaughtAndLaterBlocksStillRun) {
  auto queue = DispatchQueue::serial("throws");
  bool ran = false;
  testing::internal::CaptureStderr();
  queue->async([] { throw std::runtime_error("bad block"); });
  queue->async([&] { ran = true; });
  queue->sync([] {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  EXPECT_NE(err.find("bad block"), std::string::npos) << err;
}

TEST(DispatchQueueTest, ContendedSyncCallersSeeTheirEarlierAsyncBlocksAndRunOneAtATime) {
  // Each thread queues an async block and then a sync block, over and over, all onto one queue: every sync
  // block must find the async block its thread sent just before already run, and no two blocks overlap.
  auto queue = DispatchQueue::serial("contended");
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<int> lastAsync(kThreads, -1);  // guarded by the queue alone
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> outOfOrder{0};
  int syncRuns = 0;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        queue->async([&, t, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          lastAsync[t] = i;
          inside.fetch_sub(1);
        });
        queue->sync([&, t, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (lastAsync[t] != i) outOfOrder.fetch_add(1);
          ++syncRuns;
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_FALSE(overlapped);
  EXPECT_EQ(outOfOrder.load(), 0);
  EXPECT_EQ(syncRuns, kThreads * kRounds);
}

TEST(DispatchQueueTest, ManySyncCallersAtOnceDoNotNeedFreePoolThreads) {
  // More callers than the pool has threads, all blocked in sync() onto one busy queue.
  auto target = DispatchQueue::serial("target");
  DispatchSemaphore gate;
  target->async([&] { gate.wait(); });
  constexpr int kCallers = 100;
  std::atomic<int> done{0};
  DispatchSemaphore allDone;
  for (int i = 0; i < kCallers; ++i) {
    DispatchQueue::global()->async([&] {
      target->sync([&] { done.fetch_add(1); });
      allDone.signal();
    });
  }
  gate.signal();
  for (int i = 0; i < kCallers; ++i) ASSERT_TRUE(allDone.wait(10s));
  EXPECT_EQ(done.load(), kCallers);
}
TEST(DispatchQueueTest, SyncThatTakesTheQueueFirstStillRunsTheAsyncBlocksSentBeforeIt) {
  // While one sync() block holds the queue, callers pile up: some before an async block is sent, many
  // after it. Whichever caller takes the queue next, every later one must find the async block run, and
  // once the queue is free again callers that keep it busy must not leave async blocks waiting.
  auto queue = DispatchQueue::serial("take-first");
  DispatchSemaphore entered, gate;
  std::thread holder([&] {
    queue->sync([&] {
      entered.signal();
      gate.wait();
    });
  });
  EXPECT_TRUE(entered.wait(10s));
  bool asyncRan = false;  // guarded by the queue alone
  int lateBeforeAsync = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { queue->sync([] {}); });
  queue->async([&] { asyncRan = true; });
  for (int i = 0; i < 12; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) queue->sync([&] { lateBeforeAsync += asyncRan ? 0 : 1; });
    });
  }
  gate.signal();

  // Async blocks sent while the callers above keep taking the queue still run.
  DispatchSemaphore ran;
  for (int i = 0; i < 100; ++i) queue->async([&] { ran.signal(); });
  int seen = 0;
  while (seen < 100 && ran.wait(10s)) ++seen;
  holder.join();
  for (auto& t : callers) t.join();
  EXPECT_EQ(seen, 100);
  EXPECT_TRUE(asyncRan);
  EXPECT_EQ(lateBeforeAsync, 0);
}


TEST(DispatchQueueTest, GlobalQueueRunsBlocksSideBySide) {
  // Two blocks that each wait for the other can only finish when they run at the same time.
  DispatchSemaphore first, second, finished;
  DispatchQueue::global()->async([&] {
    first.signal();
    if (second.wait(10s)) finished.signal();
  });
  DispatchQueue::global()->async([&] {
    second.signal();
    if (first.wait(10s)) finished.signal();
  });
  EXPECT_TRUE(finished.wait(10s));
  EXPECT_TRUE(finished.wait(10s));

  bool onGlobal = false;
  DispatchQueue::global()->sync([&] { onGlobal = DispatchQueue::global()->isCurrent(); });
  EXPECT_TRUE(onGlobal);
}

TEST(DispatchQueueTest, AsyncAfterRunsOnTheQueueOnceTheDelayHasPassed) {
  auto queue = DispatchQueue::serial("later");
  DispatchSemaphore ran;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point when;
  bool onQueue = false;
  queue->asyncAfter(20ms, [&] {
    when = std::chrono::steady_clock::now();
    onQueue = queue->isCurrent();
    ran.signal();
  });
  ASSERT_TRUE(ran.wait(10s));
  EXPECT_GE(when - start, 20ms);
  EXPECT_TRUE(onQueue);
}

}  // namespace
}  // namespace platform
