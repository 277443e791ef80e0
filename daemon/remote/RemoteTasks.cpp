#include "daemon/remote/RemoteTasks.h"

#include <exception>
#include <string>

#include "daemon/core/DaemonTrace.h"
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace velmor::daemon {

namespace {

void runOnOwnPool(RemoteTasks::Task task) {
  // Never destroyed: tasks may still end while static objects go away at exit.
  static auto* pool = new boost::asio::thread_pool(RemoteTasks::kPoolThreads);
  boost::asio::post(*pool, std::move(task));
}

}  // namespace

RemoteTasks::RemoteTasks(std::shared_ptr<platform::Clock> clock, Runner runner)
    : clock_(clock ? std::move(clock) : platform::Clock::real()),
      runner_(runner ? std::move(runner) : Runner(runOnOwnPool)),
      state_(std::make_shared<State>()) {}

RemoteTasks::~RemoteTasks() { stop(); }

void RemoteTasks::post(Task task) { postBounded(std::move(task), -1); }

bool RemoteTasks::postBounded(Task task, int limit) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping || (limit >= 0 && state_->running >= limit)) return false;
    ++state_->running;
  }
  auto state = state_;
  runner_([state, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& error) {
      DaemonTrace::remote(std::string("Remote management task failed: ") + error.what());
    } catch (...) {
      DaemonTrace::remote("Remote management task failed");
    }
    std::lock_guard lock(state->mutex);
    --state->running;
    state->changed.notify_all();
  });
  return true;
}

void RemoteTasks::postAfter(std::chrono::steady_clock::duration delay, Task task) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  // The id is known only once callAt returns, and a due wake-up may fire inside it: the shared slot holds it.
  auto id = std::make_shared<platform::Clock::WakeupId>(0);
  auto state = state_;
  // A fired wake-up only hands the task to post(), reached through this object while it is not stopped.
  *id = clock_->callAt(clock_->now() + delay, [this, state, id, task = std::move(task)]() mutable {
    {
      std::lock_guard inner(state->mutex);
      if (state->stopping) return;
      state->scheduled.erase(*id);
      ++state->running;  // keeps stop() waiting until the hand-over is done
    }
    post(std::move(task));
    std::lock_guard inner(state->mutex);
    --state->running;
    state->changed.notify_all();
  });
  state_->scheduled.insert(*id);
}

bool RemoteTasks::waitFor(std::chrono::steady_clock::duration delay) {
  auto fired = std::make_shared<bool>(false);
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopping) return false;
  }
  const auto id = clock_->callAt(clock_->now() + delay, [state, fired] {
    std::lock_guard lock(state->mutex);
    *fired = true;
    state->changed.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, [&] { return *fired || state->stopping; });
  const bool passed = *fired;
  lock.unlock();
  if (!passed) clock_->cancel(id);
  return passed;
}

void RemoteTasks::stop() {
  std::set<platform::Clock::WakeupId> scheduled;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  scheduled.swap(state_->scheduled);
  state_->changed.notify_all();
  lock.unlock();
  for (const auto id : scheduled) clock_->cancel(id);
  lock.lock();
  state_->changed.wait(lock, [this] { return state_->running == 0; });
}

bool RemoteTasks::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopping;
}

}  // namespace velmor::daemon
