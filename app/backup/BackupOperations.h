// The Backup tab's requests of an online backup: Backup Now with its checks and questions (the plan, a backup
// of this tab already running, a running local, scheduled or network-drive backup, an empty set), the start,
// pause, resume and stop requests, the schedule editor's stop, and whether an online backup of this person
// runs. A Yes to a running-backup question stops that backup before the start; an abandoned start takes the
// Yes back. Holds the tab's state and host as plain references the tab keeps alive. Main thread only.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabState.h"

namespace velmor::app {

class BackupOperations {
 public:
  BackupOperations(BackupTabState& state, BackupTabHost& host) : state_(state), host_(host) {}

  void backupNow();
  // Backup Now of the network-drive set: a running backup of the tab leads to the schedule editor instead.
  void backupMappedDriveNow();
  // The mapped-drive box folds; the layout file remembers it.
  void expandCollapseBtn();
  void hideCircularProgressForMappedDrive();
  // The start of the online set, or of the network-drive set when the tab's mode says so.
  void startBackupProcess();
  void pauseProcess();
  void resumeProcess();
  // The stop button; the shell's stop at sign-out, disconnect and quit.
  void stopProcess();
  // The schedule editor's stop of a running scheduled backup: the screen only, when it shows that backup.
  void stopProcessForSchedule(const std::string& scheduleAccount);
  bool isAnyBackupRinning() const;

  // The request of an action (the shell adds profile, user, start and server type); "extraOperationSetting"
  // [0] goes with the first request after the person agreed to stop the running local backup.
  nlohmann::json requestWithAction(int action);

 private:
  // The plan's refusals ("MobileOnly", no access for computers); false when nothing may start.
  bool planAllowsBackup();
  // The running-backup questions; false when the person keeps the running backup.
  bool askToStopRunningBackup();
  void abandonStart();
  int detailedType() const { return state_.isNetworkDriveBackup ? 1 : 0; }

  BackupTabState& state_;
  BackupTabHost& host_;
  // The detailed type of a running backup the person agreed to stop before this start.
  std::optional<int> stopBeforeStart_;
};

}  // namespace velmor::app
