/*
 * Runs a tick handler on a thread that has its own run loop and repeating timer. start() creates
 * the loop before the thread that uses it, and stop() takes them down in the opposite order.
 */
#include "daemon/core/TickThread.h"

#include <pthread.h>

#include <exception>

#include "daemon/core/DaemonTrace.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"

namespace velmor::daemon {

TickThread::TickThread(std::string name, std::chrono::steady_clock::duration interval, Tick tick,
                       std::shared_ptr<platform::Clock> clock)
    : name_(std::move(name)), interval_(interval), tick_(std::move(tick)), clock_(std::move(clock)) {}

TickThread::~TickThread() { stop(); }

void TickThread::start() {
  if (thread_.joinable()) return;
  loop_ = std::make_unique<platform::RunLoop>();
  thread_ = std::thread([this] {
    // Linux refuses thread names above 15 characters plus the terminator, so a longer name is cut
    // instead of lost.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    platform::Timer timer(*loop_, interval_, true, [this] { runTick(); }, clock_);
    loop_->run();
    timer.invalidate();
  });
}

void TickThread::stop() {
  if (!thread_.joinable()) return;
  loop_->stop();
  // The thread still uses the loop until it has been joined, so the loop is released last.
  thread_.join();
  loop_.reset();
}

void TickThread::runTick() {
  try {
    tick_();
  } catch (const std::exception& error) {
    DaemonTrace::daemon("Exception in " + name_ + " tick: " + error.what());
  } catch (...) {
    DaemonTrace::daemon("Exception in " + name_ + " tick");
  }
}

}  // namespace velmor::daemon
