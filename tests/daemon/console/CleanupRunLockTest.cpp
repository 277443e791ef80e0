/*
 * Exercises the lock that keeps cleanup runs apart: a guard from acquire or tryAcquire holds it
 * under the run's name, and the end of the guard gives it back.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "daemon/console/CleanupRunLock.h"

namespace {

using velmor::daemon::CleanupRunLock;

TEST(CleanupRunLock, OneRunAtATimeAndEveryWayOutReleasesIt) {
  {
    auto guard = CleanupRunLock::acquire("Automatic Sync");
    EXPECT_TRUE(CleanupRunLock::isCleanupRunning());
    EXPECT_EQ(CleanupRunLock::holder(), "Automatic Sync");
    EXPECT_FALSE(CleanupRunLock::tryAcquire("Unlimited Cleanup"));
  }
  EXPECT_FALSE(CleanupRunLock::isCleanupRunning());
  // A run that throws gives the lock back as well.
  try {
    auto guard = CleanupRunLock::tryAcquire("Unlimited Cleanup");
    ASSERT_TRUE(guard);
    throw std::runtime_error("run died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(CleanupRunLock::isCleanupRunning());
  EXPECT_TRUE(CleanupRunLock::tryAcquire("again"));
}

TEST(CleanupRunLock, AWaitingRunStartsOnlyOnceTheHolderEnds) {
  // Kept in an optional so that reset can release the lock in the middle of the test.
  std::optional<CleanupRunLock::Guard> first = CleanupRunLock::acquire("periodic");
  auto waiting = std::async(std::launch::async, [] {
    auto guard = CleanupRunLock::acquire("Automatic Sync");
    // The holder is read while guard is still alive. The guard is gone before the future becomes
    // ready, so the lock is already free when get returns.
    return CleanupRunLock::holder();
  });
  // The waiting run cannot have taken the lock while the first holds it.
  EXPECT_EQ(CleanupRunLock::holder(), "periodic");
  first.reset();
  EXPECT_EQ(waiting.get(), "Automatic Sync");
  EXPECT_FALSE(CleanupRunLock::isCleanupRunning());
}

}  // namespace
