// The Local backup tab: its actions (Backup Now and its checks, pause, resume, stop), the progress of a
// local backup in both message families, the set table, the destination volumes, and the state the tab's
// widgets draw. The shell hands it the sender of core operations, the progress panel and the local tree; a
// host for the rest of the program may replace the default one, which only forwards requests to that
// sender. Main thread only; the pointers are kept alive by the shell.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"
#include "app/backup/FileSystemController.h"
#include "app/backup/LocalBackupDestinations.h"
#include "app/backup/LocalBackupOperations.h"
#include "app/backup/LocalBackupProgress.h"
#include "app/backup/LocalBackupScreenState.h"
#include "app/backup/LocalBackupSetTable.h"
#include "app/backup/LocalBackupTabHost.h"
#include "app/backup/OperationProgressDisplay.h"

namespace velmor::app {

class LocalBackupViewController {
 public:
  LocalBackupViewController();
  virtual ~LocalBackupViewController() = default;
  LocalBackupViewController(const LocalBackupViewController&) = delete;
  LocalBackupViewController& operator=(const LocalBackupViewController&) = delete;

  void setMainController(CoreOperationSender* controller) { mainController_ = controller; }
  void setProgressView(OperationProgressDisplay* display) { progressView_ = display; }
  void setTvCtrl(FileSystemController* tree);
  // The program around the tab; null returns to the default host. Requires: no action or message handled
  // yet (later work the host runs refers to the tab's handlers of the time).
  void setTabHost(LocalBackupTabHost* host);
  LocalBackupTabHost& tabHost() const { return *host_; }
  // Called after every action and message that changed the state.
  void setStateChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  // The local backup set's tree.
  FileSystemController* tvCtrl() const { return tree_; }
  const LocalBackupScreenState& screenState() const { return state_; }
  LocalBackupSetTable& setTable() { return *table_; }
  // The set table's rows the person selected.
  void setSelectedSetRows(std::vector<std::size_t> rows) { state_.selectedSetRows = std::move(rows); }
  LocalBackupDestinations& destinations() { return *destinations_; }

  // The destination drive's name (`currentDestinationDrive`).
  void setMLocalVolume(const std::string& name) { state_.mLocalVolume = name; }
  // `volumesPopUpButton`'s enabling, as the scheduler panel sets it while a scheduled local backup runs.
  void setVolumesPopUpButtonEnabled(bool enabled) {
    state_.volumesEnabled = enabled;
    changed();
  }
  const std::string& mLocalVolume() const { return state_.mLocalVolume; }
  // Backup Now: the checks, then the start request. True when the request was sent.
  virtual bool backupNow();
  // The shell's start of a local backup to the destination drive, without the checks.
  virtual void startLocalBackup();
  // The progress panel's stop, and the shell's stop at sign-out, close or an ejected destination.
  virtual void stopProcess();
  virtual void stopLocalBackup();
  virtual void pauseLocalBackup();
  // The request of an action: type 1, detailed type 8, "localBackupDestination" under the volumes root.
  nlohmann::json localBackupRequest(int actionType) const;

  virtual void didReceiveOperationProgress(const nlohmann::json& message);
  virtual void didreceiveProgressMessage(const nlohmann::json& pair);
  virtual void onOperationStart();
  // The pause button's own image and tool tip.
  virtual void setPauseButtonPaused(bool paused);

  virtual void setMOtherClient(bool value) { state_.mOtherClient = value; }
  virtual void setMInteractiveOperation(bool value) { state_.mInteractiveOperation = value; }
  virtual void setMBackupRunning(bool value) { state_.mBackupRunning = value; }
  virtual void setProgressValueWithJobType(const std::string& jobType) { state_.jobType = jobType; }
  bool mOtherClient() const { return state_.mOtherClient; }
  bool mInteractiveOperation() const { return state_.mInteractiveOperation; }
  bool mBackupRunning() const { return state_.mBackupRunning; }
  const std::string& jobType() const { return state_.jobType; }

