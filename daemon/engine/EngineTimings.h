// The waits of an operation's engines: the retry wait after a retryable error, the runner's read tick
// while the child runs and the grace of a utility at the service's stop, on one clock. Tests shorten them or run them on a ManualClock. A value; safe to copy
// between threads.
#pragma once

#include <chrono>
#include <memory>

#include "platform/Clock.h"

namespace velmor::daemon {

struct EngineTimings {
  std::chrono::milliseconds retryWait{std::chrono::seconds(120)};
  std::chrono::milliseconds runnerTick{std::chrono::seconds(1)};
  // How long a utility asked through its cancel file to stop, at the service's stop, may take to end by
  // itself before it is killed.
  std::chrono::milliseconds utilityStopGrace{std::chrono::seconds(5)};
  std::shared_ptr<platform::Clock> clock = platform::Clock::real();

  // Blocks the calling thread until `duration` has passed on the clock (a ManualClock must be advanced).
  void sleepFor(std::chrono::milliseconds duration) const;
};

}  // namespace velmor::daemon
