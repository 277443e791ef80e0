// What the Local backup tab shows and how its running operation stands: the values of its controls, its
// progress rows and its summary, and the flags the tab keeps for the operation. The operations and the
// progress handlers change it; the tab's widgets draw it after each change. Plain data, main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app {

// One row of the local backup set's table.
struct LocalBackupSetRow {
  std::string fullPath;
  std::string sizeText;          // "--", a size, or "File/Folder is missing"
  std::string modificationDate;  // "MM/dd/yyyy HH:mm:ss"; empty for a missing entry
  bool isFolder = false;
  std::uint64_t bytes = 0;  // the stored size, for sorting
  bool operator==(const LocalBackupSetRow&) const = default;
};

struct LocalBackupScreenState {
  // The operation.
  bool mBackupRunning = false;
  bool mInteractiveOperation = true;
  bool mOtherClient = false;
  bool isPaused = false;
  bool shouldDisplayBackupPercentage = false;
  bool isProgressAnimating = false;
  bool isBackupSetChange = false;
  bool isLocalBackupRunningChkForRefreshGuide = false;
  std::int64_t mTotalFileCount = 0;
  std::string mLocalVolume;
  std::string mCurrentDestinationDrive;
  std::string jobType;

  // Controls at rest and while running.
  bool backupNowEnabled = true;             // mBackupNowButton
  bool locationButtonEnabled = true;        // localBackupLocationButton
  bool startImmediatelyEnabled = true;      // localStartBackupImmdtly
  bool startImmediatelyOn = true;           // its state
  bool volumesEnabled = true;               // the destinations pop-up
  std::string pauseImage = "VD_pause.png";  // the pause button
  std::string pauseToolTip = "Pause";

  // The progress rows.
  bool progressAreaShown = false;  // showBackupProgress / hideLocalProgress
  bool progressBoxFolded = true;   // hideFourthBoxCompletely folds it
  double levelValue = 0;           // mLevelIndicator
  bool levelShown = false;
  bool spinnerShown = false;  // the indeterminate indicator, animating while shown
  bool percentageShown = false;
  std::string percentageText;
  bool estimatedTimeShown = false;
  std::string estimatedTimeText;
  std::string elapsedTimeText;
  std::string fileText;    // mFilePathLabel
  std::string speedText;   // mSpeedTextLabel
  std::string statusText;  // mProcessStatusLabel
  bool circularShown = false;  // backupIsinProgressBtn and customProgressBtn
  int circularValue = 0;

  // The destinations: the pop-up's items and the volume window's rows (volume names), the choice.
  std::vector<std::string> menuVolumes;
  std::vector<std::string> volumeRows;
  std::optional<std::size_t> selectedVolumeRow;
  std::string selectedMenuVolume;
  std::string destinationPathText;  // localBackupDestinationPath
  std::string mLastUnmountedDevice;  // the chosen destination while it is ejected
  std::string latestDrive;

  // The local backup set's table.
  std::vector<LocalBackupSetRow> setRows;
  std::vector<std::size_t> selectedSetRows;
  bool defaultLabelShown = true;  // the empty-set label
  bool totalShown = false;
  std::string totalText;
  std::string changeSetButtonTitle = "Add to Backup Set";
  bool changeSetButtonEnabled = true;
  bool setTableEnabled = true;  // off with the window's views before a sign-in
  std::string removalText;  // the paths awaiting removal, one a line
  std::string usedSpaceText;
  bool usedSpaceSpinning = false;

  // The screen.
  bool visualHelpShown = false;
  bool isCustomBtnTap = false;  // the progress box was opened from the circular progress

  // The summary panel (not modal).
  std::string summaryText;
  bool summaryShown = false;
};

}  // namespace velmor::app
