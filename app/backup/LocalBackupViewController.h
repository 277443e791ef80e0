// The Local backup tab: its actions (Backup Now and its checks, pause, resume, stop), the progress of a
// local backup in both message families, and the state its widgets draw. The shell hands it the sender of
// core operations, the progress panel and the local tree; a host for the rest of the program may replace
// the default one, which only forwards requests to that sender. Main thread only; the pointers are kept
// alive by the shell.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"
#include "app/backup/FileSystemController.h"
#include "app/backup/LocalBackupDestinations.h"
#include "app/backup/LocalBackupOperations.h"
#include "app/backup/LocalBackupProgress.h"
#include "app/backup/LocalBackupScreenState.h"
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
  void setTvCtrl(FileSystemController* tree) { tree_ = tree; }
  // The program around the tab; null returns to the default host. Requires: no action or message handled
  // yet (later work the host runs refers to the tab's handlers of the time).
  void setTabHost(LocalBackupTabHost* host);
  // Called after every action and message that changed the state.
  void setStateChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  // The local backup set's tree.
  FileSystemController* tvCtrl() const { return tree_; }
  const LocalBackupScreenState& screenState() const { return state_; }

  // The destination drive's name (`currentDestinationDrive`).
  void setMLocalVolume(const std::string& name) { state_.mLocalVolume = name; }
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

  virtual void resetView() {}
  virtual void readBackupSetFromFile(const std::string& /*reason*/) {}
  virtual void reloadLocalBackupSetView() {}
  // The destination's name shown on the screen.
  virtual void setLocalBackupUI(const std::string& /*destinationName*/) {}

  // Set-up and the shell's other calls; empty until the screen is built.
  virtual void initializers() {}
  virtual void setDisableUI(bool /*disabled*/) {}
  virtual void addLastSelectedDestinationVolumeIfEjected(const std::string& /*volume*/) {}
  virtual void removeLastSeletedVolumeFromMenu() {}
  virtual void updateLocalBackupUsedSapce() {}
  virtual void refreshUsedSpace(bool /*fromButton*/) {}
  virtual void selectVolumeRow() {}
  virtual void startBackupSetTimer() {}
  virtual void hideAndShowVisualHelp(bool /*show*/) {}
  virtual void hideFourthBoxCompletely() {}
  virtual void hideAndShowProgressBar(bool /*show*/) {}
  virtual bool isCustomBtnTap() const { return false; }
  virtual void setIsCustomBtnTap(bool /*value*/) {}
  virtual bool isLocalBackupRunningChkForRefreshGuide() const {
    return state_.isLocalBackupRunningChkForRefreshGuide;
  }

 protected:
  // The default host: requests and job ends go to the main controller.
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

 private:
  FileSystemController* tree_ = nullptr;
  std::function<void()> changed_;
};

}  // namespace velmor::app
