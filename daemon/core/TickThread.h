// A named thread with a run loop of its own that calls a tick handler at a fixed interval (the daemon's
// housekeeping ticks). An exception from one tick is caught and traced, and the next tick runs as usual,
// so a faulty tick never ends the daemon. Start, stop and destroy from the owning thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Clock.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

namespace velmor::daemon {

class TickThread {
 public:
  using Tick = std::function<void()>;

  // A clock of nullptr means the real clock. The first tick comes one interval after start().
  TickThread(std::string name, std::chrono::steady_clock::duration interval, Tick tick,
             std::shared_ptr<platform::Clock> clock = nullptr);
  // Stops the thread and waits for it.
  ~TickThread();
  TickThread(const TickThread&) = delete;
  TickThread& operator=(const TickThread&) = delete;

  void start();
  void stop();

  const std::string& name() const { return name_; }

 private:
  void runTick();

  const std::string name_;
  const std::chrono::steady_clock::duration interval_;
  const Tick tick_;
  const std::shared_ptr<platform::Clock> clock_;
  std::unique_ptr<platform::RunLoop> loop_;
  std::thread thread_;
};

}  // namespace velmor::daemon
