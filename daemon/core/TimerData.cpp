/*
 * Holds one profile's start-backup timer and its settings behind a single mutex. Replacing or
 * dropping the timer takes it out of the record under the lock and stops it after the lock is
 * released.
 */
#include "daemon/core/TimerData.h"

#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

namespace velmor::daemon {

TimerData::~TimerData() {
  // The timer is thread-safe to invalidate; stopping it here means no start fires for a dropped record.
  if (startBackupTimer_ && startBackupTimer_->isValid()) startBackupTimer_->invalidate();
}

// The raw pointer does not keep the timer alive: a later set or InvalidateTimerData() may release
// it.
platform::Timer* TimerData::startBackupTimer() const {
  std::lock_guard lock(mutex_);
  return startBackupTimer_.get();
}

void TimerData::setStartBackupTimer(std::unique_ptr<platform::Timer> timer) {
  std::shared_ptr<platform::Timer> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(startBackupTimer_);
    startBackupTimer_ = std::move(timer);
  }
  // Stopped outside the lock, so nothing the timer does while stopping can block on this record's
  // mutex.
  if (previous && previous->isValid()) previous->invalidate();
}

std::int64_t TimerData::timerCount() const {
  std::lock_guard lock(mutex_);
  return timerCount_;
}
void TimerData::setTimerCount(std::int64_t count) {
  std::lock_guard lock(mutex_);
  timerCount_ = count;
}
bool TimerData::isTimerEnabled() const {
  std::lock_guard lock(mutex_);
  return isTimerEnabled_;
}
void TimerData::setIsTimerEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  isTimerEnabled_ = enabled;
}
std::string TimerData::username() const {
  std::lock_guard lock(mutex_);
  return username_;
}
void TimerData::setUsername(std::string name) {
  std::lock_guard lock(mutex_);
  username_ = std::move(name);
}
bool TimerData::isCDPEvent() const {
  std::lock_guard lock(mutex_);
  return isCDPEvent_;
}
void TimerData::setIsCDPEvent(bool cdp) {
  std::lock_guard lock(mutex_);
  isCDPEvent_ = cdp;
}
VelmorDaemonController* TimerData::mainController() const {
  std::lock_guard lock(mutex_);
  return mainController_;
}
void TimerData::setMainController(VelmorDaemonController* controller) {
  std::lock_guard lock(mutex_);
  mainController_ = controller;
}

void TimerData::InvalidateTimerData() {
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    // Moving the timer out makes a second call find none, so it is queued only once.
    timer = std::move(startBackupTimer_);
  }
  if (!timer) return;
  // The timer runs on the main loop; it is stopped and released there.
  platform::DispatchQueue::main()->async([timer] {
    if (timer->isValid()) timer->invalidate();
  });
}

}  // namespace velmor::daemon
