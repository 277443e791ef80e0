// Whether a due scheduled job may run now, and the watch over a running one. The checks, in order: the
// item belongs to a profile whose own login details name its account; schedules are not all disabled, on
// the machine or by the profile's monitor; the
// account's plan; a local backup's re-indexing marker, destination and account state; a low battery; another
// operation of the account in its slot. The first refusal sets the reason and the kind of record. The watch
// stops a running scheduled job once at the account's cut-off time of day or on a low battery.
// Runs on the watcher thread. Requires: the context outlives it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/foundation/VelmorScheduleItem.h"
#include "platform/PlistValue.h"

namespace platform {
class PowerSources;
}

namespace velmor::daemon {

class SchedulerContext;
class ScheduleNextRun;

class ScheduleAdmission {
 public:
  using Time = std::chrono::system_clock::time_point;

  static constexpr std::int64_t kCancelCutOff = 1;
  static constexpr std::int64_t kCancelLowBattery = 2;

  ScheduleAdmission(SchedulerContext& context, ScheduleNextRun& nextRun,
                    std::shared_ptr<const platform::PowerSources> powerSources);

  // --- Admission (for the context's current item) ---
  bool shouldStartScheduleOperationForCurrentScheduleItem();
  // The item's profile is a local user whose own login details name the item's account; reason set when not.
  bool isItemOfThisMachine(const VelmorScheduleItem& item);
  // The item's profile is a local user whose own login details name the item's account.
  static bool profileHoldsAccount(const VelmorScheduleItem& item);
  bool isSchedulesDisabled();
  // No rule is given for the plan: every account is admitted.
  bool isAccountValidForScheduleOperation();
  bool shouldStartScheduleLocalBackup();
  bool isAccountValidForLocalBackupUserName(const std::string& account);
  bool shouldSkipScheduleDueToLowBattery();
  bool shouldSkipOperationDueToOtherHighPriorityOperationInProgress();
  // The description of the first battery; nullopt when there is none.
  std::optional<platform::PlistDict> getBatteryStatusDetails() const;

  // A refused job: the post-run reset of the item, then its skip record.
  void skipScheduleOperationDueToConfirmationFailureForScheduleItem(const VelmorScheduleItem& item);
  void writeLogsForScheduleOperationSkip(const VelmorScheduleItem& item);

  // --- The watch over a running job ---
  // The job in hand was started at that time: the watch begins afresh.
  void scheduleOperationStarted(Time at);
  void checkCancellationFlagsForCurrentScheuleOperation();
  bool shouldStopScheduleOperationDueToCuttOff();
  bool shouldStopScheduleOperationDueLowBattery();
  void stopSceduleOperationWithCancellationType(std::int64_t cancellationType);
  // The stop request of the context's current item.
  nlohmann::json stopDetails() const;

  // The plan texts, kept for when the plan rule is known.
  static constexpr const char* kMobilesOnlyPlanText =
      "Your current plan allows data backup only from mobiles. Upgrade your account to backup unlimited "
      "computers and devices.";
  static constexpr const char* kReadOnlyPlanText =
      "Your current plan does not allow data backup for this computer. Contact Dunmeer support for details.";

 private:
  bool lowBatteryRuleHolds(const VelmorScheduleItem& item);
  void refuse(std::string text, std::int64_t logsUpdateType = 5);

  SchedulerContext& context_;
  ScheduleNextRun& nextRun_;
  const std::shared_ptr<const platform::PowerSources> powerSources_;
  std::mutex watchMutex_;
  std::optional<Time> jobStartedAt_;
  bool stopSent_ = false;
};

}  // namespace velmor::daemon
