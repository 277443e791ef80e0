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
  // A clock of nullptr means the real one.
  explicit MainQueueTimeout(std::shared_ptr<platform::Clock> clock = nullptr) : clock_(std::move(clock)) {}
  void setClock(std::shared_ptr<platform::Clock> clock) { clock_ = std::move(clock); }

  void start(std::chrono::steady_clock::duration after, std::function<void()> handler);
  void stop();
  ~MainQueueTimeout() { stop(); }
  bool isRunning() const { return timer_ && !timer_->isCancelled(); }

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchTimer> timer_;
};

}  // namespace velmor::app
