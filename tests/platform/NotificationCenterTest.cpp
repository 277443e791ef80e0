#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.h"

namespace platform {
namespace {

TEST(NotificationCenterTest, PostReachesObserversOfThatNameOnly) {
  NotificationCenter center;
  std::vector<std::string> seen;
  center.addObserver("logOperationStatus", [&](const NotificationCenter::Notification& n) {
    seen.push_back(n.name + ":" + n.userInfo.at("Type").stringValue());
  });
  center.addObserver("other", [&](const NotificationCenter::Notification&) { seen.push_back("other"); });
  center.post("logOperationStatus", PlistDict{{"Type", "LastActivity"}});
  center.post("nobody listens");
  EXPECT_EQ(seen, (std::vector<std::string>{"logOperationStatus:LastActivity"}));
}

TEST(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalled) {
  NotificationCenter center;
  std::vector<int> called;
  NotificationCenter::ObserverToken second = 0;
  center.addObserver("tick", [&](const NotificationCenter::Notification&) {
    called.push_back(1);
    center.removeObserver(second);  // from inside a callback: must not deadlock
  });
  second = center.addObserver("tick", [&](const NotificationCenter::Notification&) { called.push_back(2); });
  center.post("tick");
  center.post("tick");
  EXPECT_EQ(called, (std::vector<int>{1, 1}));
}

TEST(NotificationCenterTest, QueuedObserverRunsOnItsQueueUnlessRemovedFirst) {
  NotificationCenter center;
  auto queue = DispatchQueue::serial("observer");
  std::atomic<int> calls{0};
  std::atomic<bool> onQueue{false};
  auto token = center.addObserver(
      "changed",
      [&](const NotificationCenter::Notification&) {
        onQueue = queue->isCurrent();
        ++calls;
      },
      queue);
  center.post("changed");
  queue->sync([] {});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onQueue);

  // Removed after the post but before the queue got to it: the call is dropped.
  queue->sync([&] {
    center.post("changed");
    center.removeObserver(token);
  });
  queue->sync([] {});
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, AddRemoveAndPostFromManyThreads) {
  NotificationCenter center;
  std::atomic<int> stableCalls{0};
  center.addObserver("shared", [&](const NotificationCenter::Notification&) { ++stableCalls; });
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::atomic<int> mine{0};
        auto token = center.addObserver("shared", [&mine](const NotificationCenter::Notification&) { ++mine; });
        center.post("shared", PlistDict{{"round", i}});
        center.removeObserver(token);
        const int afterRemove = mine.load();
        center.post("shared");
        // Its own post reached it; nothing starts after removeObserver returned.
        EXPECT_GE(afterRemove, 1);
        EXPECT_EQ(mine.load(), afterRemove);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stableCalls, kThreads * kRounds * 2);
}

}  // namespace
}  // namespace platform
