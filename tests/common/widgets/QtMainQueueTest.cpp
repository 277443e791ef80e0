/*
 * Posts blocks to platform::DispatchQueue::main() and checks that they run on the thread spinning
 * the Qt loop while a QtMainQueueBinding is alive. The test thread is itself the GUI thread, so
 * the tests pump events through spinUntil to let posted blocks run.
 */
#include "common/widgets/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.h"

namespace {

// Runs the Qt loop until the condition holds or a generous deadline passes.
template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

TEST(QtMainQueue, BlocksFromOtherThreadsRunOnTheGuiThreadInOrder) {
  velmor::QtMainQueueBinding binding;
  std::vector<int> order;
  std::atomic<bool> wrongThread{false};
  QThread* gui = QThread::currentThread();
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i)
      platform::DispatchQueue::main()->async([&, i] {
        if (QThread::currentThread() != gui) wrongThread = true;
        order.push_back(i);
      });
  });
  // The vector needs no lock: the worker only posts, and the blocks that append to it are expected
  // on this thread, inside spinUntil.
  poster.join();
  ASSERT_TRUE(spinUntil([&] { return order.size() == 50; }));
  EXPECT_FALSE(wrongThread);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(QtMainQueue, SyncFromAWorkerWaitsForTheGuiThread) {
  velmor::QtMainQueueBinding binding;
  std::atomic<bool> answered{false};
  bool ranOnGui = false;
  QThread* gui = QThread::currentThread();
  std::thread worker([&] {
    platform::DispatchQueue::main()->sync([&] { ranOnGui = QThread::currentThread() == gui; });
    answered = true;
  });
  ASSERT_TRUE(spinUntil([&] { return answered.load(); }));
  // Joining before the spin would deadlock, because sync holds the worker until this thread
  // processes events.
  worker.join();
  EXPECT_TRUE(ranOnGui);
}

TEST(QtMainQueue, BlocksPostedWhileUnboundRunOnceBoundAgain) {
  bool ran = false;
  {
    velmor::QtMainQueueBinding binding;
  }
  // The inner scope has already destroyed its binding, so this block must be kept until the next
  // one exists.
  platform::DispatchQueue::main()->async([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  velmor::QtMainQueueBinding binding;
  EXPECT_TRUE(spinUntil([&] { return ran; }));
}

}  // namespace
