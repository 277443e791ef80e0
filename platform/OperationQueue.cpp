#include "platform/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <pthread.h>

namespace platform {
namespace {

// Width used for kDefaultMaxConcurrentOperationCount.
constexpr int kDefaultWidth = 64;

}  // namespace

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
  explicit State(std::string n) : name(std::move(n)) {}

  const std::string name;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::list<std::shared_ptr<Operation>> waiting;  // in the order added
  std::list<std::shared_ptr<Operation>> running;
  int width = kDefaultMaxConcurrentOperationCount;
  int threads = 0;  // one per running operation

  // The queue whose operation the calling thread is running.
  static thread_local const State* tCurrent;

  int limitLocked() const { return width < 0 ? kDefaultWidth : std::max(width, 1); }

  // The first waiting operation that may start, taken off the waiting list; nullptr if there is none.
  std::shared_ptr<Operation> takeReadyLocked() {
    if (static_cast<int>(running.size()) >= limitLocked()) return nullptr;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if ((*it)->isReady()) {
        auto operation = std::move(*it);
        waiting.erase(it);
        running.push_back(operation);
        return operation;
      }
    }
    return nullptr;
  }

  // Starts a thread for each operation that may start now.
  void pumpLocked() {
    while (auto operation = takeReadyLocked()) {
      ++threads;
      std::thread([self = shared_from_this(), operation = std::move(operation)]() mutable {
        self->work(std::move(operation));
      }).detach();
    }
  }

  void pump() {
    std::lock_guard lock(mutex);
    pumpLocked();
  }

  // A worker thread: runs its operation, then keeps taking ready ones until there are none.
  void work(std::shared_ptr<Operation> operation) {
    const std::string threadName = name.empty() ? "velmor.ops" : name.substr(0, 15);
    pthread_setname_np(pthread_self(), threadName.c_str());
    tCurrent = this;
    while (operation) {
      operation->start(name.c_str());
      std::lock_guard lock(mutex);
      running.remove(operation);
      operation.reset();
      operation = takeReadyLocked();
      // Finishing may have made several ready (dependencies) or freed places; start them too.
      pumpLocked();
      if (!operation) {
        --threads;
        changed.notify_all();
      }
    }
    tCurrent = nullptr;
  }
};

thread_local const OperationQueue::State* OperationQueue::State::tCurrent = nullptr;

OperationQueue::OperationQueue(std::string_view name) : state_(std::make_shared<State>(std::string(name))) {}

OperationQueue::~OperationQueue() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->waiting.empty() && state_->threads == 0; });
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  if (!operation->markEnqueued())
    throw std::invalid_argument("OperationQueue \"" + state_->name + "\": operation was already added");
  const auto dependencies = operation->dependencies();
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(operation);
    state_->pumpLocked();
  }
  // A dependency that finishes later, perhaps on another queue, lets this one start.
  std::weak_ptr<State> weak = state_;
  for (const auto& dependency : dependencies) {
    dependency->whenFinished([weak] {
      if (auto state = weak.lock()) state->pump();
    });
  }
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(Operation::Block block) {
  auto operation = std::make_shared<Operation>(std::move(block));
  addOperation(operation);
  return operation;
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->width;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(state_->mutex);
  state_->width = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
  state_->pumpLocked();
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(state_->mutex);
  for (const auto& operation : state_->waiting) operation->cancel();
  for (const auto& operation : state_->running) operation->cancel();
  // Cancelled operations are ready at once; they are retired without running.
  state_->pumpLocked();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  if (State::tCurrent == state_.get())
    throw std::logic_error("OperationQueue \"" + state_->name +
                           "\": waiting for all operations from one of them would never end");
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->waiting.empty() && state_->running.empty(); });
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size() + state_->running.size();
}

const std::string& OperationQueue::name() const { return state_->name; }

}  // namespace platform
