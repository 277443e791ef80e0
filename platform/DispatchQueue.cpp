#include "platform/DispatchQueue.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <set>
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

// A serial queue. Whoever owns the queue (a pool task, or a thread inside sync()) runs its items in order;
// ownership is a flag under the queue's lock, taken and given back like a mutex. sync() takes the queue
// when it is free (or waits until it is), then runs on its own thread the async blocks sent before the
// call, then its block. Ownership is never handed to one chosen waiter: the owner only marks the queue
// free and wakes a waiter, so a thread that calls sync() again at once may take it first, as with a plain
// mutex, instead of every call costing a switch to the next waiter's thread. Async blocks run in order
// whoever owns the queue; the pool drains them only when no sync() caller waits, so sync() never needs a
// free pool thread to make progress.
class SerialQueue final : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}

  void async(Block block) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(block));
    ++sent_;
    if (!owned_) scheduleDrainLocked();
  }

  void sync(const Block& block) override {
    if (isCurrent()) throwReentry(label_);
    {
      std::unique_lock lock(mutex_);
      // The async blocks sent before this call (by any thread) run before the block; later ones may not.
      const std::uint64_t before = sent_;
      if (owned_) {
        const auto ticket = waitingTickets_.insert(before);
        while (owned_) {
          free_.wait(lock);
          wakePending_ = false;
        }
        waitingTickets_.erase(ticket);
      }
      owned_ = true;
      if (ran_ < before) runUntilLocked(lock, before);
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
  // Items a pool task runs before it lets other queues have its thread.
  static constexpr int kBatch = 64;

  void scheduleDrainLocked() {
    if (drainScheduled_) return;
    drainScheduled_ = true;
    asio::post(pool(), [self = shared_from_this()] { self->drainFromPool(); });
  }

  // A pool task: runs async blocks until none is left, a batch is done, or it reaches the blocks sent after
  // the earliest waiting sync() call (that caller's block comes first).
  void drainFromPool() {
    std::unique_lock lock(mutex_);
    drainScheduled_ = false;
    if (owned_) return;  // whoever owns the queue gives it back through passOnLocked()
    owned_ = true;
    {
      CurrentScope scope(this);
      for (int budget = kBatch; budget > 0 && !items_.empty(); --budget) {
        if (!waitingTickets_.empty() && ran_ >= *waitingTickets_.begin()) break;
        runFrontLocked(lock);
      }
    }
    passOnLocked();
  }

  // Owning the queue: runs async blocks until `count` have run in all.
  void runUntilLocked(std::unique_lock<std::mutex>& lock, std::uint64_t count) {
    CurrentScope scope(this);
    while (ran_ < count) runFrontLocked(lock);
  }

  void runFrontLocked(std::unique_lock<std::mutex>& lock) {
    Block block = std::move(items_.front());
    items_.pop_front();
    ++ran_;
    lock.unlock();
    runCaught(label_, block);
    block = nullptr;  // what the block holds goes before the lock is taken again
    lock.lock();
  }

  // The owner gives the queue back: a waiting sync() caller is woken (once: a woken one that finds the queue
  // taken again waits for the next release), or else the pool takes the remaining async blocks.
  void passOnLocked() {
    owned_ = false;
    if (!waitingTickets_.empty()) {
      if (!wakePending_) {
        wakePending_ = true;
        free_.notify_one();
      }
    } else if (!items_.empty()) {
      scheduleDrainLocked();
    }
  }

  // End of a sync() block.
  void release() {
    std::lock_guard lock(mutex_);
    passOnLocked();
  }

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable free_;  // a sync() caller waits here for the queue to be free
  std::deque<Block> items_;       // async blocks not yet run
  std::uint64_t sent_ = 0;        // async blocks ever sent
  std::uint64_t ran_ = 0;         // async blocks taken to run (ran_ + items_.size() == sent_)
  // Of each sync() caller in free_.wait: how many async blocks were sent before its call.
  std::multiset<std::uint64_t> waitingTickets_;
  bool wakePending_ = false;      // a waiter was woken and has not yet looked at the queue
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
