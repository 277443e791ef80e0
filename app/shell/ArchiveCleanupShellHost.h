// The archive cleanup's host in the program: the account's facts, the paths and the logs answered as the
// Backup tab's host answers them, the daemon link and the panels of the main controller, the listing
// database's manager for the old file database, the three cleanup windows over the main window, and the
// serial "archiveCleanupQueue" for the list work with the main queue for what follows it. The cleanup's
// queued work must not outlive the host, so the host waits for the queue when it goes. GUI thread, except
// the calls the cleanup makes from its queue (the old database and the list paths).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/ArchiveCleanupHost.h"
#include <QPointer>

#include "app/backup/ArchiveCleanupWindows.h"
#include "app/remote/RSyncDeleteController.h"
#include "app/remote/ZTSDeleteController.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

class BackupTabShellHost;
class BackupViewController;
class VDMainController;

class ArchiveCleanupShellHost : public ArchiveCleanupHost {
 public:
  using Alert = std::function<void(const std::string&)>;
  // Queues the account for the daemon's record-database poll with the op code.
  using OpCodeNotifier = std::function<void(const std::string&, const std::optional<std::vector<std::string>>&)>;

  // The controller, the tab and the tab's host outlive this host; the windows are children of parent.
  ArchiveCleanupShellHost(VDMainController& controller, BackupViewController& tab, BackupTabShellHost& tabHost,
                          Alert alert, OpCodeNotifier notify, QWidget* parent);
  ~ArchiveCleanupShellHost() override;

  // Null once the main window has taken them with it.
  ArchiveCleanupWindows* windows() const { return windows_.data(); }
  // The account's folder of the user's data, where the daemon writes its three lists and the merged lists lie.
  std::string listFolder() const;

  bool isStorageServiceAccount() const override;
  bool isDedupServer() const override;
  std::string accountUserName() const override;
  std::string consoleUserName() const override;
  std::string profileNameBeforeLockingScreen() const override;
  std::string mpcName() const override;
  std::string listFilePath(const std::string& key) const override;
  std::string settingsFilePath() const override;
  std::string lockDetailsFilePath() const override;
  std::string sessionLogsFolder() const override;
  std::string rootUserFolder() const override;
  std::string applicationName() const override;
  std::string applicationVersion() const override;
  std::string logTime() const override;

  std::map<std::string, bool> onlineBackupSetContents() const override;
  bool backupRunning() const override;
  bool networkDriveBackupRunning() const override;
  bool scheduledOnlineBackupRunning() const override;
  void setMappedDriveBackupEnabled(bool enabled) override;
  void setDisableUI(bool disabled) override;

  void sendData(const nlohmann::json& message, int tag) override;
  void notifyDaemonWithOpCode(const std::string& opCode,
                              const std::optional<std::vector<std::string>>& backupSet) override;
  void updateDetailsServer(const std::string& channel) override;
  void setBackupOrDeleteInProgress(bool running) override;
  void signOutForCancelledAccount() override;
  void signOutForAdoptedMachine() override;
  void showEncryptionAlert() override;
  void trace(const std::string& line) override;

  std::vector<std::string> oldDatabaseEntries(const std::string& pathLike) override;
  void writeOldDatabaseLists(const std::string& pathLike) override;
  void addFileToDelete(const std::string& path) override;

  // The confirmed list goes to the account's delete controller, whose reports reach the cleanup: the storage
  // utility's for storage-service accounts, the delete script's for older accounts.
  void startDelete(const std::vector<std::string>& paths, const std::string& destination,
                   bool archiveCleanup) override;
  bool isDeleting() const {
    return (deletion_ && deletion_->isRunning()) || (olderDeletion_ && olderDeletion_->isRunning());
  }
  // The cleanup's session log: each line appended to the run's file in the user's own log folder.
  void writeSessionLog(const std::string& line, const std::string& sessionFile, bool flush) override;
  void logSyncInteractiveSession(const std::string& line) override;
  // The application's own operation log (shared with its other deletes): start time, status, messages and
  // session files; the report, the upload and the day's index record; the monitor's notices.
  void setOnlineLogStartTime(const std::string& time) override;
  std::string onlineLogStartTime() const override;
  void setOnlineLogStatus(const std::string& status) override;
  void appendOnlineLogMessage(const std::string& line) override;
  void setOnlineLogSessionFiles(const std::string& operationFile, const std::string& sessionPath) override;
  void updateDesktopBackupReport(const std::string& operation) override;
  void updateFinalStatusSummary(const std::string& operation) override;
  void uploadSessionLogs(const std::string& operation) override;
  void sendSessionSummary(const std::string& operation, long long total, const std::string& file,
                          const std::string& startTime, const std::string& endTime) override;
  void postLogNotification(const std::string& operation, const std::string& object, const std::string& status,
                           const std::string& startTime) override;

  bool isWindowVisible(Window window) const override;
  void showWindow(Window window) override;
  void bringToFront(Window window) override;
  void closeWindow(Window window) override;
  void setPreparing(Window window, bool shown) override;
  void setDeleteListText(const std::string& text, bool clipped, const std::string& listFile) override;
  std::string deleteListText() const override;
  void setDeleteStage(DeleteStage stage) override;
  void showSettings(bool automatic, long long days, long long periodicPercent, long long totalPercent,
                    bool checkBoxEnabled, bool detailsEnabled, bool lockShown) override;
  void alert(const std::string& text, bool modal) override;

  void onCleanupQueue(std::function<void()> work) override;
  void onMainQueue(std::function<void()> work) override;

 private:
  VDMainController& controller_;
  BackupViewController& tab_;
  BackupTabShellHost& tabHost_;
  Alert alert_;
  OpCodeNotifier notify_;
  QPointer<ArchiveCleanupWindows> windows_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  class DeleteReports;
  std::shared_ptr<DeleteReports> reports_;
  std::shared_ptr<ZTSDeleteController> deletion_;
  // The last delete, kept until the next starts: its end is reported from inside it.
  std::shared_ptr<ZTSDeleteController> retiredDeletion_;
  class OlderDeleteReports;
  std::shared_ptr<OlderDeleteReports> olderReports_;
  std::shared_ptr<RSyncDeleteController> olderDeletion_;
  std::shared_ptr<RSyncDeleteController> retiredOlderDeletion_;
};

}  // namespace velmor::app
