#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/DispatchSemaphore.h"
#include "platform/OperationQueue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(OperationQueueTest, WidthOneRunsOperationsInTheOrderAdded) {
  OperationQueue queue("serial");
  queue.setMaxConcurrentOperationCount(1);
  std::vector<int> order;  // guarded by the queue's width of one
  for (int i = 0; i < 200; ++i) queue.addOperationWithBlock([&order, i] { order.push_back(i); });
  queue.waitUntilAllOperationsAreFinished();
  ASSERT_EQ(order.size(), 200u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, NeverRunsMoreThanTheWidthAtOnceButFillsIt) {
  OperationQueue queue("wide");
  queue.setMaxConcurrentOperationCount(3);
  std::atomic<int> inside{0}, most{0};
  DispatchSemaphore entered, gate;
  for (int i = 0; i < 12; ++i) {
    queue.addOperationWithBlock([&] {
      const int now = inside.fetch_add(1) + 1;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      entered.signal();
      gate.wait();
      inside.fetch_sub(1);
    });
  }
  // Three start and hold their places; a fourth must not get in while they do.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(entered.wait(10s));
  EXPECT_FALSE(entered.wait(20ms));
  for (int i = 0; i < 12; ++i) gate.signal();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(most.load(), 3);
}

TEST(OperationQueueTest, CancelAllRetiresWaitingOperationsAndFlagsTheRunningOne) {
  OperationQueue queue("cancel");
  queue.setMaxConcurrentOperationCount(1);
  DispatchSemaphore started, gate;
  std::atomic<bool> sawCancel{false};
  std::shared_ptr<Operation> running;
  running = queue.addOperationWithBlock([&] {
    started.signal();
    gate.wait();
    sawCancel = running->isCancelled();
  });
  std::atomic<int> pendingRan{0};
  std::vector<std::shared_ptr<Operation>> pending;
  for (int i = 0; i < 5; ++i) pending.push_back(queue.addOperationWithBlock([&] { ++pendingRan; }));

  ASSERT_TRUE(started.wait(10s));
  EXPECT_TRUE(running->isExecuting());
  queue.cancelAllOperations();
  gate.signal();
  queue.waitUntilAllOperationsAreFinished();

  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(pendingRan, 0);
  for (const auto& op : pending) {
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
  }
  EXPECT_TRUE(running->isFinished());
  EXPECT_FALSE(running->isExecuting());

  // The queue still takes work after a cancel.
  auto later = queue.addOperationWithBlock([] {});
  later->waitUntilFinished();
  EXPECT_FALSE(later->isCancelled());
}

TEST(OperationQueueTest, CompletionActionRunsOnceAfterRunningAndAfterARetirementWithoutRunning) {
  OperationQueue queue("completion");
  queue.setMaxConcurrentOperationCount(1);
  DispatchSemaphore started, gate, ranDone, retiredDone;
  std::atomic<int> ranCompletions{0}, retiredCompletions{0};
  std::atomic<bool> finishedWhenCompleted{false};
  std::shared_ptr<Operation> running = std::make_shared<Operation>([&] {
    started.signal();
    gate.wait();
  });
  running->setCompletionBlock([&] {
    finishedWhenCompleted = running->isFinished();
    ++ranCompletions;
    ranDone.signal();
  });
  auto retired = std::make_shared<Operation>([] { FAIL() << "a cancelled operation ran"; });
  retired->setCompletionBlock([&] {
    ++retiredCompletions;
    retiredDone.signal();
  });
  queue.addOperation(running);
  queue.addOperation(retired);
  ASSERT_TRUE(started.wait(10s));
  retired->cancel();
  gate.signal();
  ASSERT_TRUE(ranDone.wait(10s));
  ASSERT_TRUE(retiredDone.wait(10s));
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ranCompletions, 1);
  EXPECT_EQ(retiredCompletions, 1);
  EXPECT_TRUE(finishedWhenCompleted);

  // Set after the end, the action runs at once.
  bool late = false;
  running->setCompletionBlock([&] { late = true; });
  EXPECT_TRUE(late);
  EXPECT_EQ(ranCompletions, 1);
}

TEST(OperationQueueTest, DependencyOnAnotherQueueHoldsTheOperationBack) {
  OperationQueue first("first"), second("second");
  DispatchSemaphore gate;
  std::mutex mutex;
  std::vector<std::string> order;
  auto unpack = std::make_shared<Operation>([&] {
    std::lock_guard lock(mutex);
    order.push_back("unpack");
  });
  auto fetch = std::make_shared<Operation>([&] {
    gate.wait();
    std::lock_guard lock(mutex);
    order.push_back("fetch");
  });
  unpack->addDependency(fetch);
  second.addOperation(unpack);
  first.addOperation(fetch);
  EXPECT_FALSE(unpack->isReady());
  gate.signal();
  second.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<std::string>{"fetch", "unpack"}));
}

TEST(OperationQueueTest, MisuseIsRefusedClearly) {
  OperationQueue queue("misuse");
  auto op = queue.addOperationWithBlock([] {});
  EXPECT_THROW(queue.addOperation(op), std::invalid_argument);

  std::atomic<bool> refused{false};
  queue.addOperationWithBlock([&] {
    try {
      queue.waitUntilAllOperationsAreFinished();
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(refused);
}

TEST(OperationQueueTest, SubclassMainSeesItsOwnCancelFlag) {
  struct Countdown : Operation {
    std::atomic<int> steps{0};
    DispatchSemaphore started;
    void main() override {
      started.signal();
      while (!isCancelled()) ++steps;
    }
  };
  OperationQueue queue("subclass");
  auto op = std::make_shared<Countdown>();
  queue.addOperation(op);
  ASSERT_TRUE(op->started.wait(10s));
  op->cancel();
  op->waitUntilFinished();
  EXPECT_TRUE(op->isFinished());
}

}  // namespace
}  // namespace platform
