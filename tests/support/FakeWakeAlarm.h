// A wake alarm that records the dates it is asked for and answers as the test says. Safe from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "platform/WakeAlarm.h"

namespace testsupport {

class FakeWakeAlarm : public platform::WakeAlarm {
 public:
  bool wakeSystemAt(SystemTime date) override {
    std::lock_guard lock(mutex_);
    dates_.push_back(date);
    return answer_;
  }
  bool disarmWakeAt(SystemTime date) override {
    std::lock_guard lock(mutex_);
    disarmed_.push_back(date);
    return true;
  }
  std::vector<SystemTime> disarmed() const {
    std::lock_guard lock(mutex_);
    return disarmed_;
  }
  void setAnswer(bool armed) {
    std::lock_guard lock(mutex_);
    answer_ = armed;
  }
  std::vector<SystemTime> dates() const {
    std::lock_guard lock(mutex_);
    return dates_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SystemTime> dates_;
  std::vector<SystemTime> disarmed_;
  bool answer_ = true;
};

}  // namespace testsupport
