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

  // Runs main-queue blocks until done() holds, looking at done() again while none comes (what it waits for
  // may happen in another process); false when it has not held for a long while and nothing arrived (a
  // hang guard).
  bool runUntil(const std::function<bool()>& done) {
    auto idleSince = std::chrono::steady_clock::now();
    while (!done()) {
      platform::DispatchQueue::Block block;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !blocks_.empty(); })) {
          if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(120)) return false;
          continue;
        }
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      block();
      idleSince = std::chrono::steady_clock::now();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<platform::DispatchQueue::Block> blocks_;
};

}  // namespace testsupport
