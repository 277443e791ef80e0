// An idle-time source whose answer the test sets. Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/IdleTime.h"

namespace testsupport {

class FakeIdleTime : public platform::IdleTime {
 public:
  std::chrono::nanoseconds idleTime() const override { return std::chrono::nanoseconds(idle_.load()); }
  void set(std::chrono::nanoseconds idle) { idle_.store(idle.count()); }

 private:
  std::atomic<std::int64_t> idle_{0};
};

}  // namespace testsupport
