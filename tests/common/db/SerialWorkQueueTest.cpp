// The serial work queue behind the database queues: work posted from many threads at once runs, in the
// order of its places in line, and a caller's wait behind it ends.
#include "common/db/SerialWorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor {
namespace {

TEST(SerialWorkQueueTest, WorkPostedFromManyThreadsAtOnceAllRunsOneAtATimeAndAWaitBehindItEnds) {
  SerialWorkQueue queue("test.serial-work");
  constexpr int kThreads = 8;
  constexpr int kPostsPerThread = 300;
  std::atomic<int> ran{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsPerThread; ++i)
        queue.post([&] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          ++ran;
          inside.fetch_sub(1);
        });
    });
  for (auto& poster : posters) poster.join();
  // Before posts kept their line order on the poster, a later ticket's work could run first on the
  // poster's only thread and wait there for ever: this wait never ended.
  EXPECT_TRUE(queue.runAndWait([] {}));
  EXPECT_EQ(ran.load(), kThreads * kPostsPerThread);
  EXPECT_FALSE(overlapped.load());
}

TEST(SerialWorkQueueTest, AStoppedQueueRefusesWaitingWorkButRunsWhatMustRun) {
  SerialWorkQueue queue("test.serial-stop");
  queue.stop();
  bool ran = false;
  EXPECT_FALSE(queue.runAndWait([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue.runAndWait([&] { ran = true; }, SerialWorkQueue::Admission::always));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmor
