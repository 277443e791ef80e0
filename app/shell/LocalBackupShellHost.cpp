#include "app/shell/LocalBackupShellHost.h"

#include "app/shell/ShellSetWindows.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/DKUtilityAccount.h"

namespace velmor::app {

LocalBackupShellHost::LocalBackupShellHost(VDMainController& controller, LocalBackupViewController& tab,
                                           QWidget* parent, std::function<void()> backToOnline)
    : LocalBackupDesktopHost(tab, parent), controller_(controller), backToOnline_(std::move(backToOnline)) {
  setCoreOperationSender(&controller.coreOperations());
}

void LocalBackupShellHost::sendData(const nlohmann::json& message, int tag) {
  controller_.sendData(message, tag);
}

std::string LocalBackupShellHost::loggedInProfileName() const {
  return controller_.state().LoggedInprofileName;
}

std::string LocalBackupShellHost::consoleUserName() const { return controller_.state().LoggedInprofileName; }

bool LocalBackupShellHost::isDedupUser() const { return velmor::DKUtility::isDedupUser() != 0; }

bool LocalBackupShellHost::isDedupServer() const { return controller_.account().isDedup; }

void LocalBackupShellHost::setMiniPercentage(const std::string& text) {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->setBackupMiniPercentage(text);
}

void LocalBackupShellHost::setBackupOrDeleteInProgress(bool running) {
  controller_.setBackupOrDeleteInProgress(running);
}

void LocalBackupShellHost::setMiniProgressHidden(bool hidden) {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->setBackupMiniProgressHidden(hidden);
}

bool LocalBackupShellHost::onlineBackupRunning() const {
  const BackupViewController* online = controller_.backupController();
  return online && online->mBackupRunning() && !online->isNetworkDriveBackup();
}

bool LocalBackupShellHost::networkDriveBackupRunning() const {
  const BackupViewController* online = controller_.backupController();
  return online && online->isNetworkDriveBackupRunning();
}

void LocalBackupShellHost::reloadExclusionTables() {
  if (ExcludeViewController* exclude = controller_.excludeController()) exclude->loadTableViews();
}

void LocalBackupShellHost::scheduleLocalBackupNow() {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->displaySchedulerView();
}

void LocalBackupShellHost::updateDetailsServer(const std::string& channelType) {
  controller_.sessionEvents().updateDetailsServer(channelType);
}

void LocalBackupShellHost::viewLogs() {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->viewLogsFromMonitor();
}

void LocalBackupShellHost::switchToOnlineTab() {
  if (backToOnline_) backToOnline_();
}

void LocalBackupShellHost::postDestinationDriveSelected(const std::optional<std::string>& unmountedVolumePath) {
  platform::PlistDict userInfo;
  if (unmountedVolumePath) userInfo["UnmountedVolumnPath"] = platform::PlistValue(*unmountedVolumePath);
  controller_.localNotices().post("DestinationDriveSelected", std::move(userInfo));
}

void LocalBackupShellHost::collapseBackupTabProgress() {
  if (BackupViewController* online = controller_.backupController()) online->toggleProgressView(true);
}

void LocalBackupShellHost::dismissSetWindowSaveChanges() {
  if (ShellSetWindows* windows = controller_.setWindows()) windows->dismissLocalSaveChanges();
}

}  // namespace velmor::app
