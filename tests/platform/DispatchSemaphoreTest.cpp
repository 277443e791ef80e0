#include "platform/DispatchSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(DispatchSemaphoreTest, WaitTimesOutWithoutTakingAUnit) {
  DispatchSemaphore semaphore;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.wait(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(0ms));
  EXPECT_FALSE(semaphore.wait(0ms));  // the unit was taken once, not twice
}

TEST(DispatchSemaphoreTest, CountsUnitsAndWakesAWaiterOnAnotherThread) {
  DispatchSemaphore initial(2);
  EXPECT_TRUE(initial.wait(0ms));
  EXPECT_TRUE(initial.wait(0ms));
  EXPECT_FALSE(initial.wait(0ms));

  DispatchSemaphore request, reply;
  std::thread worker([&] {
    request.wait();
    reply.signal();
  });
  request.signal();
  EXPECT_TRUE(reply.wait(10s));
  worker.join();
}

}  // namespace
}  // namespace platform
