// logind's will-sleep and did-wake reach the observers, with the sleep-delay lock held between them: a
// stand-in of logind on a private bus takes the lock requests and sends "PrepareForSleep".
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PowerMonitor.h"
#include "tests/support/LogindStandIn.h"

namespace power_monitor_test {

using testsupport::LogindStandIn;
using testsupport::PrivateBus;

// Waits for a condition, giving up after a few seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(PowerMonitorTest, WillSleepAndDidWakeReachTheObserversWithTheDelayLockHeldBetween) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  LogindStandIn logind(bus.address());
  ASSERT_TRUE(logind.ready());

  platform::LogindPowerMonitor monitor(bus.address());
  std::mutex mutex;
  std::vector<std::string> seen;
  bool lockHeldAtWillSleep = false;
  monitor.addWillSleepObserver([&] {
    std::lock_guard lock(mutex);
    seen.push_back("will-sleep");
    lockHeldAtWillSleep = !logind.lastLockReleased();
  });
  const auto wakeId = monitor.addDidWakeObserver([&] {
    std::lock_guard lock(mutex);
    seen.push_back("did-wake");
  });
  monitor.start();
  ASSERT_TRUE(eventually([&] { return monitor.listening() && logind.inhibits() == 1; }));

  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return logind.lastLockReleased(); }));
  logind.prepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return logind.inhibits() == 2; }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return seen.size() == 2;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"will-sleep", "did-wake"}));
    EXPECT_TRUE(lockHeldAtWillSleep);
  }
  EXPECT_FALSE(logind.lastLockReleased());

  // A removed observer hears nothing more.
  monitor.removeObserver(wakeId);
  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return logind.lastLockReleased(); }));
  logind.prepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return logind.inhibits() == 3; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"will-sleep", "did-wake", "will-sleep"}));
}

// A will-sleep observer that never returns does not hold the machine awake: the lock goes after the
// bounded wait while the observer still hangs.
TEST(PowerMonitorTest, AHangingObserverLetsTheLockGoAfterTheBoundedWait) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  LogindStandIn logind(bus.address());
  ASSERT_TRUE(logind.ready());
  // Shared with the observer, which may still be returning when the test ends.
  struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool letGo = false;
  };
  const auto hang = std::make_shared<Hang>();
  platform::LogindPowerMonitor monitor(bus.address());
  monitor.addWillSleepObserver([hang] {
    std::unique_lock lock(hang->mutex);
    hang->entered = true;
    hang->changed.wait(lock, [&] { return hang->letGo; });
  });
  monitor.start();
  ASSERT_TRUE(eventually([&] { return monitor.listening() && logind.inhibits() == 1; }));

  logind.prepareForSleep(true);
  bool releasedWhileHanging = false;
  for (int i = 0; i < 1000 && !releasedWhileHanging; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(hang->mutex);
    releasedWhileHanging = hang->entered && logind.lastLockReleased();
  }
  EXPECT_TRUE(releasedWhileHanging);
  {
    std::lock_guard lock(hang->mutex);
    hang->letGo = true;
  }
  hang->changed.notify_all();
  // After the wake a new lock is taken.
  logind.prepareForSleep(false);
  EXPECT_TRUE(eventually([&] { return logind.inhibits() == 2 && !logind.lastLockReleased(); }));
}

// With a poster the observers run where it puts them (the daemon's main loop), and the lock is held until
// they have returned there.
TEST(PowerMonitorTest, PostedObserversRunOnTheLoopWithTheLockHeld) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  LogindStandIn logind(bus.address());
  ASSERT_TRUE(logind.ready());
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  platform::LogindPowerMonitor monitor(bus.address());
  monitor.setObserverPoster([&](std::function<void()> work) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(work));
  });
  std::atomic<int> willSleep{0};
  monitor.addWillSleepObserver([&] { ++willSleep; });
  monitor.start();
  ASSERT_TRUE(eventually([&] { return monitor.listening() && logind.inhibits() == 1; }));

  logind.prepareForSleep(true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !posted.empty();
  }));
  // Nothing has run the posted batch yet: the observer has not run and the lock is still held.
  EXPECT_EQ(willSleep.load(), 0);
  EXPECT_FALSE(logind.lastLockReleased());
  std::function<void()> batch;
  {
    std::lock_guard lock(mutex);
    batch = posted.front();
  }
  batch();
  EXPECT_EQ(willSleep.load(), 1);
  EXPECT_TRUE(eventually([&] { return logind.lastLockReleased(); }));
}

// A monitor that watches the power-off holds a shutdown delay lock, runs its power-off observers when logind
// announces the shutdown and only then lets the lock go; a called-off shutdown takes a new lock. Sleep is
// neither watched nor held.
TEST(PowerMonitorTest, APowerOffReachesItsObserversWithTheShutdownLockHeld) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  LogindStandIn logind(bus.address());
  ASSERT_TRUE(logind.ready());

  platform::LogindPowerMonitor monitor(bus.address(), platform::LogindPowerMonitor::kShutdown);
  std::atomic<int> powerOffs{0};
  std::atomic<int> sleeps{0};
  std::atomic<bool> lockHeld{false};
  monitor.addWillPowerOffObserver([&] {
    lockHeld = !logind.lastLockReleased("shutdown");
    ++powerOffs;
  });
  monitor.addWillSleepObserver([&] { ++sleeps; });
  monitor.start();
  ASSERT_TRUE(eventually([&] { return monitor.listening() && logind.inhibits("shutdown") == 1; }));
  EXPECT_EQ(logind.inhibits("sleep"), 0);

  logind.prepareForShutdown(true);
  ASSERT_TRUE(eventually([&] { return logind.lastLockReleased("shutdown"); }));
  EXPECT_EQ(powerOffs.load(), 1);
  EXPECT_TRUE(lockHeld.load());
  logind.prepareForShutdown(false);
  EXPECT_TRUE(
      eventually([&] { return logind.inhibits("shutdown") == 2 && !logind.lastLockReleased("shutdown"); }));

  logind.prepareForSleep(true);
  logind.prepareForShutdown(true);
  ASSERT_TRUE(eventually([&] { return powerOffs.load() == 2; }));
  EXPECT_EQ(sleeps.load(), 0);
}

}  // namespace power_monitor_test
