// Power actions that only record what was asked and answer as the test says, with another user's session
// active or not as the test says. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <vector>

#include "platform/PowerActions.h"

namespace testsupport {

class FakePowerActions : public platform::PowerActions {
 public:
  bool suspend() override {
    std::lock_guard lock(mutex_);
    ++suspends_;
    return answer_;
  }
  bool powerOff(uid_t jobUser) override {
    std::lock_guard lock(mutex_);
    powerOffUsers_.push_back(jobUser);
    return answer_;
  }
  bool anotherUserIsActive(uid_t) override {
    std::lock_guard lock(mutex_);
    return anotherUserActive_;
  }
  void setAnotherUserActive(bool active) {
    std::lock_guard lock(mutex_);
    anotherUserActive_ = active;
  }
  int suspends() const {
    std::lock_guard lock(mutex_);
    return suspends_;
  }
  // The users of the power-offs asked for.
  std::vector<uid_t> powerOffs() const {
    std::lock_guard lock(mutex_);
    return powerOffUsers_;
  }

 private:
  mutable std::mutex mutex_;
  int suspends_ = 0;
  std::vector<uid_t> powerOffUsers_;
  bool anotherUserActive_ = false;
  bool answer_ = true;
};

}  // namespace testsupport
