// The online backup screen as far as the shell and the daemon link drive it: its flags, the calls of the
// daemon's messages, "Backup now" and stop, and its progress display by the daemon's progress messages.
// The other operations do nothing until the screen's own issue builds them. The main controller, the
// display and the trees are plain pointers the shell keeps alive. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/ArchiveCleanup.h"
#include "app/backup/BackupBandwidth.h"
#include "app/backup/BackupCountdown.h"
#include "app/backup/BackupOperations.h"
#include "app/backup/BackupProgress.h"
#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabScreen.h"
#include "app/backup/BackupTabState.h"
#include "app/backup/CoreOperationSender.h"
#include "app/backup/EnumerationRequests.h"
#include "app/backup/LegacyBackupProgress.h"
#include "app/backup/FileSystemController.h"
#include "app/backup/OperationProgressDisplay.h"

namespace velmor::app {

class BackupViewController {
 public:
  virtual ~BackupViewController() = default;

  // The tab's backups run over its host once one is given: Backup Now with its questions, the requests, the
  // progress and the summary. Until then Backup Now and stop send their requests as they stand.
  void setTabHost(BackupTabHost* host) {
    tabHost_ = host;
    operations_ = host ? std::make_unique<BackupOperations>(state_, *host) : nullptr;
    progress_ = host ? std::make_unique<BackupProgress>(state_, *host) : nullptr;
    legacyProgress_ = host ? std::make_unique<LegacyBackupProgress>(state_, *host, *progress_) : nullptr;
    countdown_ = host ? std::make_unique<BackupCountdown>(state_, *host) : nullptr;
    enumeration_ = host ? std::make_unique<EnumerationRequests>(state_, *host, *countdown_) : nullptr;
    bandwidth_ = host ? std::make_unique<BackupBandwidth>(*host) : nullptr;
    screen_ = host ? std::make_unique<BackupTabScreen>(state_, *host) : nullptr;
  }
  BackupTabScreen* screen() const { return screen_.get(); }
  BackupTabHost* tabHost() const { return tabHost_; }
  // Called after every change of the tab's state made through the controller; the widgets draw it.
  void setStateChanged(std::function<void()> changed) { stateChanged_ = std::move(changed); }
  // Closes the online set window of the program around the tab (none when null).
  void setSetWindowCloser(std::function<void()> close) { closeSetWindow_ = std::move(close); }
  // The network-drive set's pane draws the same state beside the tab's widgets.
  void setMappedDriveStateChanged(std::function<void()> changed) { mappedDriveChanged_ = std::move(changed); }
  void changed() {
    if (stateChanged_) stateChanged_();
    if (mappedDriveChanged_) mappedDriveChanged_();
  }
  EnumerationRequests* enumeration() const { return enumeration_.get(); }
  BackupTabState& state() { return state_; }
  BackupOperations* operations() const { return operations_.get(); }
  BackupProgress* progress() const { return progress_.get(); }

  // The archive cleanup runs over the tab's host once one is given; until then its calls do nothing.
  void setArchiveCleanupHost(ArchiveCleanupHost* host) {
    archiveCleanup_ = host ? std::make_unique<ArchiveCleanup>(*host) : nullptr;
  }
  ArchiveCleanup* archiveCleanup() const { return archiveCleanup_.get(); }
  // The archive-cleanup button of the tab and of the dedup container.
  void onSync() {
    if (archiveCleanup_) archiveCleanup_->onSync();
  }
  // The set tables' selective cleanup: path → whether it is a folder.
  void SelArchieveCleanup(const std::map<std::string, bool>& items) {
    if (archiveCleanup_) archiveCleanup_->selectiveCleanup(items);
  }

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
  virtual void didreceiveProgressMessage(const nlohmann::json& pair) {
    if (legacyProgress_) legacyProgress_->didreceiveProgressMessage(pair, jobType());
    changed();
  }
  virtual void didReceiveCompleteOperationProgress(const nlohmann::json& /*message*/) {}
  virtual void onOperationStart() { state_.mBackupRunning = true; }

  // `backupLocationButton`'s enabling, as the scheduler panel sets it while a scheduled backup runs.
  void setBackupLocationButtonEnabled(bool enabled) {
    state_.locationButtonEnabled = enabled;
    changed();
  }