  // The screen at rest after a sign-in or a lost link; Backup-now-immediately off while the account is
  // disconnected.
  virtual void resetView();
  // The set table read again, now.
  virtual void readBackupSetFromFile(const std::string& reason);
  virtual void reloadLocalBackupSetView() { changed(); }
  // The web console's destination.
  virtual void setLocalBackupUI(const std::string& destinationName);

  // Set-up: the destinations built, the progress box folded, the set refreshed every 6 s.
  virtual void initializers();
  // Opens the destination's local backup database (its folder, the account as main database name); the
  // screen's database wrapper does it.
  virtual bool initializeDatabaseAtPath(const std::string& /*folder*/, const std::string& /*mainDBName*/,
                                        bool /*listingCGI*/) {
    return false;
  }
  virtual void setDisableUI(bool disabled);
  // The set table usable or not, with the window's other views.
  virtual void setControlsStatus(bool enabled) {
    state_.setTableEnabled = enabled;
    changed();
  }
  virtual void addLastSelectedDestinationVolumeIfEjected(const std::string& volume);
  virtual void removeLastSeletedVolumeFromMenu();
  virtual void updateLocalBackupUsedSapce();
  virtual void refreshUsedSpace();
  virtual void selectVolumeRow();
  virtual void startBackupSetTimer();
  virtual void hideAndShowVisualHelp(bool hidden);

  // The progress area and its box.
  virtual void hideFourthBoxCompletely();
  virtual void showFourthBoxCompletly();
  virtual void showBackupProgress();
  virtual void hideLocalProgress();
  // Folds the progress box and leaves the tab list's mini progress (a click, unlike the shell's call,
  // also forgets that the circular progress opened it).
  virtual void hideAndShowProgressBar(bool fromClick);
  virtual void customProgressBtnAction();
  virtual void hideCircularProgress();
  virtual bool isCustomBtnTap() const { return state_.isCustomBtnTap; }
  virtual void setIsCustomBtnTap(bool value) { state_.isCustomBtnTap = value; }
  virtual bool isLocalBackupRunningChkForRefreshGuide() const {
    return state_.isLocalBackupRunningChkForRefreshGuide;
  }

  // The tab's small actions.
  void viewLogClicked();
  void closeClicked();
  void restoreNow();
  void scheduleNow();
  void scheduleLocalBackupNow();
  // The destination button's title ends with "Path: <folder>"; that folder is opened.
  void openLocalBkpDirectory(const std::string& buttonTitle);
  void onlineHelp();
  // The online (0) or local (1) tab chosen.
  void changeBackupType(int tag);
  // Remembers that the online pane is expanded.
  void expendCollapseBtnAction();
  static constexpr int kExpendCollapseFileId = 115;

 protected:
  // The default host: requests and job ends go to the main controller; files by the application's table.
  class ForwardingHost : public LocalBackupTabHost {
   public:
    explicit ForwardingHost(const LocalBackupViewController& owner) : owner_(owner) {}
    void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) override;
    void removeJob(const std::string& operationName) override;
    void trace(const std::string& line) override;
    std::string applicationFilePath(int fileId) const override;

   private:
    const LocalBackupViewController& owner_;
  };

  void changed() {
    if (changed_) changed_();
  }

  CoreOperationSender* mainController_ = nullptr;
  OperationProgressDisplay* progressView_ = nullptr;
  LocalBackupScreenState state_;
  ForwardingHost defaultHost_;
  LocalBackupTabHost* host_;
  std::unique_ptr<LocalBackupDestinations> destinations_;
  std::unique_ptr<LocalBackupOperations> operations_;
  std::unique_ptr<LocalBackupProgress> progress_;
  std::unique_ptr<LocalBackupSetTable> table_;

 private:
  FileSystemController* tree_ = nullptr;
  std::function<void()> changed_;
};

}  // namespace velmor::app
