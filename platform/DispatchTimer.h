// A one-shot or repeating timer whose handler runs on a queue (or any loop that takes posted blocks),
// timed by an injectable Clock. It starts suspended: set the handler and the timer, then resume(). Ticks
// that come while the previous handler has not started yet are merged into it, so a busy queue never
// piles up handlers. Safe to call from any thread; destroying the timer cancels it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace platform {

class DispatchTimer {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Handler = std::function<void()>;
  // How a handler call reaches its thread: post the block and return.
  using Poster = std::function<void(std::function<void()>)>;

  // A clock of nullptr means Clock::real().
  explicit DispatchTimer(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Clock> clock = nullptr);
  DispatchTimer(Poster post, std::shared_ptr<Clock> clock);
  ~DispatchTimer();
  DispatchTimer(const DispatchTimer&) = delete;
  DispatchTimer& operator=(const DispatchTimer&) = delete;

  void setEventHandler(Handler handler);
  // First tick `start` from now, then every `interval`; a zero interval makes a one-shot timer. May be
  // called again at any time (a new interval): the old schedule is dropped.
  void setTimer(Duration start, Duration interval = Duration::zero());
  // Starts or continues ticking. A tick that fell due while suspended comes at once.
  void resume();
  void suspend();
  // Stops for good: no handler starts after this returns (one already running may finish).
  void cancel();
  bool isCancelled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
