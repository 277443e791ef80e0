// The one replaceable destination of a class's trace lines (a std::function-like sink), kept by the class
// in a function-local static. Safe from any thread: a line takes a shared hold of the sink under the lock
// and calls it outside, so a slow sink never blocks a replacement and a sink may itself install another.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace velmor {

template <typename Sink>
class TraceSinkSlot {
 public:
  // An empty sink removes the current one.
  void set(Sink sink) {
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(mutex_);
    sink_ = std::move(next);
  }

  // Does nothing while no sink is installed.
  template <typename... Args>
  void emit(Args&&... args) const {
    std::shared_ptr<const Sink> sink;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
    }
    if (sink) (*sink)(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Sink> sink_;
};

}  // namespace velmor