  // Plain setters of the shell.
  virtual void setMOtherClient(bool value) { state_.mOtherClient = value; }
  virtual void setMInteractiveOperation(bool value) { state_.mInteractiveOperation = value; }
  virtual void setMBackupRunning(bool value) { state_.mBackupRunning = value; }
  virtual void setIsNetworkDriveBackup(bool value) { state_.isNetworkDriveBackup = value; }
  virtual void setIsNetworkDriveBackupRunning(bool value) { state_.isNetworkDriveBackupRunning = value; }
  virtual void setIsArchiveCleanupRunning(bool value) {
    isArchiveCleanupRunning_ = value;
    if (archiveCleanup_) archiveCleanup_->setIsArchiveCleanupRunning(value);
  }
  virtual void setIsBackupsetEnumerationInProgress(bool value) { state_.isBackupsetEnumerationInProgress = value; }
  // The job type given by the shell; the panel's bandwidth control shows the current throttle.
  virtual void setProgressValueWithJobType(const std::string& jobType);
  bool mOtherClient() const { return state_.mOtherClient; }
  bool mInteractiveOperation() const { return state_.mInteractiveOperation; }
  bool mBackupRunning() const { return state_.mBackupRunning; }
  bool isNetworkDriveBackup() const { return state_.isNetworkDriveBackup; }
  bool isNetworkDriveBackupRunning() const { return state_.isNetworkDriveBackupRunning; }
  virtual bool isArchiveCleanupRunning() const {
    return archiveCleanup_ ? archiveCleanup_->isArchiveCleanupRunning() : isArchiveCleanupRunning_;
  }
  bool isBackupsetEnumerationInProgress() const { return state_.isBackupsetEnumerationInProgress; }
  const std::string& jobType() const { return jobType_; }

  // Calls of the daemon's messages and of the shell; empty here.
  virtual void resetView() {
    if (!progress_) return;
    progress_->resetView();
    countdown_->invalidateSecondsTimer();
    state_.statusLineShown = false;
    changed();
  }
  virtual void updateTimerDetails(const std::optional<nlohmann::json>& details) {
    if (countdown_) countdown_->updateTimerDetails(details);
    changed();
  }
  // Backup Now of the network-drive set.
  void backupMappedDriveNow() {
    if (operations_) operations_->backupMappedDriveNow();
    changed();
  }
  // The network-drive set's collapse button.
  void expandCollapseBtn() {
    if (operations_) operations_->expandCollapseBtn();
    changed();
  }
  virtual void showEnumerationProgressWithDetails(const std::optional<nlohmann::json>& details, bool state) {
    if (enumeration_) enumeration_->showEnumerationProgressWithDetails(details, state);
    changed();
  }
  virtual void setInitializingDBStatus() {
    if (enumeration_) enumeration_->setInitializingDBStatus();
    changed();
  }
  virtual void fetchFilesAndDisplayForArchiveCleanup() {
    if (archiveCleanup_) archiveCleanup_->fetchFilesAndDisplayForArchiveCleanup();
  }
  virtual void orderOutFirstWindow() {
    if (archiveCleanup_) archiveCleanup_->orderOutFirstWindow();
  }
  virtual void closeBackupsetWindow() {
    if (closeSetWindow_) closeSetWindow_();
  }
  // The administrator's locks changed: the cleanup's controls, and the set's lock image with them.
  virtual void updatePeriodicCleanupLock() {
    if (archiveCleanup_) archiveCleanup_->updatePeriodicCleanupLock();
    updateBackupSetLock();
  }
  // The set's lock image follows the administrator's lock of the online set.
  virtual void updateBackupSetLock() {
    state_.setLocked = state_.backupButtonEnabled && tabHost_ && tabHost_->backupSetLocked();
    changed();
  }
  // The total label ("Total: %lld Files / %@             ").
  virtual void setTotalBackupSize(const std::string& /*text*/) {}
  // The enumeration's file-name line ("Scanning : ...") goes.
  virtual void hideFileNameDisplayForEnum() {
    state_.statusLineShown = false;
    changed();
  }

