// The Local backup tab's host in the program: the desktop host's panels, files and volumes, with the shell's
// answers on top: the signed-in profile and account, the daemon link, the tab list's mini progress, the
// Backup tab's running backups and its progress view, the exclusion view, the schedule editor, the monitor's
// logs and the way back to the online Backup tab. GUI thread only; the controller and the tab outlive it.
#pragma once

#include <functional>
#include <memory>

#include "app/backup/LocalBackupDesktopHost.h"

namespace velmor::app {

class VDMainController;

class LocalBackupShellHost : public LocalBackupDesktopHost {
 public:
  // The tab list goes back to the online tab by backToOnline.
  LocalBackupShellHost(VDMainController& controller, LocalBackupViewController& tab, QWidget* parent,
                       std::function<void()> backToOnline);
  ~LocalBackupShellHost() override;

  void sendData(const nlohmann::json& message, int tag) override;
  std::string loggedInProfileName() const override;
  std::string consoleUserName() const override;
  bool isDedupUser() const override;
  bool isDedupServer() const override;
  void setMiniPercentage(const std::string& text) override;
  void setMiniProgressHidden(bool hidden) override;
  void setBackupOrDeleteInProgress(bool running) override;
  bool onlineBackupRunning() const override;
  bool networkDriveBackupRunning() const override;
  void reloadExclusionTables() override;
  void scheduleLocalBackupNow() override;
  void updateDetailsServer(const std::string& channelType) override;
  void viewLogs() override;
  void switchToOnlineTab() override;
  void postDestinationDriveSelected(const std::optional<std::string>& unmountedVolumePath) override;
  void collapseBackupTabProgress() override;
  void dismissSetWindowSaveChanges() override;

  // The shell's flags of the running operations.
  bool reIndexInProgress() const override;
  bool diskEjectedWhileBackup() const override;
  void setDiskEjectedWhileBackup(bool ejected) override;
  void setOperationActive(bool active) override;
  bool isZTSUser() const override;
  void showEncryptionAlert() override;
  void setDisplayRefreshGuide(bool shown) override;
  // The Backup tab's location button and the settings tab's computer name, locked while a backup runs.
  void setBackupLocationButtonEnabled(bool enabled) override;
  void setComputerNameFieldEnabled(bool enabled) override;
  // The Restore tab: its source, refresh, running restore, re-index and device nickname.
  bool restoreSourceIsOnline() const override;
  void refreshRestore(const std::optional<std::string>& argument) override;
  bool isRestoreRunning() const override;
  void stopReIndexing() override;
  void refreshRestoreNickName() override;
  void showRestoreForLocalDevice() override;
  void showScheduleEditorFromLocalTab() override;
  void updateLocalBackupUsedSpace() override;
  // The size of the destination device's backups, from its database; the answer goes to the set table.
  void startLocalFolderSizeCalculation() override;

 private:
  VDMainController& controller_;
  std::function<void()> backToOnline_;
  class UsedSpace;
  std::shared_ptr<UsedSpace> usedSpace_;
};

}  // namespace velmor::app
