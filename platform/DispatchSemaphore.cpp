#include "platform/DispatchSemaphore.h"

namespace platform {

void DispatchSemaphore::signal() {
  // Notified under the lock: a waiter that returns may destroy the semaphore at once.
  std::lock_guard lock(mutex_);
  ++value_;
  available_.notify_one();
}

void DispatchSemaphore::wait() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return value_ > 0; });
  --value_;
}

bool DispatchSemaphore::wait(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  if (!available_.wait_for(lock, timeout, [this] { return value_ > 0; })) return false;
  --value_;
  return true;
}

}  // namespace platform
