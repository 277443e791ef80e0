// The Backup tab's own screen as the tab's state holds it: the computer-name line and its 1-second refresh,
// the choice of the set view or the progress view, the circular progress and the set's status line, the
// bandwidth figure of the progress panel, the online set file, and the log notice the tab sends the
// menu-bar monitor. The widgets draw the state; this class changes it. Holds the tab's state and host as
// plain references the tab keeps alive. Main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabState.h"

namespace velmor::app {

class BackupTabScreen {
 public:
  static constexpr const char* kNameBefore = "Application is configured to backup to '";
  static constexpr const char* kNameAfter = "' folder";

  BackupTabScreen(BackupTabState& state, BackupTabHost& host) : state_(state), host_(host) {}
  ~BackupTabScreen();

  // After every sign-in: the name line shown with the account's machine folder, refreshed every second.
  void backupInitialise();
  void updateOpLabel();
  void setOpLabel(const std::string& name);
  // The edit button: the field in place of the name, the refresh stopped.
  void editBackupLocation();
  // Keeps the name as the account's computer folder in the shared file; false when the name is no single
  // folder name or the file could not be written.
  bool saveBackupLocation(const std::string& name);

  // The views: the progress view in front, or the set view with the name line.
  void showProgressView();
  void showBackupProgress();
  // The panel's bandwidth becomes the limit that applies now, as the daemon's preference file holds it.
  void refreshBandwidth();
  void hideBackupProgress();
  void hideNetworkDriveBackupProgress();
  void toggleProgressView(bool hidden);
  void customProgressBtnAction();
  // A backup shown in the circular progress takes the status line and the countdown's button away.
  static void showCircularProgress(BackupTabState& state);
  void showCircularProgress() { showCircularProgress(state_); }
  void hideCircularProgress();

  // The online set file: a set file of the network drive stands for the reference file beside it.
  void BackupSetSavedAtPath(const std::string& path);
  std::optional<std::vector<std::string>> backupSet() const;

  // The panel's bandwidth control takes the value and its key.
  static void bandwidthThrottleValueDidChanged(BackupTabState& state, int value, const std::string& key);
  void bandwidthThrottleValueDidChanged(int value, const std::string& key) {
    bandwidthThrottleValueDidChanged(state_, value, key);
  }

  // The notice of an operation of the tab to the menu-bar monitor. The log file is the session file of
  // the operation reported: the archive cleanup's own for its deletions, the backup's otherwise.
  nlohmann::json logNotificationUserInfo(const std::string& operation, const std::string& status,
                                         const std::string& startTime, const std::string& endTime) const;
  void postLogNotification(const std::string& operation, const std::string& object, const std::string& status,
                           const std::string& startTime, const std::string& endTime);
  void setArchiveCleanupSessionFilePath(const std::string& path) { archiveCleanupSessionFile_ = path; }

 private:
  std::string machineFolderName() const;
  void showNameLine();

  BackupTabState& state_;
  BackupTabHost& host_;
  std::string archiveCleanupSessionFile_;
};

}  // namespace velmor::app
