// The network watch hears an address change of the machine and calls its handler; after stop() it is silent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/NetworkChangeWatch.h"

namespace platform {
namespace {

bool waitFor(const std::atomic<int>& calls, int atLeast) {
  for (int i = 0; i < 500 && calls.load() < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return calls.load() >= atLeast;
}

TEST(NetworkChangeWatchTest, AnAddressChangeCallsTheHandlerUntilStopped) {
  std::atomic<int> calls{0};
  NetworkChangeWatch watch([&] { ++calls; });
  ASSERT_TRUE(watch.start());
  // Changing the machine's addresses needs the network right; without it there is nothing to provoke.
  if (std::system("ip addr add 127.77.0.1/32 dev lo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cannot add an address to the loopback interface here";
  EXPECT_TRUE(waitFor(calls, 1));
  watch.stop();
  const int before = calls.load();
  EXPECT_EQ(std::system("ip addr del 127.77.0.1/32 dev lo >/dev/null 2>&1"), 0);
  EXPECT_EQ(calls.load(), before);  // the thread has ended
}

}  // namespace
}  // namespace platform
