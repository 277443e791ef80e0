// The time source of timers and time-outs: a steady clock for intervals, a wall clock for dates, and
// one-shot wake-ups at a steady deadline. Clock::real() is the process's clock; ManualClock lets a test
// move time by hand so timers fire without waiting. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using SystemTime = std::chrono::system_clock::time_point;
  using Callback = std::function<void()>;
  using WakeupId = std::uint64_t;

  virtual ~Clock() = default;

  virtual SteadyTime now() const = 0;
  virtual SystemTime systemNow() const = 0;

  // Calls `fire` once `deadline` is reached, on a thread of the clock's own. `fire` must be quick: it
  // should only hand work on (post to a queue or loop). A deadline already passed fires as soon as the
  // clock gets to it.
  virtual WakeupId callAt(SteadyTime deadline, Callback fire) = 0;
  // Drops a wake-up that has not fired yet; one already firing may still finish.
  virtual void cancel(WakeupId id) = 0;

  // The real clock, shared by the process.
  static std::shared_ptr<Clock> real();
};

// A clock that only moves when told to. Wake-ups fire inside advance(), on the calling thread, in deadline
// order, each seeing now() at its own deadline.
class ManualClock final : public Clock {
 public:
  ManualClock();

  SteadyTime now() const override;
  SystemTime systemNow() const override;
  WakeupId callAt(SteadyTime deadline, Callback fire) override;
  void cancel(WakeupId id) override;

  // Moves both clocks forward by `by` (zero fires what is already due).
  void advance(std::chrono::steady_clock::duration by);
  // Sets the wall clock alone, as when the user changes the date; steady time and wake-ups are unmoved.
  void setSystemNow(SystemTime time);
  // Wake-ups not yet fired.
  std::size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  SteadyTime steady_;
  SystemTime system_;
  WakeupId nextId_ = 1;
  // Ordered by deadline, then by the order they were asked for.
  std::multimap<SteadyTime, std::pair<WakeupId, Callback>> pending_;
};

}  // namespace platform
