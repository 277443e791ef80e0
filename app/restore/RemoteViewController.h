// The restore screen as far as the shell and the daemon link drive it: its flags, the calls of the
// daemon's messages, stop, and its progress display by the daemon's progress messages. Other operations
// do nothing until its own issue builds them. Main thread only; the pointers are kept alive by the shell.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/CoreOperationSender.h"
#include "app/backup/OperationProgressDisplay.h"
#include "app/restore/RestoresetViewController.h"

namespace velmor::app {

class RemoteViewController {
 public:
  virtual ~RemoteViewController() = default;

  void setMainController(CoreOperationSender* controller) { mainController_ = controller; }
  void setProgressView(OperationProgressDisplay* display) { progressView_ = display; }
  void setRestoresetView(RestoresetViewController* view) { restoreSet_ = view; }
  RestoresetViewController* restoresetViewController() const { return restoreSet_; }

  virtual void didReceiveOperationProgress(const nlohmann::json& message);
  virtual void didReceiveOperationProgressForVersion(const nlohmann::json& /*message*/) {}
  virtual void didreceiveProgressMessage(const nlohmann::json& /*pair*/) {}
  virtual void onOperationStart() { isRestoreRunning_ = true; }
  virtual void stopProcess();

  virtual void setIsInteractive(bool value) { isInteractive_ = value; }
  virtual void setMOtherClient(bool value) { mOtherClient_ = value; }
  virtual void setIsOnlineRestoreRunning(bool value) { isOnlineRestoreRunning_ = value; }
  virtual void setIsRestoreRunning(bool value) { isRestoreRunning_ = value; }
  virtual void setIsTrashTreeViewRestoreRunning(bool value) { isTrashTreeViewRestoreRunning_ = value; }
  virtual void setMIsLocalDiskRestore(bool value) { mIsLocalDiskRestore_ = value; }
  virtual void setMRestoreDeviceId(const std::string& value) { mRestoreDeviceId_ = value; }
  virtual void setMRestoreNickName(const std::string& value) { mRestoreNickName_ = value; }
  virtual void setOnlineSelectedIndex(std::size_t index) { onlineSelectedIndex_ = index; }
  virtual bool isInteractive() const { return isInteractive_; }
  virtual bool mOtherClient() const { return mOtherClient_; }
  virtual bool isOnlineRestoreRunning() const { return isOnlineRestoreRunning_; }
  virtual bool isRestoreRunning() const { return isRestoreRunning_; }
  virtual bool isTrashTreeViewRestoreRunning() const { return isTrashTreeViewRestoreRunning_; }
  bool mIsLocalDiskRestore() const { return mIsLocalDiskRestore_; }
  const std::string& mRestoreDeviceId() const { return mRestoreDeviceId_; }
  const std::string& mRestoreNickName() const { return mRestoreNickName_; }
  std::size_t onlineSelectedIndex() const { return onlineSelectedIndex_; }
  // The device identifiers of the account's devices, in the order the device menu lists them.
  virtual std::vector<std::string> onlineDeviceArray() const { return {}; }

  virtual void resetView() {}
  virtual void refresh(const std::string& /*reason*/) {}
  virtual void reloadData() {}
  virtual void addDestinationsToPopupButton() {}
  virtual void setRestoreDestination(const std::string& /*path*/) {}
  virtual void checkForDevicesAndSHowAdoptWindowIsLoginTime(bool /*loginTime*/) {}
  virtual void willStartVersionRestoreforPath(const std::optional<std::string>& /*path*/,
                                              const std::optional<std::string>& /*versionNumber*/,
                                              const nlohmann::json& /*destination*/) {}
  virtual void didFinishVersionRestoreforPath(const std::optional<std::string>& /*path*/,
                                              const std::optional<std::string>& /*versionNumber*/,
                                              const nlohmann::json& /*destination*/,
                                              const nlohmann::json& /*shouldNotifyProfile*/,
                                              const std::optional<nlohmann::json>& /*andOperationDic*/) {}
  virtual void didDownloadLatestVersionForFile(const std::optional<std::string>& /*file*/,
                                               const std::optional<std::string>& /*versionNumber*/) {}
  virtual void versionRestoreDidCancel(const std::optional<std::string>& /*path*/) {}

  // The trusted-device check before a scheduled restore is saved: 1 trusted, 0 the check failed, 2 a code
  // was mailed and its window is open; a good code there calls saveWithoutCheck, closing it dropChanges.
  virtual int checkForTrustedIPBeforeScheduleRestore(std::function<void()> /*saveWithoutCheck*/,
                                                     std::function<void()> /*dropChanges*/) {
    return 1;
  }

  // Set-up and the shell's other calls; empty until the screen is built.
  virtual void initializers() {}
  virtual void restoreInitialise() {}
  virtual void setMenuForRemoteView() {}
  virtual void setGetResponse(bool /*answered*/) {}
  virtual void setRestoreDestinationUI() {}
  virtual void setTableColumnHeader() {}
  virtual void displayGuide(bool /*show*/) {}
  virtual void displayRefreshGuide(bool /*show*/) {}
  virtual void setRemoteGuideCalledOnce(bool /*value*/) {}
  virtual void toggleProgressView(bool /*hidden*/) {}
  virtual void stopReIndexing() {}
  virtual void deselectRow() {}
  virtual void removeProgressView() {}
  virtual void removeVersionView() {}
  // Leaves the dedup snapshot view; the tree is listed again only when reload.
  virtual void backButtonAction(bool /*reload*/) {}
  virtual bool isSnapShotForDedup() const { return false; }
  virtual bool isSnapShotRestoreRunning() const { return false; }
  virtual bool isOnlineRestoreTab() const { return true; }
  // The tab list shows a restore's progress: whether that restore is an online one (not of a snapshot).
  virtual bool onlineRestoreTabMeant() const { return isOnlineRestoreRunning() && !isSnapShotRestoreRunning(); }
  // Switches the source by program to the account online or to the local device; the computer shown is
  // forgotten and the tree listed again.
  virtual void isOnlineRestoreTab(bool /*online*/) {}
  virtual std::string mDestination() const { return {}; }

 protected:
  CoreOperationSender* mainController_ = nullptr;
  OperationProgressDisplay* progressView_ = nullptr;

 private:
  RestoresetViewController* restoreSet_ = nullptr;
  bool isInteractive_ = true;
  bool mOtherClient_ = false;
  bool isOnlineRestoreRunning_ = false;
  bool isRestoreRunning_ = false;
  bool isTrashTreeViewRestoreRunning_ = false;
  bool mIsLocalDiskRestore_ = false;
  std::string mRestoreDeviceId_;
  std::string mRestoreNickName_;
  std::size_t onlineSelectedIndex_ = 0;
};

}  // namespace velmor::app
