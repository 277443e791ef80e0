// Runs Operations on threads of its own, starting them in the order added (among those that are ready), at
// most maxConcurrentOperationCount at a time. Operations may run for a long time, so they never take
// threads from the dispatch pool. Safe to call from any thread; destroying the queue waits for its
// operations to finish.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Operation.h"

namespace platform {

class OperationQueue {
 public:
  // The width of a queue that was given none.
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  explicit OperationQueue(std::string_view name = {});
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Throws std::invalid_argument for an operation that was already added to a queue.
  void addOperation(std::shared_ptr<Operation> operation);
  std::shared_ptr<Operation> addOperationWithBlock(Operation::Block block);

  int maxConcurrentOperationCount() const;
  // 1 makes the queue serial; kDefaultMaxConcurrentOperationCount lets it run as many as it sensibly can.
  void setMaxConcurrentOperationCount(int count);

  // Cancels every operation: waiting ones never start, running ones see isCancelled().
  void cancelAllOperations();
  // Blocks until every operation added so far has finished. Throws std::logic_error when called from one of
  // this queue's own operations, which could never finish.
  void waitUntilAllOperationsAreFinished();
  // Operations added and not yet finished.
  std::size_t operationCount() const;

  const std::string& name() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
