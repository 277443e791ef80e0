// What the tab list of the main window asks of the screens it switches between and of the signed-in
// account. The main controller answers it from its screen controllers; until a screen is built its answers
// are these defaults (nothing unsaved, nothing running, online backups, the account browsed).
// Called on the GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace velmor::app {

class TabListScreens {
 public:
  virtual ~TabListScreens() = default;

  // --- Account ---
  // The account is on the storage service (not an rsync account).
  virtual bool isStorageServiceAccount() const { return true; }
  virtual bool hasUnlimitedAccess() const { return true; }
  virtual bool isReIndexInProgress() const { return false; }

  // --- Settings screen and its tabs ---
  virtual bool settingsHaveUnsavedChanges() const { return false; }
  virtual void saveSettings() {}
  // The exclusion tab drops its change mark and reloads its set, the bandwidth tab reloads its settings
  // and the settings tab drops its change mark.
  virtual void dropSettingsChanges() {}
  virtual void removeContinuousProtectionHelp() {}
  virtual void loadSettings() {}

  // --- Schedule editor ---
  virtual bool scheduleHasUnsavedChanges() const { return false; }
  // Whether the save landed.
  virtual bool saveSchedule() { return true; }
  virtual void dropScheduleImmediateStart() {}
  virtual void dropScheduleChangeMark() {}
  virtual void scheduleLeaveRestoreMode() {}
  // The editor's backup-type menu is on its online item.
  virtual bool scheduleBackupTypeIsOnline() const { return true; }
  virtual void showScheduleBackupType(bool /*shown*/) {}
  // The editor updates itself for the selection, hides its back button, shows its first-login guide when
  // asked and applies the administrator's locks.
  virtual void prepareScheduleScreen(bool /*showFirstLoginGuide*/) {}

  // --- Backup screens ---
  // The backup screen's mode switch has its second (local) column selected.
  virtual bool backupModeIsLocal() const { return false; }
  virtual void chooseLocalBackupMode() {}
  virtual bool backupRuns() const { return false; }
  virtual bool backupProgressButtonUsed() const { return false; }
  virtual void showBackupProgress(bool /*inFull*/) {}
  virtual void hideBackupProgressView() {}
  virtual bool localBackupRuns() const { return false; }
  // A backup or local backup ran since the refresh guide was last decided on (its end may still add it).
  virtual bool refreshGuidePending() const { return false; }
  virtual bool localProgressButtonUsed() const { return false; }
  virtual void showLocalBackupProgressBar() {}
  virtual void showLocalBackupProgress() {}
  // The backup container shows the local type.
  virtual bool containerShowsLocalType() const { return false; }

  // --- Restore screen ---
  virtual bool restoreBrowsesLocalDisk() const { return false; }
  virtual bool restoreDestinationIsOnlineAccount() const { return true; }
  virtual bool restoreSourceOnFirstChoice() const { return true; }
  virtual bool restoreRuns() const { return false; }
  virtual void hideRestoreProgressView() {}
  virtual void rebuildRestoreDestinationControls() {}
  virtual void refreshRestoreScreen() {}
  virtual void reloadRemoteView() {}
  virtual void showRestoreRefreshGuide() {}
  virtual void showRestoreRegularGuide() {}

  // --- Mini progress boxes ---
  // The backup screen saves the computer name.
  virtual void saveComputerName() {}
  virtual void markBackupProgressButtonUsed() {}
  virtual void markLocalProgressButtonUsed() {}
  // The mode switch and the container show the online (or local) choice.
  virtual void frontBackupMode(bool /*local*/) {}
  // The container hides its archive-cleanup button and refreshes; for a network-drive backup it collapses to
  // the mapped-drive box showing that backup set.
  virtual void settleContainerForProgress() {}
  virtual bool isPrivateCloud() const { return false; }
  // The restore screen learns whether its online tab is meant (an online restore, not a snapshot one).
  virtual void prepareRestoreProgressTab() {}
  virtual void showRestoreProgress(int /*tabItem*/) {}
  virtual void markRestoreGuideShown() {}

  // --- Scheduler mini panel, login ---
  // The backup, local backup and restore screens all run interactive (not scheduled) operations.
  virtual bool operationsAreInteractive() const { return true; }
  // Asks the monitor to show the scheduled job's progress.
  virtual void postShowSchedulerProgress() {}
  // The editor shows the item found for the mini text: its online item for a backup of type 1, else the
  // other.
  virtual void selectScheduleMenuItem(bool /*online*/) {}
  virtual void showSignOutWindow() {}

  // --- The monitor ---
  // The monitor runs for the console user.
  virtual bool monitorRuns() const { return false; }
  // Posts the distributed notification of that name, delivered at once.
  virtual void postNotification(std::string_view /*name*/) {}
  virtual void startMonitor() {}
  virtual void openAddress(std::string_view /*address*/) {}

  // --- Visual help ---
  enum class HelpScreen { backup, localBackup, restore, schedule };
  virtual void showScreenHelp(HelpScreen /*screen*/) {}
  virtual void hideScreenHelp(HelpScreen /*screen*/) {}

  // --- Search and trash (the main controller's navigation) ---
  virtual void displaySearchView(std::string_view /*text*/, std::string_view /*root*/) {}
  virtual void displayTrashView(std::string_view /*text*/, std::string_view /*root*/) {}
};

}  // namespace velmor::app
