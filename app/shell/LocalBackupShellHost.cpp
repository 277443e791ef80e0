/*
 * Answers the Local backup tab's questions and requests by passing them to the main controller,
 * its shared state and the neighbouring screens. Screens are looked up at the time of the call and
 * may be absent: a request then does nothing, and a question gets a fixed fallback answer. The
 * used space is the one job with a life of its own here: the host holds a request object that runs
 * a size controller, receives its answer as delegate, hands the figure to the tab's set table and
 * has the view drawn again.
 */
#include "app/shell/LocalBackupShellHost.h"

#include "app/prefs/SettingsViewController.h"
#include "app/remote/FolderSizeCalculationDelegate.h"
#include "app/remote/RemoteControllerSetup.h"
#include "app/remote/ZTSFolderSizeController.h"
#include "app/restore/RestoreTab.h"
#include "app/scheduler/SchedulerController.h"
#include "app/shell/RestoreTabScreen.h"
#include "app/shell/ShellSetWindows.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/DKUtilityAccount.h"

namespace velmor::app {

// One request for the used space at a time; a new one drops the one before. Its answer reaches the set
// table of the tab while this is the host's current request.
class LocalBackupShellHost::UsedSpace : public FolderSizeCalculationDelegate,
                                        public std::enable_shared_from_this<UsedSpace> {
 public:
  explicit UsedSpace(LocalBackupViewController& tab) : tab_(tab) {}
  // Account, proxy, delegate, path and mode are all set before the calculation starts, so it does
  // not begin half configured and its answer has somewhere to go.
  void start() {
    sizes_ = ZTSFolderSizeController::create();
    setUserAndProxyToObject(*sizes_);
    // Handed over as a weak pointer, because this object already owns the size controller and a
    // strong one back could keep both alive. It also means a dropped request no longer has a
    // delegate to reach.
    sizes_->setDelegate(weak_from_this());
    sizes_->setFilePath(std::string());  // the whole device
    sizes_->setIsCalledFromRemoteViewController(false);
    sizes_->startLocalFolderSizeCalculation();
  }
  void FolderSizeCalculationDidFinishSuccessfully(ZTSFolderSizeController&, const FolderSizeOutput& output) override {
    const auto size = output.find("fileSize");
    char* end = nullptr;
    // The size arrives as text and must be a number to its last character: "1024" gives 1024,
    // while "12 KB" stops at the space and becomes -1. A missing "fileSize" also gives -1, with
    // end left null.
    const double bytes = size == output.end() ? -1 : std::strtod(size->second.c_str(), &end);
    tab_.setTable().folderSizeCalculationDidFinish(size != output.end() && end && *end == '\0' ? bytes : -1);
    tab_.reloadLocalBackupSetView();  // drawn again
  }
  // The error text is not passed on; the table is only told that the calculation failed, and the
  // redraw makes that visible.
  void FolderSizeCalculationDidFailWithError(const std::string&, ZTSFolderSizeController&) override {
    tab_.setTable().folderSizeCalculationDidFail();
    tab_.reloadLocalBackupSetView();  // drawn again
  }

 private:
  LocalBackupViewController& tab_;
  std::shared_ptr<ZTSFolderSizeController> sizes_;
};

LocalBackupShellHost::LocalBackupShellHost(VDMainController& controller, LocalBackupViewController& tab,
                                           QWidget* parent, std::function<void()> backToOnline)
    : LocalBackupDesktopHost(tab, parent), controller_(controller), backToOnline_(std::move(backToOnline)) {
  // Keeps a pointer to an object inside the controller, which is one reason the controller has to
  // outlive this host.
  setCoreOperationSender(&controller.coreOperations());
}

LocalBackupShellHost::~LocalBackupShellHost() = default;

void LocalBackupShellHost::sendData(const nlohmann::json& message, int tag) {
  controller_.sendData(message, tag);
}

std::string LocalBackupShellHost::loggedInProfileName() const {
  return controller_.state().LoggedInprofileName;
}

// The same value as loggedInProfileName: the profile name in the shell's state, not a question to
// the operating system.
std::string LocalBackupShellHost::consoleUserName() const { return controller_.state().LoggedInprofileName; }

// Asked from DKUtility, whereas isDedupServer reads the account held by the controller. These are
// two separate sources, so one answer must not be used in place of the other.
bool LocalBackupShellHost::isDedupUser() const { return velmor::DKUtility::isDedupUser() != 0; }

bool LocalBackupShellHost::isDedupServer() const { return controller_.account().isDedup; }

void LocalBackupShellHost::setMiniPercentage(const std::string& text) {
  // Without a tab list the text is dropped; it is not kept for a list that appears later.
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
  // The Backup tab runs online and network-drive backups through one controller, so the running
  // flag alone is not enough. While a network-drive backup runs, this answers false and
  // networkDriveBackupRunning is the one to ask.
  return online && online->mBackupRunning() && !online->isNetworkDriveBackup();
}

bool LocalBackupShellHost::networkDriveBackupRunning() const {
  const BackupViewController* online = controller_.backupController();
  return online && online->isNetworkDriveBackupRunning();
}

void LocalBackupShellHost::reloadExclusionTables() {
  if (ExcludeViewController* exclude = controller_.excludeController()) exclude->loadTableViews();
}

// The schedule editor with the local type chosen (Backup Now while an online backup runs).
void LocalBackupShellHost::scheduleLocalBackupNow() {
  // The editor is brought up first and the local type set afterwards, so the choice is applied to
  // the view already on display.
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->displaySchedulerView();
  if (SchedulerController* scheduler = controller_.schedulerController()) scheduler->setLocalTag();
}

void LocalBackupShellHost::updateDetailsServer(const std::string& channelType) {
  controller_.sessionEvents().updateDetailsServer(channelType);
}

void LocalBackupShellHost::viewLogs() {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->viewLogsFromMonitor();
}

void LocalBackupShellHost::switchToOnlineTab() {
  // An empty std::function throws when called, so a host built without a way back ignores the
  // request.
  if (backToOnline_) backToOnline_();
}

void LocalBackupShellHost::postDestinationDriveSelected(const std::optional<std::string>& unmountedVolumePath) {
  platform::PlistDict userInfo;
  // The key is present only when a volume was unmounted, so a listener can tell a plain selection
  // from a replacement by its absence. It is a plain string, and the path is found only under this
  // exact spelling.
  if (unmountedVolumePath) userInfo["UnmountedVolumnPath"] = platform::PlistValue(*unmountedVolumePath);
  controller_.localNotices().post("DestinationDriveSelected", std::move(userInfo));
}

void LocalBackupShellHost::collapseBackupTabProgress() {
  if (BackupViewController* online = controller_.backupController()) online->toggleProgressView(true);
}

void LocalBackupShellHost::dismissSetWindowSaveChanges() {
  if (ShellSetWindows* windows = controller_.setWindows()) windows->dismissLocalSaveChanges();
}

bool LocalBackupShellHost::reIndexInProgress() const { return controller_.state().mIsReIndexInProgress; }

// The state field that DestinationDrive raises just before it stops a running local backup. Reader
// and setter here work on the controller's state directly and keep no copy that could go stale.
bool LocalBackupShellHost::diskEjectedWhileBackup() const {
  return controller_.state().mIsDiskEjectedWhileBackupIsInprogress;
}

void LocalBackupShellHost::setDiskEjectedWhileBackup(bool ejected) {
  controller_.state().mIsDiskEjectedWhileBackupIsInprogress = ejected;
}

void LocalBackupShellHost::setOperationActive(bool active) {
  controller_.state().mBackupOrRestoreOperationIsActive = active;
}

// The tab's term for a storage-service account; the decision is left to the controller.
bool LocalBackupShellHost::isZTSUser() const { return controller_.isStorageServiceAccount(); }

void LocalBackupShellHost::showEncryptionAlert() { controller_.ShowAlertForEncryptionVerification(); }

void LocalBackupShellHost::setDisplayRefreshGuide(bool shown) {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->setDisplayRefreshGuide(shown);
}

void LocalBackupShellHost::setBackupLocationButtonEnabled(bool enabled) {
  BackupViewController* online = controller_.backupController();
  if (!online) return;
  // The Backup tab's state is written directly, so changed() has to follow to let the tab know. In
  // the opposite order it would be told while the old value was still in place.
  online->state().locationButtonEnabled = enabled;
  online->changed();
}

void LocalBackupShellHost::setComputerNameFieldEnabled(bool enabled) {
  if (SettingsViewController* settings = controller_.settingsController()) settings->setMpcNameTextEnabled(enabled);
}

// The Restore tab's source is the account unless it shows a local device.
bool LocalBackupShellHost::restoreSourceIsOnline() const {
  // The cast gives null both when there is no restore controller and when it is of another class.
  // With no tab to ask, the source counts as online; only a tab with mIsLocalDiskRestore set gives
  // false.
  const auto* screen = dynamic_cast<const RestoreTabScreen*>(controller_.restoreController());
  RestoreTab* tab = screen ? screen->tab() : nullptr;
  return !tab || !tab->state().mIsLocalDiskRestore;
}

void LocalBackupShellHost::refreshRestore(const std::optional<std::string>& argument) {
  // An absent argument and an empty one both reach the restore screen as an empty string, so it
  // cannot tell them apart.
  if (RemoteViewController* restore = controller_.restoreController()) restore->refresh(argument.value_or(""));
}

bool LocalBackupShellHost::isRestoreRunning() const {
  const RemoteViewController* restore = controller_.restoreController();
  return restore && restore->isRestoreRunning();
}

void LocalBackupShellHost::stopReIndexing() {
  if (RemoteViewController* restore = controller_.restoreController()) restore->stopReIndexing();
}

void LocalBackupShellHost::refreshRestoreNickName() {
  // getNickName belongs to the tab inside RestoreTabScreen, not to the general restore controller,
  // hence the cast. Any other controller, or a screen without its tab, is passed over.
  auto* screen = dynamic_cast<RestoreTabScreen*>(controller_.restoreController());
  if (RestoreTab* tab = screen ? screen->tab() : nullptr) tab->getNickName();
}

// The Restore tab in front, showing the local device.
void LocalBackupShellHost::showRestoreForLocalDevice() {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->displayRestoreView();
  // The name reads like a question, but the call sets the mode: false switches the tab to the
  // local device. It comes after the tab has been brought to the front.
  if (RemoteViewController* restore = controller_.restoreController()) restore->isOnlineRestoreTab(false);
}

// The schedule editor with its way back to this tab and the local type chosen.
void LocalBackupShellHost::showScheduleEditorFromLocalTab() {
  // Opens the same editor as scheduleLocalBackupNow, but ends with showBackupButton where that one
  // calls setLocalTag.
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->displaySchedulerView();
  if (SchedulerController* scheduler = controller_.schedulerController()) scheduler->showBackupButton();
}

void LocalBackupShellHost::startLocalFolderSizeCalculation() {
  LocalBackupViewController* local = controller_.localBackupController();
  // Without a local controller nothing is started, and a request already held stays as it is.
  if (!local) return;
  // The request before, if it still runs, goes with its controller.
  usedSpace_ = std::make_shared<UsedSpace>(*local);
  // Started only once the shared pointer exists, since weak_from_this yields an empty pointer
  // before that; the call therefore cannot move into the constructor of UsedSpace.
  usedSpace_->start();
}

void LocalBackupShellHost::updateLocalBackupUsedSpace() {
  // Leaves the work to the tab and, unlike startLocalFolderSizeCalculation, neither creates nor
  // replaces a request here.
  if (LocalBackupViewController* local = controller_.localBackupController()) local->updateLocalBackupUsedSapce();
}

}  // namespace velmor::app
