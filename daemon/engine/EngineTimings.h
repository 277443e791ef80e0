// The waits of an operation's engines and manager, on one clock: the retry wait after a retryable error,
// the wait for the listing database at the end of an online backup, the runner's read tick and its settle
// time after the child ends, and the pause between lines of a continuous-protection sync. Tests shorten
// them or run them on a ManualClock. A value; safe to copy between threads.
#pragma once

#include <chrono>
#include <memory>

#include "platform/Clock.h"

namespace velmor::daemon {

struct EngineTimings {
  std::chrono::milliseconds retryWait{std::chrono::seconds(120)};
  std::chrono::milliseconds databaseWait{std::chrono::seconds(5)};
  std::chrono::milliseconds runnerTick{std::chrono::seconds(1)};
  std::chrono::milliseconds runnerSettle{std::chrono::seconds(1)};
  std::chrono::milliseconds syncLinePause{10};
  std::shared_ptr<platform::Clock> clock = platform::Clock::real();

  // Blocks the calling thread until `duration` has passed on the clock (a ManualClock must be advanced).
  void sleepFor(std::chrono::milliseconds duration) const;
};

}  // namespace velmor::daemon
