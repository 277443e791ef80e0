#include "daemon/engine/EngineTimings.h"

#include <condition_variable>
#include <mutex>

namespace velmor::daemon {

void EngineTimings::sleepFor(std::chrono::milliseconds duration) const {
  if (duration <= std::chrono::milliseconds::zero()) return;
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto fired = std::make_shared<bool>(false);
  const std::shared_ptr<platform::Clock> source = clock ? clock : platform::Clock::real();
  source->callAt(source->now() + duration, [state, fired] {
    std::lock_guard lock(state->first);
    *fired = true;
    state->second.notify_all();
  });
  std::unique_lock lock(state->first);
  state->second.wait(lock, [&fired] { return *fired; });
}

}  // namespace velmor::daemon
