// The waits of an operation's engines: the retry wait after a retryable error and the runner's read tick
// while the child runs, on one clock. Tests shorten them or run them on a ManualClock. A value; safe to copy
// between threads.
#pragma once

#include <chrono>
#include <memory>

#include "platform/Clock.h"

namespace velmor::daemon {

struct EngineTimings {
  std::chrono::milliseconds retryWait{std::chrono::seconds(120)};
  std::chrono::milliseconds runnerTick{std::chrono::seconds(1)};
  std::shared_ptr<platform::Clock> clock = platform::Clock::real();

  // Blocks the calling thread until `duration` has passed on the clock (a ManualClock must be advanced).
  void sleepFor(std::chrono::milliseconds duration) const;
};

}  // namespace velmor::daemon
