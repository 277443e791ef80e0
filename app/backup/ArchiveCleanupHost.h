// What the archive cleanup asks of the program around it: the account's facts, the Backup tab's running
// backups and set, the client link, the account's old file database, the delete controller, the logs, the
// three cleanup windows and the message panels, and the two queues. The Backup tab implements it; tests
// record it. Defaults answer as a program with nothing signed in. Calls come on the main thread, except
// those the cleanup makes from its own queue (the old database and the list paths).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::app {

class ArchiveCleanupHost {
 public:
  virtual ~ArchiveCleanupHost() = default;

  // --- the account ---
  virtual bool isStorageServiceAccount() const { return true; }
  virtual bool isDedupServer() const { return false; }
  virtual std::string accountUserName() const { return {}; }
  virtual std::string consoleUserName() const { return {}; }
  // The profile that was signed in when the screen was locked (the console then reports "loginwindow").
  virtual std::string profileNameBeforeLockingScreen() const { return {}; }
  // "/" and this computer's folder name in the account; empty when there is none.
  virtual std::string mpcName() const { return {}; }
  // The path of a list file named by its resource key, for the account; empty when the resource lacks it.
  virtual std::string listFilePath(const std::string& /*key*/) const { return {}; }
  virtual std::string settingsFilePath() const { return {}; }
  virtual std::string lockDetailsFilePath() const { return {}; }
  // The folder the session logs of the application's operations go in, and the user's own folder of the
  // application (where the online log keeps its session uploads).
  virtual std::string sessionLogsFolder() const { return {}; }
  virtual std::string rootUserFolder() const { return {}; }
  virtual std::string applicationName() const { return {}; }
  virtual std::string applicationVersion() const { return {}; }
  // The session log's time text ("MM-dd-yyyy-HH-mm-ss"), also the session file's name.
  virtual std::string logTime() const { return {}; }

  // --- the Backup tab ---
  // The online backup set: path → whether it is a folder.
  virtual std::map<std::string, bool> onlineBackupSetContents() const { return {}; }
  virtual bool backupRunning() const { return false; }
  virtual bool networkDriveBackupRunning() const { return false; }
  // A scheduled backup of any account runs while the console user runs nothing but online backups.
  virtual bool scheduledOnlineBackupRunning() const { return false; }
  virtual void setMappedDriveBackupEnabled(bool /*enabled*/) {}
  virtual void setKnowMoreButton() {}
  virtual void setDisableUI(bool /*disabled*/) {}

  // --- the shell ---
  virtual void sendData(const nlohmann::json& /*message*/, int /*tag*/) {}
  // The backup-set op code; nullopt means the current backup set.
  virtual void notifyDaemonWithOpCode(const std::string& /*opCode*/,
                                      const std::optional<std::vector<std::string>>& /*backupSet*/) {}
  virtual void updateDetailsServer(const std::string& /*channel*/) {}
  virtual void setBackupOrDeleteInProgress(bool /*running*/) {}
  virtual void signOutForCancelledAccount() {}
  virtual void signOutForAdoptedMachine() {}
  virtual void showEncryptionAlert() {}
  virtual void trace(const std::string& /*line*/) {}

  // --- the account's old file database ---
  // Server paths of the rows below the path (older accounts).
  virtual std::vector<std::string> oldDatabaseEntries(const std::string& /*pathLike*/) { return {}; }
  // Writes the old database's three cleanup lists for the path (storage-service accounts).
  virtual void writeOldDatabaseLists(const std::string& /*pathLike*/) {}
  // Queues a path deleted on the server for removal from the old database.
  virtual void addFileToDelete(const std::string& /*path*/) {}

  // --- the delete controller ---
  virtual void startDelete(const std::vector<std::string>& /*paths*/, const std::string& /*destination*/,
                           bool /*archiveCleanup*/) {}

  // --- logs ---
  virtual void writeSessionLog(const std::string& /*line*/, const std::string& /*sessionFile*/, bool /*flush*/) {}
  virtual void logSyncInteractiveSession(const std::string& /*line*/) {}
  // The online log of the operation: its start time, status, messages and session files.
  virtual void setOnlineLogStartTime(const std::string& /*time*/) {}
  virtual std::string onlineLogStartTime() const { return {}; }
  virtual void setOnlineLogStatus(const std::string& /*status*/) {}
  virtual void appendOnlineLogMessage(const std::string& /*line*/) {}
  virtual void setOnlineLogSessionFiles(const std::string& /*operationFile*/, const std::string& /*sessionPath*/) {}
  virtual void updateDesktopBackupReport(const std::string& /*operation*/) {}
  virtual void updateFinalStatusSummary(const std::string& /*operation*/) {}
  virtual void uploadSessionLogs(const std::string& /*operation*/) {}
  virtual void sendSessionSummary(const std::string& /*operation*/, long long /*total*/, const std::string& /*file*/,
                                  const std::string& /*startTime*/, const std::string& /*endTime*/) {}
  // The tab's log notification (operation, object, status, start time).
  virtual void postLogNotification(const std::string& /*operation*/, const std::string& /*object*/,
                                   const std::string& /*status*/, const std::string& /*startTime*/) {}

  // --- windows and panels ---
  enum class Window { cleanup, selective, deleteList };
  virtual bool isWindowVisible(Window /*window*/) const { return false; }
  virtual void showWindow(Window /*window*/) {}
  virtual void bringToFront(Window /*window*/) {}
  virtual void closeWindow(Window /*window*/) {}
  // The preparing text (and, in the cleanup window, its spinner).
  virtual void setPreparing(Window /*window*/, bool /*shown*/) {}
  // The delete-list window's text: clipped adds the note and the link to listFile.
  virtual void setDeleteListText(const std::string& /*text*/, bool /*clipped*/, const std::string& /*listFile*/) {}
  virtual std::string deleteListText() const { return {}; }
  // The delete-list window while deleting: the spinner, the delete button, "preparing" and "deleting".
  enum class DeleteStage { listed, starting, deleting };
  virtual void setDeleteStage(DeleteStage /*stage*/) {}
  // The cleanup window's settings controls.
  virtual void showSettings(bool /*automatic*/, long long /*days*/, long long /*periodicPercent*/,
                            long long /*totalPercent*/, bool /*checkBoxEnabled*/, bool /*detailsEnabled*/,
                            bool /*lockShown*/) {}
  // A panel with the single button "OK".
  virtual void alert(const std::string& /*text*/, bool /*modal*/) {}

  // --- queues ---
  virtual void onCleanupQueue(std::function<void()> work) { work(); }
  virtual void onMainQueue(std::function<void()> work) { work(); }
};

}  // namespace velmor::app
