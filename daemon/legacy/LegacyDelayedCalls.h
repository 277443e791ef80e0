// The delayed calls and repeating timers of one older engine manager, on an injected clock, each run on a
// given queue when due. cancelAll() drops every one not yet run, and a call already handed to the queue
// before the cancel does not run either. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class LegacyDelayedCalls {
 public:
  using Call = std::function<void()>;

  LegacyDelayedCalls(std::shared_ptr<platform::Clock> clock, std::shared_ptr<platform::DispatchQueue> queue);
  ~LegacyDelayedCalls();
  LegacyDelayedCalls(const LegacyDelayedCalls&) = delete;
  LegacyDelayedCalls& operator=(const LegacyDelayedCalls&) = delete;

  // Runs the call once after the delay.
  void after(std::chrono::steady_clock::duration delay, Call call);
  // Runs the call every interval until cancelAll().
  void every(std::chrono::steady_clock::duration interval, Call call);
  void cancelAll();
  // Calls waiting for their time.
  std::size_t pending() const;

 private:
  struct Shared;
  void schedule(std::chrono::steady_clock::duration delay, std::uint64_t generation, Call call,
                std::optional<std::chrono::steady_clock::duration> repeat);

  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmor::daemon
