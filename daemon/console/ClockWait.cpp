#include "daemon/console/ClockWait.h"

#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"

namespace velmor::daemon {

namespace clock_wait_detail {

// Shared with the clock's wake-up, which may fire after the wait gave up.
struct Deadline {
  std::mutex mutex;
  std::condition_variable reached;
  bool passed = false;
};

constexpr auto kStopCheck = std::chrono::milliseconds(100);

}  // namespace clock_wait_detail

ClockWait::ClockWait(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

bool ClockWait::waitFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) const {
  using clock_wait_detail::Deadline;
  if (stop) return false;
  if (duration <= std::chrono::milliseconds(0)) return true;
  auto deadline = std::make_shared<Deadline>();
  const auto id = clock_->callAt(clock_->now() + duration, [deadline] {
    std::lock_guard lock(deadline->mutex);
    deadline->passed = true;
    deadline->reached.notify_all();
  });
  {
    std::unique_lock lock(deadline->mutex);
    while (!deadline->passed && !stop) deadline->reached.wait_for(lock, clock_wait_detail::kStopCheck);
  }
  clock_->cancel(id);
  return !stop;
}

}  // namespace velmor::daemon
