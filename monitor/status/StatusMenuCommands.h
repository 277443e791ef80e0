// The status menu's commands for immediate work and the files of the scheduler they touch: backup now
// (offered while the daemon's scheduler state marks no immediate job, SchedulerStateFile), show progress
// (the scheduler progress file's "1"), the scheduler window asked for by the failure record, and the login
// item. Whether a backup runs is read from the daemon's CurrentJobs file (start type 0 interactive, 1
// scheduled). Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/foundation/VelmorScheduleItem.h"
#include "monitor/scheduler/MonitorScheduler.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class StatusMenuCommands {
 public:
  using Time = std::chrono::system_clock::time_point;

  struct Files {
    std::string schedulerState;      // path id 4
    std::string schedulerProgress;   // path id 35
    std::string currentJobs;         // CurrentJobs
    std::string backupFailCount;     // path id 36, "%@" the account
  };
  struct Ui {
    // A modal panel with one "OK".
    std::function<void(const std::string&)> panel;
    std::function<void(const std::string&)> displayWindowWithAlertMsg;
    std::function<void()> manageSchedules;
    std::function<void(const std::string&)> trace;
  };

  // Requires: scheduler outlives this. loginDetails: the login details now (path id 2).
  StatusMenuCommands(Files files, Ui ui, MonitorScheduler& scheduler,
                     std::function<std::optional<platform::PlistDict>()> loginDetails, std::string applicationFullName);

  // `backupNow:`.
  void backupNow();
  // `shouldExecuteBackup`: false (after its panel) while an interactive backup of the account runs.
  bool shouldExecuteBackup();
  // `isBackupInProgress`: an interactive or scheduled operation of the account runs.
  bool isBackupInProgress() const;
  // `showProgress:`; restoreShown: `isRestoreProgress`.
  void showProgress(bool restoreShown);
  // `usernameOfJobInProgress`: the account of the first running item, or empty.
  std::string usernameOfJobInProgress() const;
  // `displayScheduleDetails`: the scheduler window, once for each time the record asks for it.
  void displayScheduleDetails();

  // `manageLaunchOnStartup`: the account's "launchOnStartup" 0 switches the login item off; absent or any
  // other value makes the program one. The entry's file name and display name are the monitor's own.
  static bool manageLaunchOnStartup(const std::optional<platform::PlistDict>& accountSettings,
                                    const std::string& program, const std::string& name);
  static constexpr const char* kLoginItemFile = "velmor-monitor.desktop";

  // An immediate job is pending (`isCondifugeredBackupNowItem`).
  bool immediateJobPending() const { return newSchedule_.has_value(); }
  const std::string& schedulerStateText() const { return mSchedulerStateStr_; }

 private:
  std::string loginText(const char* key) const;
  bool writeShared(const std::string& path, const std::string& text) const;

  Files files_;
  Ui ui_;
  MonitorScheduler& scheduler_;
  std::function<std::optional<platform::PlistDict>()> loginDetails_;
  std::string applicationFullName_;
  std::optional<VelmorScheduleItem> newSchedule_;
  std::string mSchedulerStateStr_;
  bool scheduleDetailsSeen_ = false;
};

}  // namespace velmor::monitor
