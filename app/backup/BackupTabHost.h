// What the Backup tab asks of the program around it while it starts, follows and ends an online backup: the
// shell's account facts, link and tab-list progress, the neighbouring screens (the Local backup tab, the
// schedule editor, the settings and exclusion tabs, the sign-in and restore views, the set table and tree),
// message panels, and the files it reads. The shell implements it; tests record it. Defaults answer as a
// program with nothing signed in. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"

namespace velmor::app {

class BackupTabHost : public CoreOperationSender {
 public:
  // A modal message panel; an empty alternate title hides that button.
  struct Panel {
    std::string message;
    std::string title;  // "ApplicationFullName" when empty
    std::string defaultTitle = "OK";
    std::string alternateTitle;
  };

  // --- the shell ---
  virtual void sendData(const nlohmann::json& /*message*/, int /*tag*/) {}
  virtual std::string loggedInProfileName() const { return {}; }
  virtual std::string consoleUserName() const { return {}; }
  virtual std::string accountUserName() const { return {}; }
  virtual std::string accountPlanType() const { return {}; }
  virtual bool unlimitedAccess() const { return true; }
  virtual bool isStorageServiceAccount() const { return true; }
  // The account's user type is a dedup type.
  virtual bool isDedupUser() const { return false; }
  virtual bool isDedupServer() const { return false; }
  virtual bool dedupStatusOn() const { return false; }
  virtual std::string applicationFullName() const { return {}; }
  virtual void setBackupOrDeleteInProgress(bool /*running*/) {}
  virtual void showEncryptionAlert() {}
  virtual void upgrade() {}
  virtual void refreshRestoreOnlineView() {}
  // A backup ended, however: the quota and the set's sizes are asked again.
  virtual void refreshFiguresAfterBackup() {}
  virtual void removeJob(const std::string& /*jobName*/) {}
  virtual void updateDetailsServer(const std::string& /*channel*/) {}
  virtual void trace(const std::string& /*line*/) {}
  virtual void logSyncInteractiveSession(const std::string& /*line*/) {}
  virtual void setMiniPercentage(const std::string& /*text*/) {}
  virtual void setMiniProgressHidden(bool /*hidden*/) {}
  virtual void setDisplayRefreshGuide(bool /*shown*/) {}

  // --- the neighbouring screens ---
  virtual bool localBackupRunning() const { return false; }
  // A scheduled backup of the account runs (any profile).
  virtual bool scheduleBackupInProgressForUser(const std::string& /*account*/) const { return false; }
  virtual void displayNextSchedule() {}
  virtual void setComputerNameFieldEnabled(bool /*enabled*/) {}
  virtual void reloadExclusionTables() {}
  virtual void updateUserInfoWithAccountStatus(const std::string& /*status*/) {}
  // The restore view checks the account's devices and offers to adopt this computer.
  virtual void checkForDevicesAndShowAdoptWindow(bool /*atSignIn*/) {}
  virtual void resetDedupMainView() {}
  // The tree adds the default backup set; the set table reloads.
  virtual void addDefaultBackupset() {}
  virtual void reloadOnlineSetTable() {}
  virtual void startEnumerationForFiles() {}
  // The summary view settings of the tab, applied after every outcome.
  virtual void applySummaryViewSettings() {}

  // The schedule editor with the network-drive backup type selected.
  virtual void showScheduleEditorForNetworkDrive() {}
  // The container's mapped-drive box folds into its collapsed box.
  virtual void collapseMappedDriveBox() {}

  // The online set table: its scan text and its counters.
  virtual void setTableStartScanning(const std::string& /*text*/) {}
  virtual void setTableUpdateFileCount(const nlohmann::json& /*counts*/) {}
  virtual std::string mpcName() const { return {}; }

  // --- the tab's screen ---
  // The sign-in view reports the account disconnected.
  virtual bool isDisconnected() const { return false; }
  // The dedup container places the online progress box (shown or not) for a backup type.
  virtual void resetFrameForBackupType(const std::string& /*type*/, bool /*shown*/) {}
  // The dedup container's mapped-drive box is hidden.
  virtual bool mappedDriveBoxHidden() const { return true; }
  // The shared file of the computer folder names (the account's entry keeps the chosen name).
  virtual std::string multiplePCStateFilePath() const { return {}; }
  // Posts the log notice (texts only) to the menu-bar monitor on the session bus, at once.
  virtual void postMonitorLogNotice(const std::string& /*object*/, const nlohmann::json& /*userInfo*/) {}
  // The online log's start time of the operation under way; empty when it has none.
  virtual std::string onlineLogStartTime() const { return {}; }

  // --- panels ---
  // Modal; 1 for the default button, 0 for the alternate one.
  virtual int showPanel(const Panel& /*panel*/) { return 1; }

  // --- time ---
  // A repeating 1-second timer on the main queue; starting another replaces it.
  virtual void startSecondsTimer(std::function<void()> /*tick*/) {}
  virtual void stopSecondsTimer() {}
  // The computer-name line's repeating 1-second timer, apart from the countdown's.
  virtual void startNameTimer(std::function<void()> /*tick*/) {}
  virtual void stopNameTimer() {}

  // --- files ---
  // A set file (a property-list array of paths); nullopt when it is missing or unreadable.
  virtual std::optional<std::vector<std::string>> readSetFile(const std::string& /*path*/) const { return std::nullopt; }
  virtual std::string networkDriveSetFilePath() const { return {}; }
  // The online set's file as the account's set was last saved; empty when unknown.
  virtual std::string onlineSetFilePath() const { return {}; }
  // The administrator locked the online set; the change-set button then shows the lock image.
  virtual bool backupSetLocked() const { return false; }
  // The folder of the application's session logs.
  virtual std::string sessionLogsFolder() const { return {}; }
  // The present local time as "LL-dd-yyyy-HH-mm-ss", and as "LL/dd/yyyy hh:mm:ss a".
  virtual std::string logTime() const { return {}; }
  virtual std::string sessionLogTime() const { return {}; }
  // The daemon's running jobs file and the account's disconnect file.
  virtual std::string currentJobsFilePath() const { return {}; }
  virtual std::string disconnectFilePath() const { return {}; }
  // The dedup set's size file (path → {"IsFile", sizes}), the user's own.
  virtual std::string dedupSizeFilePath() const { return {}; }
  // The daemon's preference file (shared with the daemon and the monitor) and the idle marker.
  virtual std::string daemonPreferencePath() const { return {}; }
  virtual std::string systemIdleStateFilePath() const { return {}; }
  // The expand/collapse file of the tab's container (the user's own).
  virtual std::string expandCollapseFilePath() const { return {}; }
};

}  // namespace velmor::app
