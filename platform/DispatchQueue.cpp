#include "platform/DispatchQueue.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace platform {
namespace {

namespace asio = boost::asio;

asio::thread_pool& pool() {
  // Never destroyed: blocks may still be running while static objects go away at exit. Wider than the
  // processor count because blocks may wait on files and sockets.
  static auto* threads =
      new asio::thread_pool(std::max<std::size_t>(8, 2 * std::size_t{std::thread::hardware_concurrency()}));
  return *threads;
}

// The queues whose blocks the calling thread is running, innermost first: a list through the scopes on the
// thread's stack. A thread runs several at once when a block calls sync() onto another queue, because the
// synced block runs on the caller's thread. Only a plain pointer is thread-local, so nothing is destroyed at
// thread or process exit: static objects still call sync() from their destructors after the main thread's
// thread-local objects are gone.
class CurrentScope;
thread_local const CurrentScope* tInnermostScope = nullptr;

class CurrentScope {
 public:
  explicit CurrentScope(const DispatchQueue* queue) : queue_(queue), outer_(tInnermostScope) {
    tInnermostScope = this;
  }
  ~CurrentScope() { tInnermostScope = outer_; }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

  static bool runningOn(const DispatchQueue* queue) {
    for (const CurrentScope* scope = tInnermostScope; scope; scope = scope->outer_) {
      if (scope->queue_ == queue) return true;
    }
    return false;
  }

 private:
  const DispatchQueue* queue_;
  const CurrentScope* outer_;
};

bool runningOn(const DispatchQueue* queue) { return CurrentScope::runningOn(queue); }

// Runs a block of async(): nothing may escape onto a pool thread or a loop.
void runCaught(const std::string& label, const DispatchQueue::Block& block) {
  try {
    block();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DispatchQueue \"%s\": block threw: %s\n", label.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "DispatchQueue \"%s\": block threw a non-standard exception\n", label.c_str());
  }
}

[[noreturn]] void throwReentry(const std::string& label) {
  throw std::logic_error("DispatchQueue \"" + label +
                         "\": sync() from a block already running on this queue would deadlock");
}

void scheduleAfter(std::shared_ptr<DispatchQueue> queue, std::chrono::steady_clock::duration delay,
                   DispatchQueue::Block block) {
  auto clock = Clock::real();
  clock->callAt(clock->now() + delay,
                [queue = std::move(queue), block = std::move(block)]() mutable { queue->async(std::move(block)); });
}

// A serial queue. Whoever owns the queue (a pool task, or a thread inside sync()) runs its items in order.
// sync() enqueues a marker and sleeps on its own condition variable until the owner reaches it; ownership
// then passes straight to that thread, which runs its block itself. When a sync() caller is waiting behind
// async blocks, the owner hands the queue to it to run them on its thread; the pool drains the queue only
// when no sync() caller waits. A caller that finds the queue unowned takes it and runs the items ahead of
// its own, so sync() never needs a free pool thread to make progress.
class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}

  void async(Block block) override {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{std::move(block), nullptr});
    if (!owned_) scheduleDrainLocked();
  }

  void sync(const Block& block) override {
    if (isCurrent()) throwReentry(label_);
    {
      std::unique_lock lock(mutex_);
      if (owned_ || !items_.empty()) {
        Waiter me;
        items_.push_back(Item{{}, &me});
        waiters_.push_back(&me);
        // Unowned means no one else waits, so the items ahead of ours are async blocks only.
        if (!owned_) {
          owned_ = true;
          me.state = Waiter::State::kOwner;
        }
        me.wake.wait(lock, [&me] { return me.state != Waiter::State::kWaiting; });
        if (me.state == Waiter::State::kOwner) drainLocked(lock, &me);
      } else {
        owned_ = true;
      }
    }
    struct Release {
      SerialQueue* queue;
      ~Release() { queue->release(); }
    } release{this};
    CurrentScope scope(this);
    block();
  }

  void asyncAfter(std::chrono::steady_clock::duration delay, Block block) override {
    scheduleAfter(shared_from_this(), delay, std::move(block));
  }

  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return runningOn(this); }

 private:
  // A thread inside sync(), on its own stack. Only touched under mutex_.
  struct Waiter {
    enum class State { kWaiting, kOwner, kReached };
    State state = State::kWaiting;  // kOwner: run the items ahead of the marker; kReached: run the block
    std::condition_variable wake;
  };
  struct Item {
    Block block;
    Waiter* waiter;  // set for the marker of a sync() caller
  };

  // Items a pool task runs before it lets other queues have its thread.
  static constexpr int kBatch = 64;

  void scheduleDrainLocked() {
    if (drainScheduled_) return;
    drainScheduled_ = true;
    asio::post(pool(), [self = shared_from_this()] { self->drainFromPool(); });
  }

  void drainFromPool() {
    std::unique_lock lock(mutex_);
    drainScheduled_ = false;
    if (owned_) return;  // a sync() caller took the queue and drains it
    owned_ = true;
    drainLocked(lock, nullptr);
  }

  // Runs async items while owning the queue. With `mine` (the first waiter, which owns the queue) it runs
  // up to that marker and returns with ownership kept for the caller; from the pool it stops at the first
  // marker or after a batch and passes the queue on.
  void drainLocked(std::unique_lock<std::mutex>& lock, Waiter* mine) {
    CurrentScope scope(this);
    for (int budget = kBatch;; --budget) {
      if (mine != nullptr && items_.front().waiter == mine) {
        items_.pop_front();
        waiters_.pop_front();
        return;
      }
      if (items_.empty() || items_.front().waiter != nullptr || (mine == nullptr && budget == 0)) {
        passOnLocked();
        return;
      }
      Item item = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      runCaught(label_, item.block);
      lock.lock();
    }
  }

  // The owner stops running the queue: the next sync() caller gets it, to run its block if its marker is
  // next or else the async blocks ahead of it; with no one waiting, remaining items go to a pool task.
  void passOnLocked() {
    if (waiters_.empty()) {
      owned_ = false;
      if (!items_.empty()) scheduleDrainLocked();
      return;
    }
    Waiter* next = waiters_.front();
    if (items_.front().waiter == next) {
      items_.pop_front();
      waiters_.pop_front();
      next->state = Waiter::State::kReached;
    } else {
      next->state = Waiter::State::kOwner;
    }
    // Under the lock: once it sees its new state the waiter may return and its condition variable go.
    next->wake.notify_one();
  }

  // End of a sync() block.
  void release() {
    std::lock_guard lock(mutex_);
    passOnLocked();
  }

  const std::string label_;
  std::mutex mutex_;
  std::deque<Item> items_;
  std::deque<Waiter*> waiters_;  // the waiters whose markers are in items_, in the same order
  bool owned_ = false;
  bool drainScheduled_ = false;
};

