/*
 * Takes one operation from waiting to finished, with one mutex guarding its flags, dependencies
 * and callbacks. start() settles under the lock whether to run, calls main() unlocked, then
 * records the finish under the lock and runs the callbacks unlocked. setCompletionBlock() and
 * whenFinished() test finished_ under that same lock, so a callback is either stored in time for
 * start() or run by its caller.
 */
#include "platform/Operation.h"

#include <cstdio>
#include <exception>

namespace platform {

void Operation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool Operation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool Operation::isReady() const {
  // Walks a copy of the list, so mutex_ is not held while each dependency locks its own.
  for (const auto& dependency : dependencies()) {
    if (!dependency->isFinished()) return isCancelled();
  }
  return true;
}

void Operation::addDependency(std::shared_ptr<Operation> operation) {
  if (!operation || operation.get() == this) return;
  std::lock_guard lock(mutex_);
  dependencies_.push_back(std::move(operation));
}

void Operation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  finishedChanged_.wait(lock, [this] { return finished_; });
}

void Operation::main() {
  if (block_) block_();
}

void Operation::start(const char* queueName) {
  bool run = false;
  {
    // A cancel() that gets the lock before this stops main(); a later one only sets the flag for
    // main() to poll.
    std::lock_guard lock(mutex_);
    run = !cancelled_;
    executing_ = run;
  }
  if (run) {
    try {
      main();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "OperationQueue \"%s\": operation threw: %s\n", queueName, e.what());
    } catch (...) {
      std::fprintf(stderr, "OperationQueue \"%s\": operation threw a non-standard exception\n", queueName);
    }
  }
  std::vector<std::function<void()>> listeners;
  Block completion;
  {
    std::lock_guard lock(mutex_);
    executing_ = false;
    finished_ = true;
    // Taken out here and called after unlocking: a queue's listener pumps, and isReady() on a
    // waiting operation locks this mutex again through isFinished().
    listeners.swap(finishListeners_);
    completion.swap(completionBlock_);
    // Finished dependencies are no longer needed; dropping them lets long chains be freed.
    dependencies_.clear();
    block_ = nullptr;
    // Waiters may wake before the completion action has run.
    finishedChanged_.notify_all();
  }
  // The owner's action first: a queue's listeners may let the next operation start.
  runCompletion(completion, queueName);
  for (auto& listener : listeners) listener();
}

void Operation::setCompletionBlock(Block block) {
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      completionBlock_ = std::move(block);
      return;
    }
  }
  runCompletion(block, "");
}

void Operation::runCompletion(Block& block, const char* queueName) {
  if (!block) return;
  try {
    block();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OperationQueue \"%s\": completion action threw: %s\n", queueName, e.what());
  } catch (...) {
    std::fprintf(stderr, "OperationQueue \"%s\": completion action threw a non-standard exception\n",
                 queueName);
  }
}

void Operation::whenFinished(std::function<void()> listener) {
  {
    std::lock_guard lock(mutex_);
    if (!finished_) {
      finishListeners_.push_back(std::move(listener));
      return;
    }
  }
  listener();
}

bool Operation::markEnqueued() {
  // Test and set share one lock, so of two racing callers just one gets true.
  std::lock_guard lock(mutex_);
  if (enqueued_) return false;
  enqueued_ = true;
  return true;
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard lock(mutex_);
  return dependencies_;
}

}  // namespace platform
