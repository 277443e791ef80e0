#include "app/remote/ManagerThread.h"

#include "platform/RunLoop.h"
#include "platform/Timer.h"

namespace velmor::app {

ManagerThread::ManagerThread(std::shared_ptr<platform::Clock> clock, std::chrono::steady_clock::duration interval)
    : clock_(clock ? std::move(clock) : platform::Clock::real()), interval_(interval) {}

ManagerThread::~ManagerThread() {
  end();
  join();
}

void ManagerThread::start(Block tick, Block ended) {
  end();
  join();
  std::unique_lock lock(mutex_);
  running_ = true;
  thread_ = std::thread([this, tick = std::move(tick), ended = std::move(ended)]() mutable {
    run(std::move(tick), std::move(ended));
  });
  changed_.wait(lock, [this] { return loop_ != nullptr || !running_; });
}

void ManagerThread::run(Block tick, Block ended) {
  platform::RunLoop loop;
  {
    std::lock_guard lock(mutex_);
    loop_ = &loop;
    timer_ = std::make_unique<platform::Timer>(loop, interval_, true, std::move(tick), clock_);
  }
  changed_.notify_all();
  loop.run();
  {
    std::lock_guard lock(mutex_);
    if (timer_) timer_->invalidate();
    timer_.reset();
    loop_ = nullptr;
  }
  if (ended) ended();
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  changed_.notify_all();
}

void ManagerThread::end() {
  std::lock_guard lock(mutex_);
  if (timer_) timer_->invalidate();
  if (loop_) loop_->stop();
}

void ManagerThread::join() {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(thread_);
  }
  if (finished.joinable()) finished.join();
}

bool ManagerThread::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_ && timer_ && timer_->isValid();
}

void ManagerThread::sync() {
  auto done = std::make_shared<bool>(false);
  std::unique_lock lock(mutex_);
  if (!loop_) return;
  loop_->perform([this, done] {
    {
      std::lock_guard inner(mutex_);
      *done = true;
    }
    changed_.notify_all();
  });
  changed_.wait(lock, [&] { return *done || !running_; });
}

}  // namespace velmor::app
