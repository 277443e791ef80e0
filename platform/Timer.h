// A timer on a RunLoop: the handler runs on the loop's thread after the interval, and again every interval
// when repeating, timed by an injectable Clock. It starts when made. Safe to call from any thread.
// Requires: the loop outlives the timer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace platform {

class RunLoop;

class Timer {
 public:
  using Handler = std::function<void()>;

  // A clock of nullptr means Clock::real().
  Timer(RunLoop& loop, std::chrono::steady_clock::duration interval, bool repeats, Handler handler,
        std::shared_ptr<Clock> clock = nullptr);
  // Invalidates the timer.
  ~Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Stops the timer for good; no handler starts after this returns.
  void invalidate();
  // False once invalidated, or once a one-shot timer has fired.
  bool isValid() const;
  std::chrono::steady_clock::duration timeInterval() const { return interval_; }

 private:
  const std::chrono::steady_clock::duration interval_;
  std::shared_ptr<std::atomic<bool>> valid_ = std::make_shared<std::atomic<bool>>(true);
  DispatchTimer timer_;
};

}  // namespace platform
