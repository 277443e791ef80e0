// The threads and waits of remote management: work handed to the runner (by default a pool of remote
// management's own, so its sign-ins and 10-second waits never hold the daemon's global queue),
// waits of so many seconds on an injected clock that end early when the tasks are stopped, and work
// scheduled for later on that clock. stop() ends every wait, drops what is scheduled, refuses new work
// and returns once no task runs any more. Safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Clock.h"

namespace velmor::daemon {

class RemoteTasks {
 public:
  using Task = std::function<void()>;
  using Runner = std::function<void(Task)>;
  static constexpr int kPoolThreads = 8;

  // An empty runner means remote management's own pool of kPoolThreads threads.
  RemoteTasks(std::shared_ptr<platform::Clock> clock, Runner runner = {});
  ~RemoteTasks();
  RemoteTasks(const RemoteTasks&) = delete;
  RemoteTasks& operator=(const RemoteTasks&) = delete;

  platform::Clock& clock() { return *clock_; }
  const std::shared_ptr<platform::Clock>& clockPointer() const { return clock_; }

  // Runs the task on the runner, unless stopped. Exceptions are caught and traced.
  void post(Task task);
  // As post, unless `limit` tasks are queued or running already (work that clients ask for is bounded);
  // false when the task was dropped.
  bool postBounded(Task task, int limit);
  // Posts the task once the delay has passed on the clock.
  void postAfter(std::chrono::steady_clock::duration delay, Task task);
  // Blocks for the delay on the clock; false when the tasks were stopped before it passed.
  bool waitFor(std::chrono::steady_clock::duration delay);

  void stop();
  bool stopped() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    int running = 0;
    std::set<platform::Clock::WakeupId> scheduled;
  };

  std::shared_ptr<platform::Clock> clock_;
  Runner runner_;
  std::shared_ptr<State> state_;
};

}  // namespace velmor::daemon
