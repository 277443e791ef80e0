// Serial and concurrent work queues in the manner of the design's dispatch queues, over a shared Boost.Asio
// thread pool. A serial queue runs its blocks one at a time in the order given. sync() onto the queue the
// caller is already running on is a programming error: it is caught (std::logic_error) instead of
// deadlocking, also through a chain (A -> B -> A), because sync() runs the block on the caller's thread.
// The main queue runs on the program's loop once bound (RunLoop::bindMainQueue, or the Qt loop); blocks
// sent before that wait for the binding. Safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class DispatchQueue {
 public:
  using Block = std::function<void()>;

  // A new serial queue; the label names it in logs.
  static std::shared_ptr<DispatchQueue> serial(std::string_view label);
  // The process-wide concurrent queue (the thread pool itself).
  static std::shared_ptr<DispatchQueue> global();
  // The queue of the main thread's loop.
  static std::shared_ptr<DispatchQueue> main();

  virtual ~DispatchQueue() = default;

  // Runs the block later; never blocks the caller. Exceptions from the block are caught and logged.
  virtual void async(Block block) = 0;
  // Runs the block and waits for it; exceptions from the block are rethrown to the caller. Throws
  // std::logic_error when the calling thread is already running a block of this queue.
  virtual void sync(const Block& block) = 0;
  // Runs the block once the delay has passed.
  virtual void asyncAfter(std::chrono::steady_clock::duration delay, Block block) = 0;

  virtual const std::string& label() const = 0;
  // True when the calling thread is running a block of this queue.
  virtual bool isCurrent() const = 0;

  // For the main queue: how blocks reach the program's loop. Set by RunLoop or the Qt program at start,
  // from the thread that runs the loop (that thread then counts as running the main queue). The executor
  // must only post the block onward; it is called under the main queue's lock. An empty one unbinds.
  using MainExecutor = std::function<void(Block)>;
  static void setMainExecutor(MainExecutor executor);
};

}  // namespace platform
