// The local backup screen as far as the shell and the daemon link drive it: its flags, the calls of the
// daemon's messages, stop, and its progress display by the daemon's progress messages (pause and resume
// also change its own button). Other operations do nothing until its own issue builds them. Main thread
// only; the pointers are kept alive by the shell.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/backup/CoreOperationSender.h"
#include "app/backup/FileSystemController.h"
#include "app/backup/OperationProgressDisplay.h"

namespace velmor::app {

class LocalBackupViewController {
 public:
  virtual ~LocalBackupViewController() = default;

  void setMainController(CoreOperationSender* controller) { mainController_ = controller; }
  void setProgressView(OperationProgressDisplay* display) { progressView_ = display; }
  void setTvCtrl(FileSystemController* tree) { tree_ = tree; }
  // The local backup set's tree.
  FileSystemController* tvCtrl() const { return tree_; }

  // The destination drive's name (`currentDestinationDrive`).
  void setMLocalVolume(const std::string& name) { mLocalVolume_ = name; }
  const std::string& mLocalVolume() const { return mLocalVolume_; }
  // Asks the daemon to start or stop the local backup to the destination drive.
  virtual void startLocalBackup();
  virtual void stopProcess();
  // The request of an action: type 1, detailed type 8, "localBackupDestination" under the volumes root.
  nlohmann::json localBackupRequest(int actionType) const;

  virtual void didReceiveOperationProgress(const nlohmann::json& message);
  virtual void didreceiveProgressMessage(const nlohmann::json& /*pair*/) {}
  virtual void onOperationStart() { mBackupRunning_ = true; }
  // The pause button's own image and tool tip.
  virtual void setPauseButtonPaused(bool /*paused*/) {}

  virtual void setMOtherClient(bool value) { mOtherClient_ = value; }
  virtual void setMInteractiveOperation(bool value) { mInteractiveOperation_ = value; }
  virtual void setMBackupRunning(bool value) { mBackupRunning_ = value; }
  virtual void setProgressValueWithJobType(const std::string& jobType) { jobType_ = jobType; }
  bool mOtherClient() const { return mOtherClient_; }
  bool mInteractiveOperation() const { return mInteractiveOperation_; }
  bool mBackupRunning() const { return mBackupRunning_; }
  const std::string& jobType() const { return jobType_; }

  virtual void resetView() {}
  virtual void readBackupSetFromFile(const std::string& /*reason*/) {}
  virtual void reloadLocalBackupSetView() {}
  // The destination's name shown on the screen.
  virtual void setLocalBackupUI(const std::string& /*destinationName*/) {}

  // Set-up and the shell's other calls; empty until the screen is built.
  virtual void initializers() {}
  // Opens the destination's local backup database (its folder, the account as main database name); the
  // screen's database wrapper does it.
  virtual bool initializeDatabaseAtPath(const std::string& /*folder*/, const std::string& /*mainDBName*/,
                                        bool /*listingCGI*/) {
    return false;
  }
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
  virtual bool isLocalBackupRunningChkForRefreshGuide() const { return false; }

 protected:
  CoreOperationSender* mainController_ = nullptr;
  OperationProgressDisplay* progressView_ = nullptr;

 private:
  FileSystemController* tree_ = nullptr;
  std::string mLocalVolume_;
  bool mOtherClient_ = false;
  bool mInteractiveOperation_ = false;
  bool mBackupRunning_ = false;
  std::string jobType_;
};

}  // namespace velmor::app
