// One unit of work for an OperationQueue: a block, or a subclass's main(). It runs at most once, only after
// its dependencies have finished, and never if it was cancelled first; a running one sees isCancelled()
// and may stop early. Shared between the queue and whoever made it; safe to call from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  using Block = std::function<void()>;

  Operation() = default;
  explicit Operation(Block block) : block_(std::move(block)) {}
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;
  // True when every dependency has finished (or this one is cancelled, so it can be retired).
  bool isReady() const;

  // This operation will not start before `operation` has finished. Requires: not yet added to a queue.
  void addDependency(std::shared_ptr<Operation> operation);

  // Blocks until the operation has finished (run, or retired after a cancel).
  void waitUntilFinished();

  // The action run once when the operation has finished, on the finishing thread, also when a cancel
  // retires it without running; set after it has finished, it runs at once on the caller's thread. A later
  // call replaces an action that has not run yet; an action that has run is never run again.
  void setCompletionBlock(Block block);

 protected:
  // The work; by default the block given at construction.
  virtual void main();

 private:
  friend class OperationQueue;

  // Runs main() unless cancelled, then marks the operation finished and tells those waiting on it.
  void start(const char* queueName);
  static void runCompletion(Block& block, const char* queueName);
  // Calls `listener` once the operation has finished (at once if it already has), on the finishing thread.
  void whenFinished(std::function<void()> listener);
  // Marks the operation as handed to a queue; false if it already was.
  bool markEnqueued();
  std::vector<std::shared_ptr<Operation>> dependencies() const;

  Block block_;
  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool cancelled_ = false;
  bool executing_ = false;
  bool finished_ = false;
  bool enqueued_ = false;
  std::vector<std::shared_ptr<Operation>> dependencies_;
  std::vector<std::function<void()>> finishListeners_;
  Block completionBlock_;
};

}  // namespace platform
