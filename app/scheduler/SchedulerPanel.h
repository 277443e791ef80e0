// What the main window's scheduler panel shows, worked out from the schedule list and the screens: a
// running job of another account, a paused status, a cleared panel while a screen shows its own progress
// of a scheduled run, the account's next event with its time, "No Event", and "Backup status : Disabled"
// when every schedule is disabled. Also what that means for the form (its start-immediately box, its
// start-time picker, reloading it) and for the backup screens' location and volume controls. No Qt.
#pragma once

#include <optional>
#include <string>

#include "app/scheduler/ScheduleAccount.h"
#include "common/foundation/ScheduleArchive.h"

namespace velmor::app {

class SchedulerPanel {
 public:
  struct Inputs {
    const ScheduleArchive::Entries* entries = nullptr;  // the list as reloaded
    ScheduleAccount account;
    int typeTag = 0;
    bool restoreMode = false;
    // The monitor's status file: "0" disabled, "1" enabled, "2" paused; empty when missing.
    std::string status;
    bool startImmediateChanged = false;
    bool lockFileExists = false;
    bool backupScreenRunsScheduled = false;  // the backup or local-backup screen
    bool restoreScreenRunsScheduled = false;
    bool backupRuns = false;  // the backup or local-backup screen runs a backup
  };

  struct Outcome {
    bool acted = false;  // false: no account, nothing changes
    std::optional<std::string> heading;
    std::optional<std::string> headingUser;  // the account the heading's tool tip names
    std::optional<std::string> nextText;
    // The time of the item nextText shows; none for the other texts.
    std::optional<VelmorScheduleItem::Time> nextTime;
    std::optional<bool> headerButtons;
    std::optional<bool> backupLocationEnabled;
    std::optional<bool> volumesEnabled;
    std::optional<bool> startImmediately;
    bool loadForm = false;
    bool enableStartTimePicker = false;
  };

  static constexpr const char* kNextEvent = "Next Scheduled Event";
  static constexpr const char* kNoEvent = "No Event";
  static constexpr const char* kDisabled = "Backup status : Disabled";
  static constexpr const char* kPaused = "Backup status : Paused";
  static constexpr const char* kBackupInProgress = "Scheduled backup is in progress...";
  static constexpr const char* kRestoreInProgress = "Scheduled restore is in progress...";
  static constexpr const char* kShowProgress = "Show progress details";

  static Outcome compute(const Inputs& in);

 private:
  static void clear(Outcome& out);
};

}  // namespace velmor::app
