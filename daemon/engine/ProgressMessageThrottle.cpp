/*
 * Guards one time point with a mutex: the start sets it, a message let through moves it on, and a
 * refused one leaves it.
 */
#include "daemon/engine/ProgressMessageThrottle.h"

namespace velmor::daemon {

ProgressMessageThrottle::ProgressMessageThrottle(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

void ProgressMessageThrottle::operationDidStart() {
  std::lock_guard lock(mutex_);
  progressMsgTime_ = clock_->now();
}

bool ProgressMessageThrottle::shouldSendNow() {
  std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  // Exactly 250 ms is still too early.
  if (progressMsgTime_ && now - *progressMsgTime_ <= kInterval) return false;
  progressMsgTime_ = now;
  return true;
}

}  // namespace velmor::daemon