// The pool itself: blocks run side by side; sync() runs on the caller's thread.
class GlobalQueue final : public DispatchQueue, public std::enable_shared_from_this<GlobalQueue> {
 public:
  void async(Block block) override {
    asio::post(pool(), [this, block = std::move(block)] {
      CurrentScope scope(this);
      runCaught(label_, block);
    });
  }
  void sync(const Block& block) override {
    CurrentScope scope(this);
    block();
  }
  void asyncAfter(std::chrono::steady_clock::duration delay, Block block) override {
    scheduleAfter(shared_from_this(), delay, std::move(block));
  }
  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return runningOn(this); }

 private:
  const std::string label_ = "global";
};

// Blocks go to the program's loop through the executor; before a loop is bound they are held in order.
class MainQueue final : public DispatchQueue, public std::enable_shared_from_this<MainQueue> {
 public:
  void async(Block block) override {
    Block wrapped = [this, block = std::move(block)] {
      CurrentScope scope(this);
      runCaught(label_, block);
    };
    std::lock_guard lock(mutex_);
    if (executor_)
      executor_(std::move(wrapped));
    else
      held_.push_back(std::move(wrapped));
  }

  void sync(const Block& block) override {
    if (isCurrent()) throwReentry(label_);
    std::promise<void> done;
    auto finished = done.get_future();
    Block wrapped = [this, &block, &done] {
      CurrentScope scope(this);
      try {
        block();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    };
    {
      std::lock_guard lock(mutex_);
      if (executor_)
        executor_(std::move(wrapped));
      else
        held_.push_back(std::move(wrapped));
    }
    finished.get();
  }

  void asyncAfter(std::chrono::steady_clock::duration delay, Block block) override {
    scheduleAfter(shared_from_this(), delay, std::move(block));
  }

  const std::string& label() const override { return label_; }

  bool isCurrent() const override {
    if (runningOn(this)) return true;
    std::lock_guard lock(mutex_);
    return executor_ && loopThread_ == std::this_thread::get_id();
  }

  void bind(MainExecutor executor) {
    std::lock_guard lock(mutex_);
    executor_ = std::move(executor);
    loopThread_ = executor_ ? std::this_thread::get_id() : std::thread::id{};
    if (!executor_) return;
    for (auto& block : held_) executor_(std::move(block));
    held_.clear();
  }

 private:
  const std::string label_ = "main";
  mutable std::mutex mutex_;
  MainExecutor executor_;
  std::thread::id loopThread_;
  std::vector<Block> held_;
};

std::shared_ptr<MainQueue>& mainQueue() {
  static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return *queue;
}

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string_view label) {
  return std::make_shared<SerialQueue>(std::string(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
  static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<GlobalQueue>());
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() { return mainQueue(); }

void DispatchQueue::setMainExecutor(MainExecutor executor) { mainQueue()->bind(std::move(executor)); }

}  // namespace platform
