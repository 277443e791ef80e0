#include "app/restore/MainQueueTimeout.h"

#include "platform/DispatchQueue.h"

namespace velmor::app {

void MainQueueTimeout::start(std::chrono::steady_clock::duration after, std::function<void()> handler) {
  stop();
  timer_ = std::make_shared<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
  platform::DispatchTimer* timer = timer_.get();
  timer_->setEventHandler([timer, handler = std::move(handler)] {
    // Once: the timer is done before the handler, which may start it again.
    timer->cancel();
    handler();
  });
  timer_->setTimer(after);
  timer_->resume();
}

void MainQueueTimeout::stop() {
  if (!timer_) return;
  timer_->cancel();
  // The handler may be the one stopping it: the timer goes on a later pass of the queue.
  platform::DispatchQueue::main()->async([done = std::move(timer_)] {});
}

}  // namespace velmor::app
