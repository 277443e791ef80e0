#include "daemon/console/CleanupRunLock.h"

#include <condition_variable>
#include <mutex>

namespace velmor::daemon {

namespace cleanup_lock_detail {

struct State {
  std::mutex mutex;
  std::condition_variable released;
  bool running = false;
  std::string holder;
};

State& state() {
  // Never destroyed: a run on a detached thread may still release it while the process ends.
  static auto* s = new State();
  return *s;
}

}  // namespace cleanup_lock_detail

CleanupRunLock::Guard::Guard(Guard&& other) noexcept : held_(other.held_) { other.held_ = false; }

CleanupRunLock::Guard::~Guard() {
  if (!held_) return;
  auto& s = cleanup_lock_detail::state();
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.holder.clear();
  }
  s.released.notify_all();
}

CleanupRunLock::Guard CleanupRunLock::acquire(const std::string& run) {
  auto& s = cleanup_lock_detail::state();
  std::unique_lock lock(s.mutex);
  s.released.wait(lock, [&] { return !s.running; });
  s.running = true;
  s.holder = run;
  Guard guard;
  guard.held_ = true;
  return guard;
}

std::optional<CleanupRunLock::Guard> CleanupRunLock::tryAcquire(const std::string& run) {
  auto& s = cleanup_lock_detail::state();
  std::lock_guard lock(s.mutex);
  if (s.running) return std::nullopt;
  s.running = true;
  s.holder = run;
  Guard guard;
  guard.held_ = true;
  return std::optional<Guard>(std::move(guard));
}

bool CleanupRunLock::isCleanupRunning() {
  auto& s = cleanup_lock_detail::state();
  std::lock_guard lock(s.mutex);
  return s.running;
}

std::string CleanupRunLock::holder() {
  auto& s = cleanup_lock_detail::state();
  std::lock_guard lock(s.mutex);
  return s.holder;
}

}  // namespace velmor::daemon
