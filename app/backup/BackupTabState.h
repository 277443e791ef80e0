// What the Backup tab shows and remembers while the daemon backs the online set (or the network-drive set)
// up: the flags of a backup's run on the screen, the session paths of the last start, the controls' states,
// the circular progress of both sets, the progress panel's lines and the summary. The widgets draw it; the
// tab's classes change it. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::app {

// The progress panel as the tab drives it.
struct BackupProgressPanel {
  std::string message;
  std::string status;
  std::string filePath;
  std::string elapsedTime;
  std::string estimatedTime;
  std::string percentage;
  std::string completedFiles;
  std::string remainingFiles;
  std::string speed;
  bool stopHidden = true;
  bool pauseHidden = true;
  bool paused = false;            // the pause button shows resume
  bool indeterminate = false;     // the busy indicator runs
  bool collapsed = true;          // the progress view is folded away
  bool networkDriveRows = false;  // the network-drive elapsed-time row instead of the dedup rows
};

struct BackupTabState {
  // --- a backup's run on the screen ---
  bool mBackupRunning = false;
  bool isNetworkDriveBackup = false;
  bool isNetworkDriveBackupRunning = false;
  bool trackNetworkDriveBackup = false;
  bool isStopLocalBackup = false;
  bool mInteractiveOperation = true;
  bool mOtherClient = false;
  bool isPaused = false;
  bool shouldDisplayBackupPercentage = false;
  bool isProgressAnimating = false;
  bool isBackupRunningChkForRefreshGuide = false;
  bool isBackupSetChange = false;
  std::int64_t mTotalFileCount = 0;
  std::string mBackupSetFilePath;
  std::string mBackupSessionFilePath;
  std::string mBackupSessionErrorsFilePath;

  // --- controls ---
  bool backupNowEnabled = true;          // startBackupImmdtly
  bool mappedDriveBackupNowEnabled = true;  // startMappedDriveBackupNow
  bool backupButtonEnabled = true;       // mBackupButton
  bool locationButtonEnabled = true;     // backupLocationButton
  bool bandwidthButtonEnabled = true;
  bool excludeButtonEnabled = true;
  bool settingsButtonEnabled = true;
  bool reportButtonEnabled = true;
  bool onlineCircularShown = false;
  int onlineCircularValue = 0;
  bool mappedDriveCircularShown = false;
  int mappedDriveCircularValue = 0;
  bool progressBoxShown = false;  // the online set's progress box

  BackupProgressPanel panel;

  // --- the next-backup countdown and the set's status line ---
  bool isBackupsetEnumerationInProgress = false;  // the set is being scanned; the line shows the scan
  std::string statusLine;                          // fileNameDisplayForEnum
  std::string statusLineToolTip;                   // the scanned file's whole name
  bool statusLineShown = true;
  std::string timerInfoToolTip;                    // timerInfoButton
  bool timerInfoShown = false;
  bool secondsTimerRunning = false;
  int backupTimerCount = 0;
  bool mappedDriveTimerInfoShown = false;

  // --- the computer-name line ---
  std::string opLabel;          // the machine folder name shown (mOpLabel)
  std::string nameLabelBefore;  // backuplocationLabel1
  std::string nameLabelAfter;   // backuplocationLabel2
  bool nameLineShown = false;   // the labels, the name and the edit button
  bool nameEditing = false;     // the edit field shows in place of the name
  bool nameTimerRunning = false;

  // --- the two views ---
  bool mappedDriveProgressBoxShown = false;  // the network-drive set's progress box
  bool isCustomBtnTap = false;               // the progress view was opened from the circular progress
  bool disableUI = false;
  // The administrator locked the online set: the change button shows the lock and cannot be used, rows
  // cannot be removed, and an empty set is nothing to ask about.
  bool setLocked = false;
  // The panel's bandwidth control: the throttle value and the key it stands under.
  int bandwidthValue = 100;
  std::string bandwidthKey;

  // --- the summary panel ---
  std::string summaryText;
  bool summaryShown = false;
};

}  // namespace velmor::app
