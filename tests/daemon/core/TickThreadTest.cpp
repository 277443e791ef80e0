// The housekeeping tick thread: ticks at its interval on its own thread, and a tick that throws is traced
// while the following ticks still run.
#include "daemon/core/TickThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "daemon/core/DaemonTrace.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

TEST(TickThreadTest, AThrowingTickIsTracedAndTheNextTicksStillRun) {
  std::mutex mutex;
  std::condition_variable changed;
  int ticks = 0;
  std::vector<std::string> traces;
  std::thread::id tickThread;
  DaemonTrace::setSink([&](TraceKind, std::string_view line) {
    std::lock_guard lock(mutex);
    traces.emplace_back(line);
  });

  auto clock = std::make_shared<platform::ManualClock>();
  TickThread thread("TestTick", 30s, [&] {
    std::lock_guard lock(mutex);
    tickThread = std::this_thread::get_id();
    ++ticks;
    changed.notify_all();
    if (ticks == 1) throw std::runtime_error("bad tick");
  }, clock);
  thread.start();

  // The timer is armed once the thread runs; move time on until three ticks have come.
  for (int i = 0; i < 500; ++i) {
    clock->advance(30s);
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, 10ms, [&] { return ticks >= 3; })) break;
  }
  thread.stop();
  DaemonTrace::setSink({});

  std::lock_guard lock(mutex);
  EXPECT_GE(ticks, 3);
  EXPECT_NE(tickThread, std::this_thread::get_id());
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.front(), "Exception in TestTick tick: bad tick");
}

}  // namespace
}  // namespace velmor::daemon
