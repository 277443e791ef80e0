// The daemon's scheduler: one object, made at start-up, that owns a watcher thread whose tick reads the
// shared schedule archive and starts at most one due job per tick through the core-operation switch, or
// records why it may not run. While a scheduled job runs the tick only watches its cut-off and the battery.
// The coordinator calls back at the end of a job (from the thread that finishes it) and on sleep and wake
// (from the main thread). One collaborator per concern: next runs, admission, the daily account script and
// power. Set up and start from the start-up thread; the callbacks are safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "common/foundation/VelmorScheduleItem.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/scheduler/SchedulerContext.h"

namespace platform {
class Clock;
class PowerActions;
class PowerSources;
class RunLoop;
class WakeAlarm;
}  // namespace platform

namespace velmor::daemon {

class ScheduleAccountScript;
class ScheduleAdmission;
class ScheduleChangeRequests;
class ScheduleNextRun;
class SchedulePowerManager;
class SchedulerHost;

class VelmorSchedulerController {
 public:
  using Time = std::chrono::system_clock::time_point;

  // Empty members mean the system's (real clock, /sys power supplies, the system alarm, logind).
  struct Options {
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<const platform::PowerSources> powerSources;
    std::shared_ptr<platform::WakeAlarm> wakeAlarm;
    std::shared_ptr<platform::PowerActions> powerActions;
    // The watcher's interval; zero means the setting "SchedulerTickSeconds" (30 when absent).
    std::chrono::steady_clock::duration tickInterval{};
    // How long a tick waits for the archive's lock before it is skipped.
    std::chrono::milliseconds tickLockTimeout = std::chrono::seconds(2);
    // How the tick waits for a continuous-protection backup to stop; empty: a plain sleep.
    std::function<void(std::chrono::seconds)> pause;
  };

  explicit VelmorSchedulerController(Options options);
  VelmorSchedulerController() : VelmorSchedulerController(Options{}) {}
  // Stops the watcher thread and waits for it.
  ~VelmorSchedulerController();
  VelmorSchedulerController(const VelmorSchedulerController&) = delete;
  VelmorSchedulerController& operator=(const VelmorSchedulerController&) = delete;

  // --- Start-up ---
  // Makes the archive and its lock the daemon's alone (a lock another program could hold is replaced),
  // normalises older items, puts items left running or cancelled back to waiting, drops passed one-time
  // items and finds whether the machine has a battery.
  void inititalizeScheduler();
  void startScheduleWatching();
  // Not owned; nullptr drops every call out. Requires: a host outlives its being set.
  void setDaemonController(SchedulerHost* host);

  // The set-up steps.
  void resettingOldSchedules();
  void configureScheduledItems();
  void checkForBatteryPower();

  // --- The tick ---
  void readSchedulerSettingPlist();

  // --- From the coordinator ---
  void resetSchedulerPlistAfterScheduleOperationWithDetails(const nlohmann::json& details);
  void scheduleOperationCompletedWithDetails(const nlohmann::json& details);
  void resetSchedulerFlagOnScheduleOperationCompletion();
  bool shouldPreventSystemSleepForOngoingScheduleOperation();
  void wakeSystemForUpcomingScheduleOperation();
  void resetScheduledSleep();

  // --- Queries ---
  bool isAnyScheduleOperationInProgress() const { return context_.isAnyScheduleOperationInProgress.load(); }
  std::optional<VelmorScheduleItem> currentConsideredScheduleItem() const {
    return context_.currentConsideredScheduleItem();
  }
  // The time of the item in hand (for the operation logs).
  std::optional<Time> getCurrentConsideredScheduleTime() const;
  std::string schedulerPlistPath() const { return context_.schedulerPlistPath(); }

  // The start request of an item; nullopt when it cannot be built (no restore location, no operation for
  // the backup type), with the reason in the context.
  std::optional<CoreOperationRequest> scheduleRequestForItem(const VelmorScheduleItem& item);
  // The start-missed switch of the item's account and kind.
  bool shouldStartMissedScheduleJob(const VelmorScheduleItem& item);
  // Whether the item is due now.
  bool isDue(const VelmorScheduleItem& item, bool startMissed) const;

  SchedulerContext& context() { return context_; }
  ScheduleNextRun& nextRun() { return *nextRun_; }
  ScheduleAdmission& admission() { return *admission_; }
  ScheduleAccountScript& accountScript() { return *accountScript_; }
  // The desktop programs' changes of their schedules.
  ScheduleChangeRequests& changeRequests() { return *changeRequests_; }
  SchedulePowerManager& power() { return *power_; }

 private:
  void tick();
  // Runs the due item: marks it running, checks it, then starts it or records its skip.
  void runDueItem(const VelmorScheduleItem& item, bool within, bool startMissed);
  // Moves the item to status 1 at the end of the archive; the item as marked, nullopt when it is gone.
  std::optional<VelmorScheduleItem> markInProgress(const VelmorScheduleItem& item);
  // A job that was marked and will not run: its reset, its record and the flag.
  void abandon(const VelmorScheduleItem& item);
  void stopZtsCDPBackup();
  void setBackupUserDetailPlist();
  // Weekdays and empty selected-days items written after start-up are normalised here too; false when
  // the archive's lock did not come.
  bool normaliseNewItems();
  void stopWatcher();

  Options options_;
  SchedulerContext context_;
  std::unique_ptr<ScheduleNextRun> nextRun_;
  std::unique_ptr<ScheduleAdmission> admission_;
  std::unique_ptr<ScheduleAccountScript> accountScript_;
  std::unique_ptr<SchedulePowerManager> power_;
  std::unique_ptr<ScheduleChangeRequests> changeRequests_;

  // The item marked running in this tick and not yet handed on (for the recovery after an exception).
  std::optional<VelmorScheduleItem> marked_;

  std::unique_ptr<platform::RunLoop> loop_;
  std::thread watcher_;
};

}  // namespace velmor::daemon
