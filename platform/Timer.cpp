#include "platform/Timer.h"

#include "platform/RunLoop.h"

namespace platform {

Timer::Timer(RunLoop& loop, std::chrono::steady_clock::duration interval, bool repeats, Handler handler,
             std::shared_ptr<Clock> clock)
    : interval_(interval),
      timer_([&loop](std::function<void()> block) { loop.perform(std::move(block)); }, std::move(clock)) {
  timer_.setEventHandler([valid = valid_, repeats, handler = std::move(handler)] {
    if (!repeats) valid->store(false);
    handler();
  });
  // A repeating timer with no interval would spin; it ticks as a one-shot instead.
  timer_.setTimer(interval, repeats ? interval : std::chrono::steady_clock::duration::zero());
  timer_.resume();
}

void Timer::invalidate() {
  valid_->store(false);
  timer_.cancel();
}

bool Timer::isValid() const { return valid_->load(); }

}  // namespace platform
