#include "daemon/scheduler/SchedulerContext.h"

namespace velmor::daemon {

SchedulerContext::SchedulerContext(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

std::string SchedulerContext::schedulerPlistPath() const {
  std::lock_guard lock(mutex_);
  return schedulerPlistPath_;
}

void SchedulerContext::setSchedulerPlistPath(std::string path) {
  std::lock_guard lock(mutex_);
  schedulerPlistPath_ = std::move(path);
}

void SchedulerContext::consider(const VelmorScheduleItem& item) {
  std::lock_guard lock(mutex_);
  current_ = item;
  user_ = item.accountName();
  profile_ = item.profileName();
}

std::optional<VelmorScheduleItem> SchedulerContext::currentConsideredScheduleItem() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::string SchedulerContext::userConsideredForSchedule() const {
  std::lock_guard lock(mutex_);
  return user_;
}

std::string SchedulerContext::profileConsideredForSchedule() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

void SchedulerContext::resetRecord() {
  std::lock_guard lock(mutex_);
  errorMsg_.clear();
  logsUpdateType_.store(0);
  shouldAddViewLogs_.store(false);
}

std::string SchedulerContext::errorMsg() const {
  std::lock_guard lock(mutex_);
  return errorMsg_;
}

void SchedulerContext::setErrorMsg(std::string text) {
  std::lock_guard lock(mutex_);
  errorMsg_ = std::move(text);
}

}  // namespace velmor::daemon
