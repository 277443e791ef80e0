// The Backup tab's host in the program: the signed-in account's facts and the daemon link from the main
// controller, the tab list's mini progress, the neighbouring screens (Local backup tab, schedule editor,
// exclusion view, sign-in view), the application's files from the resource and the file table, the
// monitor's log notice on the session bus, questions through the main controller's panels and the tab's
// two 1-second timers on the Qt loop. Every tick and every answer ends with the tab drawn again. GUI
// thread only.
#pragma once

#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/backup/BackupTabHost.h"
#include "platform/DistributedNotificationCenter.h"

namespace velmor::app {

class BackupViewController;
class VDMainController;

class BackupTabShellHost : public BackupTabHost {
 public:
  using Asker = std::function<int(const std::string&, const std::vector<std::string>&)>;

  // The tab and the controller outlive the host; notices go to the session bus of center.
  BackupTabShellHost(VDMainController& controller, BackupViewController& tab, Asker asker,
                     platform::DistributedNotificationCenter& center);
  ~BackupTabShellHost() override;

  // The set's list is read again (the set table of the window).
  void setSetReloader(std::function<void()> reload) { reloadSet_ = std::move(reload); }
  // The online set's file in place of the file table's.
  void setOnlineSetFile(std::string path) { onlineSetFile_ = std::move(path); }

  void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) override;
  void removeJob(const std::string& operationName) override;
  void sendData(const nlohmann::json& message, int tag) override;
  std::string loggedInProfileName() const override;
  std::string consoleUserName() const override;
  std::string accountUserName() const override;
  bool backupSetLocked() const override;
  std::string accountPlanType() const override;
  bool unlimitedAccess() const override;
  bool isStorageServiceAccount() const override;
  bool isDedupUser() const override;
  bool isDedupServer() const override;
  bool dedupStatusOn() const override;
  std::string applicationFullName() const override;
  void updateDetailsServer(const std::string& channel) override;
  void trace(const std::string& line) override;
  void logSyncInteractiveSession(const std::string& line) override;
  void setMiniPercentage(const std::string& text) override;
  void setMiniProgressHidden(bool hidden) override;
  void showScheduleEditorForNetworkDrive() override;
  void collapseMappedDriveBox() override;

  bool localBackupRunning() const override;
  bool scheduleBackupInProgressForUser(const std::string& account) const override;
  void displayNextSchedule() override;
  void reloadExclusionTables() override;
  void reloadOnlineSetTable() override;
  void refreshRestoreOnlineView() override;
  void refreshFiguresAfterBackup() override;
  std::string mpcName() const override;
  void upgrade() override;
  void setBackupOrDeleteInProgress(bool running) override;
  void showEncryptionAlert() override;
  void checkForDevicesAndShowAdoptWindow(bool atSignIn) override;
  void setDisplayRefreshGuide(bool shown) override;
  void setComputerNameFieldEnabled(bool enabled) override;
  void updateUserInfoWithAccountStatus(const std::string& status) override;
  void addDefaultBackupset() override;
  void startEnumerationForFiles() override;
  void resetDedupMainView() override;
  void setTableUpdateFileCount(const nlohmann::json& counts) override;
  bool mappedDriveBoxHidden() const override;
  std::string onlineLogStartTime() const override;

  bool isDisconnected() const override;
  std::string multiplePCStateFilePath() const override;
  void postMonitorLogNotice(const std::string& object, const nlohmann::json& userInfo) override;

  int showPanel(const Panel& panel) override;
  void startSecondsTimer(std::function<void()> tick) override;
  void stopSecondsTimer() override;
  void startNameTimer(std::function<void()> tick) override;
  void stopNameTimer() override;

  std::optional<std::vector<std::string>> readSetFile(const std::string& path) const override;
  std::string sessionLogsFolder() const override;
  std::string logTime() const override;
  std::string sessionLogTime() const override;
  std::string currentJobsFilePath() const override;
  std::string disconnectFilePath() const override;
  std::string daemonPreferencePath() const override;
  std::string systemIdleStateFilePath() const override;
  std::string expandCollapseFilePath() const override;
  std::string dedupSizeFilePath() const override;

  // The online set's file of the signed-in account (the set the daemon backs up).
  std::string onlineSetFilePath() const override;
  // The network-drive set's file of the signed-in account.
  std::string networkDriveSetFilePath() const override;

 private:
  static void run(QTimer& timer, std::function<void()>& slot, std::function<void()> tick);

  VDMainController& controller_;
  BackupViewController& tab_;
  Asker asker_;
  platform::DistributedNotificationCenter& center_;
  std::function<void()> reloadSet_;
  std::string onlineSetFile_;
  QTimer seconds_;
  QTimer name_;
  std::function<void()> secondsTick_;
  std::function<void()> nameTick_;
};

}  // namespace velmor::app
