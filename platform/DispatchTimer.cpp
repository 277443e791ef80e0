/*
 * Turns clock wake-ups into handler calls posted to a queue. The timer's state lives in a shared
 * State that wake-ups and posted blocks reach only through weak pointers, so either may outlive
 * the timer and then do nothing. A tick first arms the next wake-up and then posts the handler, so
 * the schedule does not wait for the handler to run. One mutex guards the schedule, but the
 * handler itself runs without it.
 */
#include "platform/DispatchTimer.h"

#include <mutex>
#include <optional>

namespace platform {

struct DispatchTimer::State : std::enable_shared_from_this<DispatchTimer::State> {
  State(Poster p, std::shared_ptr<Clock> c) : post(std::move(p)), clock(c ? std::move(c) : Clock::real()) {}

  const Poster post;
  const std::shared_ptr<Clock> clock;

  mutable std::mutex mutex;
  Handler handler;
  std::optional<Clock::SteadyTime> deadline;  // next tick; empty when nothing is scheduled
  Duration interval{};
  bool suspended = true;
  bool cancelled = false;
  bool handlerPending = false;
  std::optional<Clock::WakeupId> wakeup;
  // Bumped whenever the schedule changes, so a wake-up of an older schedule does nothing.
  std::uint64_t generation = 0;

  // The generation moves on even when no wake-up is set: one that has already fired and is waiting
  // for the mutex can no longer be cancelled, and the number makes it stale.
  void disarmLocked() {
    ++generation;
    if (wakeup) clock->cancel(*wakeup);
    wakeup.reset();
  }

  void armLocked() {
    disarmLocked();
    // The deadline is kept while suspended, so resume() continues the same schedule.
    if (suspended || cancelled || !deadline) return;
    std::weak_ptr<State> weak = shared_from_this();
    const std::uint64_t armedGeneration = generation;
    wakeup = clock->callAt(*deadline, [weak, armedGeneration] {
      if (auto self = weak.lock()) self->tick(armedGeneration);
    });
  }

  void tick(std::uint64_t armedGeneration) {
    std::lock_guard lock(mutex);
    if (armedGeneration != generation || suspended || cancelled || !deadline) return;
    // This wake-up has fired, so its id is dropped before armLocked() could try to cancel it.
    wakeup.reset();
    if (interval > Duration::zero()) {
      // The next tick on the original grid, skipping ticks the clock jumped over.
      const auto now = clock->now();
      auto next = *deadline + interval;
      // With a deadline of 100, an interval of 10 and a clock at 137, next starts at 110, (137 -
      // 110) / 10 + 1 gives 3 steps, and the tick lands on 140.
      if (next <= now) next += ((now - next) / interval + 1) * interval;
      deadline = next;
      armLocked();
    } else {
      deadline.reset();
    }
    if (handlerPending) return;
    handlerPending = true;
    std::weak_ptr<State> weak = shared_from_this();
    // Called with the mutex held: a poster that ran the block at once would lock the mutex again
    // in runHandler().
    post([weak] {
      if (auto self = weak.lock()) self->runHandler();
    });
  }

  void runHandler() {
    Handler current;
    {
      std::lock_guard lock(mutex);
      // Cleared before the handler runs, so a tick during a long handler posts another call.
      handlerPending = false;
      if (cancelled) return;
      // The copy lets the handler call setTimer() or cancel() on its own timer while it runs.
      current = handler;
    }
    if (current) current();
  }
};

DispatchTimer::DispatchTimer(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Clock> clock)
    : DispatchTimer([queue = std::move(queue)](std::function<void()> block) { queue->async(std::move(block)); },
                    std::move(clock)) {}

DispatchTimer::DispatchTimer(Poster post, std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>(std::move(post), std::move(clock))) {}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::setEventHandler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

void DispatchTimer::setTimer(Duration start, Duration interval) {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return;
  state_->deadline = state_->clock->now() + start;
  state_->interval = interval;
  state_->armLocked();
}

void DispatchTimer::resume() {
  std::lock_guard lock(state_->mutex);
  if (!state_->suspended || state_->cancelled) return;
  state_->suspended = false;
  state_->armLocked();
}

void DispatchTimer::suspend() {
  std::lock_guard lock(state_->mutex);
  if (state_->suspended) return;
  state_->suspended = true;
  state_->disarmLocked();
}

void DispatchTimer::cancel() {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return;
  state_->cancelled = true;
  state_->disarmLocked();
  // The handler may hold the owner of this timer; let it go now.
  state_->handler = nullptr;
}

bool DispatchTimer::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

}  // namespace platform
