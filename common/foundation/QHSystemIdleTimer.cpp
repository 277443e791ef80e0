#include "common/foundation/QHSystemIdleTimer.h"

#include "platform/RunLoop.h"

namespace velmor {

QHSystemIdleTimer::QHSystemIdleTimer(double seconds, std::shared_ptr<const platform::IdleTime> source,
                                     std::shared_ptr<platform::Clock> clock, Poster post)
    : interval_(seconds),
      source_(source ? std::move(source) : platform::IdleTime::system()),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      post_(std::move(post)) {
  if (!post_) {
    if (platform::RunLoop* loop = platform::RunLoop::current())
      post_ = [loop](std::function<void()> block) { loop->perform(std::move(block)); };
    else
      post_ = [](std::function<void()> block) { block(); };
  }
}

std::shared_ptr<QHSystemIdleTimer> QHSystemIdleTimer::initSystemIdleTimerWithTimeInterval(
    double seconds, std::shared_ptr<const platform::IdleTime> source, std::shared_ptr<platform::Clock> clock,
    Poster post) {
  std::shared_ptr<QHSystemIdleTimer> timer(
      new QHSystemIdleTimer(seconds, std::move(source), std::move(clock), std::move(post)));
  timer->schedule(Check::idle, std::chrono::duration<double>(seconds));
  return timer;
}

QHSystemIdleTimer::~QHSystemIdleTimer() { invalidate(); }

void QHSystemIdleTimer::setDelegate(std::weak_ptr<QHSystemIdleTimerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<QHSystemIdleTimerDelegate> QHSystemIdleTimer::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::int64_t QHSystemIdleTimer::systemIdleTime() const {
  const auto idle = source_->idleTime();
  if (idle.count() <= 0) return 0;
  return static_cast<std::int64_t>(idle.count() / 1'000'000'000);
}

void QHSystemIdleTimer::invalidate() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
  ++checkGeneration_;
  ++continuingGeneration_;
  if (checkWakeup_) clock_->cancel(*checkWakeup_);
  if (continuingWakeup_) clock_->cancel(*continuingWakeup_);
  checkWakeup_.reset();
  continuingWakeup_.reset();
}

void QHSystemIdleTimer::schedule(Check check, std::chrono::duration<double> after) {
  std::lock_guard lock(mutex_);
  if (invalidated_) return;
  const bool continuing = check == Check::continuing;
  auto& generation = continuing ? continuingGeneration_ : checkGeneration_;
  auto& wakeup = continuing ? continuingWakeup_ : checkWakeup_;
  ++generation;
  if (wakeup) clock_->cancel(*wakeup);
  const auto deadline =
      clock_->now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(after);
  std::weak_ptr<QHSystemIdleTimer> weak = weak_from_this();
  wakeup = clock_->callAt(deadline, [weak, check, armed = generation] {
    auto self = weak.lock();
    if (!self) return;
    self->post_([weak, check, armed] {
      if (auto timer = weak.lock()) timer->run(check, armed);
    });
  });
}

void QHSystemIdleTimer::run(Check check, std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    const bool continuing = check == Check::continuing;
    if (invalidated_ || generation != (continuing ? continuingGeneration_ : checkGeneration_)) return;
    (continuing ? continuingWakeup_ : checkWakeup_).reset();
  }
  switch (check) {
    case Check::idle:
      idleCheck();
      break;
    case Check::stillIdle:
      stillIdleCheck();
      break;
    case Check::continuing:
      if (auto target = delegate()) target->timerContinuesIdling(*this);
      schedule(Check::continuing, std::chrono::duration<double>(interval_));
      break;
  }
}

void QHSystemIdleTimer::idleCheck() {
  const double remaining = interval_ - static_cast<double>(systemIdleTime());
  if (remaining > 0) {
    // Nobody has been away long enough: look again when they could first have been.
    schedule(Check::idle, std::chrono::duration<double>(remaining));
    return;
  }
  const auto target = delegate();
  if (target) target->timerBeginsIdling(*this);
  schedule(Check::stillIdle, std::chrono::seconds(1));
  if (target && target->wantsTimerContinuesIdling())
    schedule(Check::continuing, std::chrono::duration<double>(interval_));
}

void QHSystemIdleTimer::stillIdleCheck() {
  if (systemIdleTime() > 1) {
    schedule(Check::stillIdle, std::chrono::seconds(1));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++continuingGeneration_;
    if (continuingWakeup_) clock_->cancel(*continuingWakeup_);
    continuingWakeup_.reset();
  }
  if (auto target = delegate()) target->timerFinishedIdling(*this);
  schedule(Check::idle, std::chrono::duration<double>(interval_));
}

}  // namespace velmor
