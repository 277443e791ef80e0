// The one replaceable destination of a class's trace lines (a std::function-like sink), kept by the class
// in a function-local static. Safe from any thread: the sink is copied under the lock and called outside
// it, so a slow sink never blocks a replacement and a sink may itself install another.
#pragma once

#include <mutex>
#include <utility>

namespace velmor {

template <typename Sink>
class TraceSinkSlot {
 public:
  void set(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }

  // Does nothing while no sink is installed.
  template <typename... Args>
  void emit(Args&&... args) const {
    Sink copy;
    {
      std::lock_guard lock(mutex_);
      copy = sink_;
    }
    if (copy) copy(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex mutex_;
  Sink sink_;
};

}  // namespace velmor
