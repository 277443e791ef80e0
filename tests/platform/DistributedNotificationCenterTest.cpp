/*
 * Posts and observes notifications over a private session bus, so the user's own bus is not
 * involved. Callbacks append a copy of each notification to an Inbox under its mutex, and the test
 * thread waits there on a condition variable before it reads the entries. Observers must be
 * registered before the post, because the tests count on each signal finding its observer in
 * place.
 */
#include "platform/DistributedNotificationCenter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/PrivateSessionBus.h"

namespace {

using platform::DistributedNotificationCenter;
using Bus = DistributedNotificationCenter::Bus;

using PrivateBus = testsupport::PrivateSessionBus;
// GoogleTest owns the environment from here on, so nothing deletes it. Registering during static
// initialization puts its set-up ahead of the first test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Collects what an observer receives and waits for it with a short limit.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DistributedNotificationCenter::Notification> received;

  DistributedNotificationCenter::Callback callback() {
    return [this](const DistributedNotificationCenter::Notification& n) {
      std::lock_guard lock(mutex);
      received.push_back(n);
      changed.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is also checked before sleeping, so notifications that came in before this
    // call count. False means that five seconds passed with fewer than count.
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return received.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return received.size();
  }
};

TEST(DistributedNotificationCenterTest, ObserverInAnotherConnectionReceivesNameAndUserInfo) {
  DistributedNotificationCenter sender(Bus::session, PrivateBus::address);
  DistributedNotificationCenter receiver(Bus::session, PrivateBus::address);
  Inbox inbox;
  ASSERT_NE(receiver.observe("update Restore/View", inbox.callback()), 0u);
  // Space, slash, apostrophe and angle brackets must all come through unchanged, and the number
  // must come back as a number.
  ASSERT_TRUE(sender.post("update Restore/View", {{"count", platform::PlistValue(3)}, {"who", "it's <me>"}}));
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_EQ(inbox.received[0].name, "update Restore/View");
  EXPECT_EQ(inbox.received[0].userInfo.at("count").intValue(), 3);
  EXPECT_EQ(inbox.received[0].userInfo.at("who").stringValue(), "it's <me>");
}

TEST(DistributedNotificationCenterTest, OnlyLiveObserversOfThatNameAreCalled) {
  DistributedNotificationCenter center(Bus::session, PrivateBus::address);
  Inbox wanted, other, removed;
  ASSERT_NE(center.observe("a", wanted.callback()), 0u);
  ASSERT_NE(center.observe("b", other.callback()), 0u);
  // Shares the name "a" with a live observer, so only the removal can keep this inbox empty.
  const auto token = center.observe("a", removed.callback());
  center.removeObserver(token);
  ASSERT_TRUE(center.post("a"));
  ASSERT_TRUE(center.post("a"));
  // Signals of one sender arrive in order: once both are in, nothing else is on its way.
  ASSERT_TRUE(wanted.waitFor(2));
  EXPECT_EQ(other.size(), 0u);
  EXPECT_EQ(removed.size(), 0u);
}

TEST(DistributedNotificationCenterTest, UnreachableBusFailsPlainly) {
  DistributedNotificationCenter center(Bus::session, "unix:path=/nonexistent/velmor-test-bus");
  EXPECT_FALSE(center.post("a"));
  EXPECT_EQ(center.observe("a", [](const auto&) {}), 0u);
}

}  // namespace
