// The thread of one of the application's database managers: a run loop of its own with one repeating timer
// on an injected clock, whose handler is the manager's tick. The thread ends when told to (from any
// thread, also from inside a tick) and then runs the manager's ending block on itself. Safe to call from
// any thread, except start() and join() from inside a tick.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

namespace velmor::app {

class ManagerThread {
 public:
  using Block = std::function<void()>;

  ManagerThread(std::shared_ptr<platform::Clock> clock, std::chrono::steady_clock::duration interval);
  // Ends the thread and waits for it.
  ~ManagerThread();
  ManagerThread(const ManagerThread&) = delete;
  ManagerThread& operator=(const ManagerThread&) = delete;

  // Ends and joins a running thread, then starts a new one whose timer calls tick every interval; ended
  // runs on the thread once its loop has stopped. Returns when the timer is set.
  void start(Block tick, Block ended);
  // Invalidates the timer and stops the loop; no tick starts afterwards.
  void end();
  // Waits until the thread has gone (at once when none runs).
  void join();
  // The thread runs and has not been told to end.
  bool isRunning() const;
  // Waits until what was posted to the loop before this call has run (ticks that fell due included);
  // returns at once when the thread is not running or ends meanwhile.
  void sync();

 private:
  void run(Block tick, Block ended);

  const std::shared_ptr<platform::Clock> clock_;
  const std::chrono::steady_clock::duration interval_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  platform::RunLoop* loop_ = nullptr;
  std::unique_ptr<platform::Timer> timer_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace velmor::app
