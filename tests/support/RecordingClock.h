// A clock for code that waits: every wake-up fires at once, on the thread that asks for it, and the clock
// remembers how long each one was to wait. Time never moves. Thread-safe.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace testsupport {

class RecordingClock final : public platform::Clock {
 public:
  SteadyTime now() const override { return kStart; }
  SystemTime systemNow() const override { return SystemTime(std::chrono::seconds(1'700'000'000)); }
  WakeupId callAt(SteadyTime deadline, Callback fire) override {
    WakeupId id;
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - kStart));
      id = ++lastId_;
    }
    fire();
    return id;
  }
  void cancel(WakeupId) override {}

  // The waits asked for, in order.
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  static constexpr SteadyTime kStart = SteadyTime(std::chrono::hours(1));
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
  WakeupId lastId_ = 0;
};

}  // namespace testsupport
