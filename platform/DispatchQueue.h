// Serial and concurrent work queues in the manner of the design's dispatch queues, over a shared Boost.Asio
// thread pool. A serial queue runs its blocks one at a time in the order given. sync() onto the queue the
// caller is already running on is a programming error: it is caught (std::logic_error) instead of
// deadlocking. The main queue runs on the program's loop once bound (RunLoop::bindMainQueue, or the Qt loop).
// Safe to call from any thread.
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

  // A new serial queue; the label names it in logs and thread names.
  static std::shared_ptr<DispatchQueue> serial(std::string_view label);
  // The process-wide concurrent queue (the thread pool itself).
  static std::shared_ptr<DispatchQueue> global();
  // The queue of the main thread's loop.
  static std::shared_ptr<DispatchQueue> main();

  virtual ~DispatchQueue() = default;

  // Runs the block later; never blocks the caller. Exceptions from the block are caught and logged.
  virtual void async(Block block) = 0;
  // Runs the block and waits for it; exceptions from the block are rethrown to the caller.
  virtual void sync(const Block& block) = 0;
  // Runs the block once the delay has passed.
  virtual void asyncAfter(std::chrono::steady_clock::duration delay, Block block) = 0;

  virtual const std::string& label() const = 0;
  // True when the calling thread is running a block of this queue.
  virtual bool isCurrent() const = 0;

  // For the main queue: how blocks reach the program's loop. Set by RunLoop or the Qt program at start.
  using MainExecutor = std::function<void(Block)>;
  static void setMainExecutor(MainExecutor executor);
};

}  // namespace platform
