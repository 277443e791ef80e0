#include "platform/Clock.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <exception>
#include <thread>
#include <unordered_map>

#include <pthread.h>

namespace platform {
namespace {

namespace asio = boost::asio;

// All wake-ups of the real clock live on one thread running an io_context; every timer operation is
// posted there, so the timer map needs no lock.
class RealClock final : public Clock {
 public:
  RealClock() : guard_(asio::make_work_guard(io_)) {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "velmor.clock");
      io_.run();
    }).detach();
  }

  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  SystemTime systemNow() const override { return std::chrono::system_clock::now(); }

  WakeupId callAt(SteadyTime deadline, Callback fire) override {
    const WakeupId id = nextId_.fetch_add(1);
    asio::post(io_, [this, id, deadline, fire = std::move(fire)]() mutable {
      auto timer = std::make_unique<asio::steady_timer>(io_, deadline);
      timer->async_wait([this, id, fire = std::move(fire)](const boost::system::error_code& ec) {
        // cancel() erases the entry; a wait that completed before its cancel was seen must not fire.
        if (timers_.erase(id) == 0 || ec) return;
        try {
          fire();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Clock: wake-up threw: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "Clock: wake-up threw\n");
        }
      });
      timers_.emplace(id, std::move(timer));
    });
    return id;
  }

  void cancel(WakeupId id) override {
    asio::post(io_, [this, id] {
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      auto timer = std::move(it->second);
      timers_.erase(it);
      timer->cancel();
      // The aborted handler still refers to the timer object until it runs; keep it alive until then.
      asio::post(io_, [timer = std::move(timer)] {});
    });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::atomic<WakeupId> nextId_{1};
  std::unordered_map<WakeupId, std::unique_ptr<asio::steady_timer>> timers_;
};

}  // namespace

std::shared_ptr<Clock> Clock::real() {
  // Never destroyed: its thread may still be firing while other static objects go away at exit.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *clock;
}

// Starts at an arbitrary but fixed point so tests see the same times on every run.
ManualClock::ManualClock()
    : steady_(SteadyTime{} + std::chrono::hours(1000)),
      system_(SystemTime{} + std::chrono::seconds(1'700'000'000)) {}

Clock::SteadyTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

Clock::SystemTime ManualClock::systemNow() const {
  std::lock_guard lock(mutex_);
  return system_;
}

Clock::WakeupId ManualClock::callAt(SteadyTime deadline, Callback fire) {
  std::lock_guard lock(mutex_);
  const WakeupId id = nextId_++;
  pending_.emplace(deadline, std::make_pair(id, std::move(fire)));
  return id;
}

void ManualClock::cancel(WakeupId id) {
  std::lock_guard lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second.first == id) {
      pending_.erase(it);
      return;
    }
  }
}

void ManualClock::advance(std::chrono::steady_clock::duration by) {
  std::unique_lock lock(mutex_);
  const SteadyTime target = steady_ + by;
  // One wake-up at a time, without the lock, so a callback may ask for the next one (a repeating timer).
  while (!pending_.empty() && pending_.begin()->first <= target) {
    auto node = pending_.extract(pending_.begin());
    if (node.key() > steady_) {
      system_ += node.key() - steady_;
      steady_ = node.key();
    }
    Callback fire = std::move(node.mapped().second);
    lock.unlock();
    fire();
    lock.lock();
  }
  system_ += target - steady_;
  steady_ = target;
}

void ManualClock::setSystemNow(SystemTime time) {
  std::lock_guard lock(mutex_);
  system_ = time;
}

std::size_t ManualClock::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace platform
