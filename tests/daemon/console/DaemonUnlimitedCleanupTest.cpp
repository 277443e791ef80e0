#include "daemon/console/DaemonUnlimitedCleanup.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>

namespace {

using velmor::daemon::DaemonUnlimitedCleanup;

// Runs go on the object's own thread, one at a time; the object does not go before its run has ended.
TEST(DaemonUnlimitedCleanupTest, RunsOneAtATimeOnAThreadItOwns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ended{0};
  auto cleanup = std::make_unique<DaemonUnlimitedCleanup>(nullptr, nullptr);

  ASSERT_TRUE(cleanup->startRun([&] {
    started.set_value();
    released.wait();
    ++ended;
  }));
  started.get_future().wait();
  EXPECT_FALSE(cleanup->startRun([&] { ++ended; }));
  release.set_value();
  // The destructor waits for the run that is going.
  cleanup.reset();
  EXPECT_EQ(ended, 1);

  // A run that throws ends there, and the next one starts.
  DaemonUnlimitedCleanup again(nullptr, nullptr);
  std::promise<void> threw;
  ASSERT_TRUE(again.startRun([&] {
    threw.set_value();
    throw std::runtime_error("lost");
  }));
  threw.get_future().wait();
  std::promise<void> second;
  // The flag comes down just after the throw; a tick meanwhile starts nothing, so ask until one starts.
  while (!again.startRun([&] { second.set_value(); })) std::this_thread::yield();
  second.get_future().wait();
}

}  // namespace
