// Tells its delegate when nobody has touched the console for a time interval, and when someone does
// again. While busy it wakes only when idleness could first be reached; while idle it checks once a second.
// Checks and callbacks run through the poster (by default the run loop of the creating thread). Owned by
// its creator through the shared pointer; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/foundation/QHSystemIdleTimerDelegate.h"
#include "platform/Clock.h"
#include "platform/IdleTime.h"

namespace velmor {

class QHSystemIdleTimer : public std::enable_shared_from_this<QHSystemIdleTimer> {
 public:
  using Poster = std::function<void(std::function<void()>)>;

  // A watcher that is already watching: its first check comes `seconds` from now. Empty source, clock or
  // poster mean the system's idle time, the real clock and the creating thread's run loop (or the clock's
  // own thread when there is none).
  static std::shared_ptr<QHSystemIdleTimer> initSystemIdleTimerWithTimeInterval(
      double seconds, std::shared_ptr<const platform::IdleTime> source = nullptr,
      std::shared_ptr<platform::Clock> clock = nullptr, Poster post = {});
  ~QHSystemIdleTimer();
  QHSystemIdleTimer(const QHSystemIdleTimer&) = delete;
  QHSystemIdleTimer& operator=(const QHSystemIdleTimer&) = delete;

  // Not owned; a delegate that has gone is not called.
  void setDelegate(std::weak_ptr<QHSystemIdleTimerDelegate> delegate);
  std::shared_ptr<QHSystemIdleTimerDelegate> delegate() const;

  // Whole seconds since the last user input; 0 when it cannot be read.
  std::int64_t systemIdleTime() const;
  // Stops every pending check; no callback starts after this returns (one running may finish).
  void invalidate();

  double timeInterval() const { return interval_; }

 private:
  QHSystemIdleTimer(double seconds, std::shared_ptr<const platform::IdleTime> source,
                    std::shared_ptr<platform::Clock> clock, Poster post);

  enum class Check { idle, stillIdle, continuing };
  void schedule(Check check, std::chrono::duration<double> after);
  void run(Check check, std::uint64_t generation);
  void idleCheck();
  void stillIdleCheck();

  const double interval_;
  const std::shared_ptr<const platform::IdleTime> source_;
  const std::shared_ptr<platform::Clock> clock_;
  Poster post_;

  mutable std::mutex mutex_;
  std::weak_ptr<QHSystemIdleTimerDelegate> delegate_;
  bool invalidated_ = false;
  // Bumped when a schedule is replaced, so a wake-up of an older one does nothing.
  std::uint64_t checkGeneration_ = 0;
  std::uint64_t continuingGeneration_ = 0;
  std::optional<platform::Clock::WakeupId> checkWakeup_;
  std::optional<platform::Clock::WakeupId> continuingWakeup_;
};

}  // namespace velmor
