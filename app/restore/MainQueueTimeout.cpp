#include "app/restore/MainQueueTimeout.h"

#include "platform/DispatchQueue.h"

namespace velmor::app {

void MainQueueTimeout::start(std::chrono::steady_clock::duration after, std::function<void()> handler) {
  stop();
  timer_ = post_ ? std::make_shared<platform::DispatchTimer>(post_, clock_ ? clock_ : platform::Clock::real())
                 : std::make_shared<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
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
  post([done = std::move(timer_)] {});
}

void MainQueueTimeout::post(std::function<void()> block) const {
  if (post_)
    post_(std::move(block));
  else
    platform::DispatchQueue::main()->async(std::move(block));
}

}  // namespace velmor::app
