// A one-shot timeout on the program's Clock whose handler runs on the main queue: the guides that hide
// themselves after a while. Starting again drops the earlier schedule; stopping, or destroying it, means
// the handler does not run. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::app {

class MainQueueTimeout {
 public:
  // A clock of nullptr means the real one; a poster left empty means the main queue (tests hand in their own).
  explicit MainQueueTimeout(std::shared_ptr<platform::Clock> clock = nullptr, platform::DispatchTimer::Poster post = {})
      : clock_(std::move(clock)), post_(std::move(post)) {}
  void setClock(std::shared_ptr<platform::Clock> clock) { clock_ = std::move(clock); }
  void setPoster(platform::DispatchTimer::Poster post) { post_ = std::move(post); }

  void start(std::chrono::steady_clock::duration after, std::function<void()> handler);
  void stop();
  ~MainQueueTimeout() { stop(); }
  bool isRunning() const { return timer_ && !timer_->isCancelled(); }

 private:
  void post(std::function<void()> block) const;

  std::shared_ptr<platform::Clock> clock_;
  platform::DispatchTimer::Poster post_;
  std::shared_ptr<platform::DispatchTimer> timer_;
};

}  // namespace velmor::app
