// The watcher's state that its collaborators share: the daemon (host), the clock, the archive's path, the
// item, account and profile in hand, the reason and kind of the record a refused job leaves, and the flags.
// The flags are atomics and the rest sits under one mutex, as the tick thread, the thread that finishes a
// job and the main thread (sleep and wake) all reach them. Owned by the controller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/foundation/VelmorScheduleItem.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class SchedulerHost;

class SchedulerContext {
 public:
  using Time = std::chrono::system_clock::time_point;

  explicit SchedulerContext(std::shared_ptr<platform::Clock> clock);

  Time now() const { return clock_->systemNow(); }
  const std::shared_ptr<platform::Clock>& clock() const { return clock_; }

  // nullptr until the daemon controller sets itself.
  SchedulerHost* host() const { return host_.load(); }
  void setHost(SchedulerHost* host) { host_.store(host); }

  std::string schedulerPlistPath() const;
  void setSchedulerPlistPath(std::string path);

  // The item last examined or started, its account (cut before ": ") and profile.
  void consider(const VelmorScheduleItem& item);
  std::optional<VelmorScheduleItem> currentConsideredScheduleItem() const;
  std::string userConsideredForSchedule() const;
  std::string profileConsideredForSchedule() const;

  // The record of the examined item.
  void resetRecord();
  std::string errorMsg() const;
  void setErrorMsg(std::string text);
  std::int64_t logsUpdateType() const { return logsUpdateType_.load(); }
  void setLogsUpdateType(std::int64_t type) { logsUpdateType_.store(type); }
  bool shouldAddViewLogsWithDetail() const { return shouldAddViewLogs_.load(); }
  void setShouldAddViewLogsWithDetail(bool value) { shouldAddViewLogs_.store(value); }

  std::atomic<bool> isAnyScheduleOperationInProgress{false};
  std::atomic<bool> isSystemWithBatteryPower{false};

 private:
  const std::shared_ptr<platform::Clock> clock_;
  std::atomic<SchedulerHost*> host_{nullptr};
  mutable std::mutex mutex_;
  std::string schedulerPlistPath_;
  std::optional<VelmorScheduleItem> current_;
  std::string user_;
  std::string profile_;
  std::string errorMsg_;
  std::atomic<std::int64_t> logsUpdateType_{0};
  std::atomic<bool> shouldAddViewLogs_{false};
};

}  // namespace velmor::daemon
