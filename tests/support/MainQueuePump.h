// The main queue of a test without a run loop: blocks posted to it wait until the test thread runs them.
// Installed for the object's life; one at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/DispatchQueue.h"

namespace testsupport {

class MainQueuePump {
 public:
  MainQueuePump() {
    platform::DispatchQueue::setMainExecutor([this](platform::DispatchQueue::Block block) {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
      ready_.notify_one();
    });
  }
  ~MainQueuePump() { platform::DispatchQueue::setMainExecutor({}); }
  MainQueuePump(const MainQueuePump&) = delete;
  MainQueuePump& operator=(const MainQueuePump&) = delete;

  // Runs main-queue blocks until done() holds; false when nothing arrives for a long while (a hang guard).
  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      platform::DispatchQueue::Block block;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, std::chrono::seconds(60), [this] { return !blocks_.empty(); })) return false;
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      block();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<platform::DispatchQueue::Block> blocks_;
};

}  // namespace testsupport
