#include "daemon/legacy/LegacyDelayedCalls.h"

#include <optional>

namespace velmor::daemon {

struct LegacyDelayedCalls::Shared {
  mutable std::mutex mutex;
  std::uint64_t generation = 0;
  std::set<platform::Clock::WakeupId> wakeups;
};

LegacyDelayedCalls::LegacyDelayedCalls(std::shared_ptr<platform::Clock> clock,
                                       std::shared_ptr<platform::DispatchQueue> queue)
    : clock_(std::move(clock)), queue_(std::move(queue)), shared_(std::make_shared<Shared>()) {}

LegacyDelayedCalls::~LegacyDelayedCalls() { cancelAll(); }

void LegacyDelayedCalls::after(std::chrono::steady_clock::duration delay, Call call) {
  std::uint64_t generation;
  {
    std::lock_guard lock(shared_->mutex);
    generation = shared_->generation;
  }
  schedule(delay, generation, std::move(call), std::nullopt);
}

void LegacyDelayedCalls::every(std::chrono::steady_clock::duration interval, Call call) {
  std::uint64_t generation;
  {
    std::lock_guard lock(shared_->mutex);
    generation = shared_->generation;
  }
  schedule(interval, generation, std::move(call), interval);
}

void LegacyDelayedCalls::schedule(std::chrono::steady_clock::duration delay, std::uint64_t generation, Call call,
                                  std::optional<std::chrono::steady_clock::duration> repeat) {
  std::lock_guard lock(shared_->mutex);
  if (generation != shared_->generation) return;
  auto id = std::make_shared<platform::Clock::WakeupId>(0);
  const std::weak_ptr<Shared> weak = shared_;
  auto queue = queue_;
  auto clock = clock_;
  // The wake-up only hands the call on; the queue runs it unless a cancel came in between.
  *id = clock_->callAt(clock_->now() + delay, [weak, id, queue, generation, call, repeat, clock, this] {
    const auto shared = weak.lock();
    if (!shared) return;
    {
      std::lock_guard lock(shared->mutex);
      shared->wakeups.erase(*id);
      if (generation != shared->generation) return;
    }
    queue->async([weak, generation, call, repeat, this] {
      const auto shared = weak.lock();
      if (!shared) return;
      {
        std::lock_guard lock(shared->mutex);
        if (generation != shared->generation) return;
      }
      if (repeat) schedule(*repeat, generation, call, repeat);
      call();
    });
  });
  shared_->wakeups.insert(*id);
}

void LegacyDelayedCalls::cancelAll() {
  std::set<platform::Clock::WakeupId> wakeups;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
    wakeups.swap(shared_->wakeups);
  }
  for (const auto id : wakeups) clock_->cancel(id);
}

std::size_t LegacyDelayedCalls::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->wakeups.size();
}

}  // namespace velmor::daemon
