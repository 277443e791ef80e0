// A counting semaphore: wait() takes one unit or blocks until signal() gives one, optionally with a
// time-out. Safe to call from any thread; the owner keeps it alive while threads wait on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0) : value_(value) {}
  DispatchSemaphore(const DispatchSemaphore&) = delete;
  DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

  // Gives one unit back, waking one waiter if any.
  void signal();
  // Blocks until a unit is available and takes it.
  void wait();
  // As wait(), but gives up after `timeout`; returns false when it gave up (and took nothing).
  bool wait(std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  long value_;
};

}  // namespace platform
