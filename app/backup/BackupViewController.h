// The online backup screen as far as the shell and the daemon link drive it: its flags, the calls of the
// daemon's messages, "Backup now" and stop, and its progress display by the daemon's progress messages.
// The other operations do nothing until the screen's own issue builds them. The main controller, the
// display and the trees are plain pointers the shell keeps alive. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"
#include "app/backup/FileSystemController.h"
#include "app/backup/OperationProgressDisplay.h"

namespace velmor::app {

class BackupViewController {
 public:
  virtual ~BackupViewController() = default;

  void setMainController(CoreOperationSender* controller) { mainController_ = controller; }
  void setProgressView(OperationProgressDisplay* display) { progressView_ = display; }
  void setFileSystemController(FileSystemController* tree) { fileTree_ = tree; }
  void setNetWorkystemController(FileSystemController* tree) { networkTree_ = tree; }
  FileSystemController* fileSystemController() const { return fileTree_; }
  FileSystemController* netWorkystemController() const { return networkTree_; }

  // "Backup now" (the button and its keyboard mnemonic): asks the daemon to start the online backup.
  virtual void startBackupImmdtly();
  // Asks the daemon to stop the online backup.
  virtual void stopProcess();
  // The stop-local-backup mark passed on with the next request, then cleared.
  void setStopLocalBackup(bool stop) { stopLocalBackup_ = stop; }

  // The daemon's "operationProgress" of an online backup.
  virtual void didReceiveOperationProgress(const nlohmann::json& message);
  // The older job progress ([data, State]).
  virtual void didreceiveProgressMessage(const nlohmann::json& /*pair*/) {}
  virtual void didReceiveCompleteOperationProgress(const nlohmann::json& /*message*/) {}
  virtual void onOperationStart() { mBackupRunning_ = true; }

  // Plain setters of the shell.
  virtual void setMOtherClient(bool value) { mOtherClient_ = value; }
  virtual void setMInteractiveOperation(bool value) { mInteractiveOperation_ = value; }
  virtual void setMBackupRunning(bool value) { mBackupRunning_ = value; }
  virtual void setIsNetworkDriveBackup(bool value) { isNetworkDriveBackup_ = value; }
  virtual void setIsNetworkDriveBackupRunning(bool value) { isNetworkDriveBackupRunning_ = value; }
  virtual void setIsArchiveCleanupRunning(bool value) { isArchiveCleanupRunning_ = value; }
  virtual void setIsBackupsetEnumerationInProgress(bool value) { isBackupsetEnumerationInProgress_ = value; }
  virtual void setProgressValueWithJobType(const std::string& jobType) { jobType_ = jobType; }
  bool mOtherClient() const { return mOtherClient_; }
  bool mInteractiveOperation() const { return mInteractiveOperation_; }
  bool mBackupRunning() const { return mBackupRunning_; }
  bool isNetworkDriveBackup() const { return isNetworkDriveBackup_; }
  bool isNetworkDriveBackupRunning() const { return isNetworkDriveBackupRunning_; }
  virtual bool isArchiveCleanupRunning() const { return isArchiveCleanupRunning_; }
  bool isBackupsetEnumerationInProgress() const { return isBackupsetEnumerationInProgress_; }
  const std::string& jobType() const { return jobType_; }

  // Calls of the daemon's messages and of the shell; empty here.
  virtual void resetView() {}
  virtual void updateTimerDetails(const std::optional<nlohmann::json>& /*details*/) {}
  virtual void showEnumerationProgressWithDetails(const std::optional<nlohmann::json>& /*details*/, bool /*state*/) {}
  virtual void setInitializingDBStatus() {}
  virtual void fetchFilesAndDisplayForArchiveCleanup() {}
  virtual void orderOutFirstWindow() {}
  virtual void closeBackupsetWindow() {}
  virtual void updatePeriodicCleanupLock() {}
  // The total label ("Total: %lld Files / %@             ").
  virtual void setTotalBackupSize(const std::string& /*text*/) {}
  virtual void hideFileNameDisplayForEnum() {}

  // Set-up and the shell's other calls; empty until the screen is built.
  virtual void initializers() {}
  virtual void backupInitialise() {}
  virtual void loadPrefrences() {}
  virtual void savePreferences() {}
  virtual void saveChanges() {}
  virtual void saveMPC() {}
  virtual void displayGuide(bool /*show*/) {}
  virtual void resetBackupViewFrame() {}
  virtual void setDisableUI(bool /*disabled*/) {}
  virtual void pauseProcess() {}
  virtual void resumeProcess() {}
  virtual void sendBandwidthchaged(int /*percent*/) {}
  virtual void toggleProgressView(bool /*hidden*/) {}
  virtual void hideCircularProgress() {}
  // With the enumerate-now and called-from-settings marks set and no list, or the list
  // ["ExcludeSettings"]: asks the daemon for an enumeration now and clears both marks.
  virtual void startEnumerationForFiles(const std::vector<std::string>& paths);
  void setEnumNow(bool value) { enumNow_ = value; }
  void setIsCallFromSetting(bool value) { isCallFromSetting_ = value; }
  bool enumNow() const { return enumNow_; }
  bool isCallFromSetting() const { return isCallFromSetting_; }
  // An online backup of this profile runs (not one of continuous protection).
  virtual bool isAnyBackupRinning() const { return mainController_ && mainController_->isAnyBackupRinning(); }
  // The online backup set read from its file; nullopt when the file is missing.
  virtual std::optional<std::vector<std::string>> backupSet() const { return std::nullopt; }
  virtual bool isCustomBtnTap() const { return isCustomBtnTap_; }
  virtual void setIsCustomBtnTap(bool value) { isCustomBtnTap_ = value; }
  virtual bool isBackupRunningChkForRefreshGuide() const { return false; }

 protected:
  CoreOperationSender* mainController_ = nullptr;
  OperationProgressDisplay* progressView_ = nullptr;

 private:
  FileSystemController* fileTree_ = nullptr;
  FileSystemController* networkTree_ = nullptr;
  bool stopLocalBackup_ = false;
  bool mOtherClient_ = false;
  bool mInteractiveOperation_ = false;
  bool mBackupRunning_ = false;
  bool isNetworkDriveBackup_ = false;
  bool isNetworkDriveBackupRunning_ = false;
  bool isArchiveCleanupRunning_ = false;
  bool isBackupsetEnumerationInProgress_ = false;
  std::string jobType_;
  bool isCustomBtnTap_ = false;
  bool enumNow_ = false;
  bool isCallFromSetting_ = false;
};

}  // namespace velmor::app
