// Sleep, wake and power-off around scheduled jobs. On will-sleep it arms a wake 40 seconds ahead for a
// running scheduled job whose account asked for wakes, or else at the earliest waiting item of such an
// account; on an early wake it withdraws that wake. After a job it woke the machine for, it suspends the
// machine 40 seconds later when the machine is idle; after a job that asked for it, it powers the machine
// off. Without actions of the caller's, the system's are used, and they ask only while the setting
// "AllowPowerActions" is not false. Will-sleep and did-wake
// come from the main thread, the after-job steps from the thread that finishes the job; the state is under
// one mutex. Requires: the context outlives it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/Clock.h"

namespace platform {
class PowerActions;
class WakeAlarm;
}  // namespace platform

namespace velmor::daemon {

class SchedulerContext;

class SchedulePowerManager {
 public:
  using Time = std::chrono::system_clock::time_point;

  SchedulePowerManager(SchedulerContext& context, std::shared_ptr<platform::WakeAlarm> wakeAlarm,
                       std::shared_ptr<platform::PowerActions> powerActions);
  ~SchedulePowerManager();
  SchedulePowerManager(const SchedulePowerManager&) = delete;
  SchedulePowerManager& operator=(const SchedulePowerManager&) = delete;

  bool shouldPreventSystemSleepForOngoingScheduleOperation();
  void wakeSystemForUpcomingScheduleOperation();
  void resetScheduledSleep();
  // The account's "SleepWakeupModeKey" in the profile's settings; NO when missing.
  bool shouldWakeForUser(std::string_view account, std::string_view profile);

  void putSystemToSleepPostScheduleOperation();
  void shutDownSystem();

  bool didWakeUpSystemFromSleepDuringBackup() const;
  std::optional<Time> scheduledSystemWakeDate() const;

 private:
  static bool powerActionsAllowed();

  SchedulerContext& context_;
  const std::shared_ptr<platform::WakeAlarm> wakeAlarm_;
  const std::shared_ptr<platform::PowerActions> powerActions_;
  mutable std::mutex mutex_;
  bool didWake_ = false;
  std::optional<Time> scheduledWake_;
  // The wake armed for a running job, withdrawn when no longer needed.
  std::optional<Time> runningJobWake_;
  std::optional<platform::Clock::WakeupId> pendingSleep_;
};

}  // namespace velmor::daemon
