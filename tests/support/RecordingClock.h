// A clock for code that waits on it: every wake-up asked for is recorded with its length. In the firing
// mode each wake-up fires at once on the asking thread, so waits take no time; in the holding mode none
// fires until cancelled, and a test can wait until one has been asked for. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace testsupport {

class RecordingClock final : public platform::Clock {
 public:
  enum class Mode { fireAtOnce, hold };
  explicit RecordingClock(Mode mode = Mode::fireAtOnce) : mode_(mode) {}

  SteadyTime now() const override { return SteadyTime{}; }
  SystemTime systemNow() const override { return SystemTime{}; }
  WakeupId callAt(SteadyTime deadline, Callback fire) override {
    WakeupId id;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(deadline - SteadyTime{});
      id = asked_.size();
      changed_.notify_all();
    }
    if (mode_ == Mode::fireAtOnce) fire();
    return id;
  }
  void cancel(WakeupId) override {}

  // The lengths of the wake-ups asked for, in order.
  std::vector<std::chrono::steady_clock::duration> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // The same lengths in whole milliseconds.
  std::vector<std::chrono::milliseconds> waits() const {
    std::vector<std::chrono::milliseconds> waits;
    for (auto length : asked()) waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(length));
    return waits;
  }
  // Blocks until at least count wake-ups have been asked for.
  void waitForAsked(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_.size() >= count; });
  }

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::chrono::steady_clock::duration> asked_;
};

}  // namespace testsupport
