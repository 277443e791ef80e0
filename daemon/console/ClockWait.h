// A long wait of a cleanup or listing run, timed on a platform::Clock (a test moves a ManualClock) and cut
// short once the run's stop flag is set: the flag is looked at every tenth of a second, so a stopped run
// never sits out the rest of a wait of minutes. Safe to call from any thread; one object serves many waits.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace platform {
class Clock;
}

namespace velmor::daemon {

class ClockWait {
 public:
  // A clock of nullptr is the real one.
  explicit ClockWait(std::shared_ptr<platform::Clock> clock = nullptr);

  // Waits until duration has passed on the clock, or until stop is set; false when stopped.
  bool waitFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) const;

 private:
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor::daemon