  // After every sign-in: the name line and its refresh, the session paths forgotten.
  virtual void initializers();
  virtual void backupInitialise() {
    if (screen_) screen_->backupInitialise();
    changed();
  }
  virtual void loadPrefrences() {
    if (archiveCleanup_) archiveCleanup_->loadPrefrences();
  }
  virtual void savePreferences() {
    if (archiveCleanup_) archiveCleanup_->savePreferences();
  }
  virtual void saveChanges() {}
  virtual void saveMPC() {}
  virtual void displayGuide(bool /*show*/) {}
  virtual void resetBackupViewFrame() {}
  virtual void setDisableUI(bool disabled) {
    state_.disableUI = disabled;
    changed();
  }
  // The tab's controls usable or not together.
  virtual void setControlsStatus(bool enabled) {
    state_.backupButtonEnabled = enabled;
    state_.setLocked = enabled && tabHost_ && tabHost_->backupSetLocked();
    setDisableUI(!enabled);
  }
  virtual void pauseProcess() {
    if (operations_) operations_->pauseProcess();
    changed();
  }
  virtual void resumeProcess() {
    if (operations_) operations_->resumeProcess();
    changed();
  }
  virtual void sendBandwidthchaged(int percent) {
    if (bandwidth_) bandwidth_->sendBandwidthchaged(percent);
  }
  virtual void toggleProgressView(bool hidden) {
    if (screen_) screen_->toggleProgressView(hidden);
    changed();
  }
  virtual void hideCircularProgress() {
    if (screen_) screen_->hideCircularProgress();
    changed();
  }
  // The circular progress clicked: the progress view in front.
  void customProgressBtnAction() {
    if (screen_) screen_->customProgressBtnAction();
    changed();
  }
  // The summary panel's buttons.
  void closeClicked() {
    state_.summaryShown = false;
    changed();
  }
  // An empty list asks for the whole set. Without the tab's parts (no host yet): with the enumerate-now and
  // called-from-settings marks set and no list, or the list ["ExcludeSettings"], asks the daemon for an
  // enumeration now and clears both marks.
  virtual void startEnumerationForFiles(const std::vector<std::string>& paths);
  void setEnumNow(bool value) {
    if (enumeration_)
      enumeration_->setEnumNow(value);
    else
      enumNow_ = value;
  }
  void setIsCallFromSetting(bool value) {
    if (enumeration_)
      enumeration_->setIsCallFromSetting(value);
    else
      isCallFromSetting_ = value;
  }
  bool enumNow() const { return enumeration_ ? enumeration_->enumNow() : enumNow_; }
  bool isCallFromSetting() const { return enumeration_ ? enumeration_->isCallFromSetting() : isCallFromSetting_; }
  // An online backup of this profile runs (not one of continuous protection).
  virtual bool isAnyBackupRinning() const {
    if (operations_) return operations_->isAnyBackupRinning();
    return mainController_ && mainController_->isAnyBackupRinning();
  }
  // The online backup set read from its file; nullopt when the file is missing.
  virtual std::optional<std::vector<std::string>> backupSet() const {
    return screen_ ? screen_->backupSet() : std::nullopt;
  }
  void BackupSetSavedAtPath(const std::string& path) {
    if (screen_) screen_->BackupSetSavedAtPath(path);
    changed();
  }
  virtual bool isCustomBtnTap() const { return state_.isCustomBtnTap; }
  virtual void setIsCustomBtnTap(bool value) { state_.isCustomBtnTap = value; }
  virtual bool isBackupRunningChkForRefreshGuide() const { return false; }

 protected:
  CoreOperationSender* mainController_ = nullptr;
  OperationProgressDisplay* progressView_ = nullptr;

 private:
  BackupTabState state_;
  BackupTabHost* tabHost_ = nullptr;
  std::unique_ptr<BackupOperations> operations_;
  std::unique_ptr<BackupProgress> progress_;
  std::unique_ptr<LegacyBackupProgress> legacyProgress_;
  std::unique_ptr<BackupCountdown> countdown_;
  std::unique_ptr<EnumerationRequests> enumeration_;
  std::unique_ptr<BackupBandwidth> bandwidth_;
  std::unique_ptr<ArchiveCleanup> archiveCleanup_;
  std::unique_ptr<BackupTabScreen> screen_;
  std::function<void()> stateChanged_;
  std::function<void()> mappedDriveChanged_;
  std::function<void()> closeSetWindow_;
  FileSystemController* fileTree_ = nullptr;
  FileSystemController* networkTree_ = nullptr;
  bool stopLocalBackup_ = false;
  bool isArchiveCleanupRunning_ = false;
  std::string jobType_;
  bool enumNow_ = false;
  bool isCallFromSetting_ = false;
};

}  // namespace velmor::app
