/*
 * Answers the set table's and the container's questions by looking up the tab controllers through
 * the main controller at each call, so a tab may come later than this object; a missing tab reads
 * as idle or hidden. It also owns the timer that ticks the table, and it makes the views when they
 * are asked for. The table starts and stops that timer, while a modal panel or an open set window
 * can hold it. State changes in the table come back through redraw.
 */
#include "app/shell/BackupSetTablesShell.h"

#include <QVBoxLayout>

#include "app/backup/BackupViewController.h"
#include "app/backup/LocalBackupViewController.h"
#include "app/backup/MappedDriveSetWidget.h"
#include "app/backup/SetRemovalPanel.h"
#include "app/scheduler/SchedulerController.h"
#include "app/scheduler/SchedulerForm.h"
#include "app/shell/ShellSetWindows.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityVolumes.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/ScheduleFormState.h"
#include "common/foundation/User.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {
namespace {

constexpr int kSetTablesRefreshMilliseconds = 5000;
constexpr int kSetTablesExpandCollapseFileId = 115;
constexpr int kSetTablesLoginDetailsFileId = 49;

// A lookup that gives back the key itself counts as unknown and becomes empty, so callers need to
// test for one case only.
std::string setTablesResourceValue(const char* key) {
  std::string value = DKLocalizedString(key);
  return value == key ? std::string() : value;
}

// A file id's path, or "" when the table does not know it.
std::string setTablesApplicationFile(int id) {
  // Only an absolute path counts as known. Any answer without a leading slash becomes empty, so it
  // can't be taken for a file relative to the working folder.
  std::string path = VDSupportFileManager::vdFileManager().pathForApplicationFile(id);
  return !path.empty() && path.front() == '/' ? path : std::string();
}

}  // namespace

BackupSetTablesShell::BackupSetTablesShell(VDMainController& controller, Context context, bool makeTable,
                                           bool makeContainer)
    : controller_(controller), context_(std::move(context)) {
  // Both are made in the body, not in the initializer list, because they receive this object as
  // their host. By now the timer, the flags and the view pointers exist, so a call back into the
  // host during their construction finds them ready.
  if (makeTable) table_ = std::make_unique<NetworkDriveBackupSetTable>(*this);
  if (makeContainer) container_ = std::make_unique<DedupBackupContainer>(*this);
  refresh_.setInterval(kSetTablesRefreshMilliseconds);
  // The connection ends with refresh_, which is declared after table_ and so is destroyed before
  // it. No tick can reach a table that is already gone.
  QObject::connect(&refresh_, &QTimer::timeout, [this] {
    if (table_) table_->tick();
  });
  if (table_) table_->setStateChanged([this] { redraw(); });
}

// Members go in reverse order of declaration, so the view pointers and the timer are destroyed
// before the table. With the callback cleared, a state change during the table's own destruction
// can't call redraw on members that no longer exist.
BackupSetTablesShell::~BackupSetTablesShell() {
  refresh_.stop();
  if (table_) table_->setStateChanged(nullptr);
}

void BackupSetTablesShell::ContainerWindowScreens::setBackupControlsStatus(bool enabled) {
  if (BackupViewController* tab = shell_.controller_.backupController()) tab->setControlsStatus(enabled);
  shell_.onlineViewEnabled_ = enabled;
  if (shell_.onlineView_) shell_.onlineView_->setEnabled(enabled);
}

void BackupSetTablesShell::ContainerWindowScreens::setLocalBackupControlsStatus(bool enabled) {
  if (LocalBackupViewController* tab = shell_.controller_.localBackupController()) tab->setControlsStatus(enabled);
}

void BackupSetTablesShell::ContainerWindowScreens::setNetworkDriveBackupSetControlsStatus(bool enabled) {
  shell_.networkViewEnabled_ = enabled;
  if (shell_.networkView_) shell_.networkView_->setEnabled(enabled);
}

// The views are held by QPointer, so these checks cover a view that was not made yet as well as
// one that Qt has deleted with its parent.
void BackupSetTablesShell::redraw() {
  if (onlineView_) onlineView_->render();
  if (networkView_) networkView_->render();
}

// Later calls give back the same view. If Qt has deleted it meanwhile, the pointer reads null and
// a new one is made. The condition passed in reads the account and the dedup status each time it
// is called, so it follows a change of account without a new view.
BackupsetTableView* BackupSetTablesShell::onlineView() {
  if (table_ && !onlineView_) {
    onlineView_ = new BackupsetTableView(*table_, [this] { return isDedupServer() && dedupStatusOn(); });
    onlineView_->setObjectName(QStringLiteral("OnlineSetTable"));
    onlineView_->setEnabled(onlineViewEnabled_);
    // The stored sign-in's plan decides the menu's "Archive Cleanup" item.
    onlineView_->setLoginDetailsFile(setTablesApplicationFile(kSetTablesLoginDetailsFileId));
  }
  return onlineView_;
}

// Without a container the given page comes back unchanged. With one, the network view needs a
// table, and the set's buttons around it need a Backup controller at this moment. The Backup tab
// must therefore exist before this runs; otherwise the pane holds the bare table, or nothing when
// there is no table either.
QWidget* BackupSetTablesShell::makePage(QWidget* backupPage) {
  if (!container_) return backupPage;
  containerWidget_ = new DedupBackupContainerWidget(*container_);
  containerWidget_->setObjectName(QStringLiteral("BackupContainer"));
  if (table_) {
    networkView_ = new BackupsetTableView(*table_);
    networkView_->setObjectName(QStringLiteral("NetworkDriveSetTable"));
    networkView_->setEnabled(networkViewEnabled_);
  }
  // The network-drive set's pane: its table with the set's own buttons, which reach the Backup tab.
  QWidget* mappedDrive = networkView_;
  if (BackupViewController* backup = controller_.backupController(); backup && networkView_) {
    MappedDriveSetWidget::Actions actions;
    // The set windows are looked up at the click, so they need not exist yet when the page is
    // made.
    actions.changeSet = [this] {
      if (ShellSetWindows* windows = controller_.setWindows()) windows->changeNetworkDriveSet();
    };
    actions.schedule = [backup] {
      if (BackupTabHost* host = backup->tabHost()) host->showScheduleEditorForNetworkDrive();
    };
    mappedDrive = new MappedDriveSetWidget(*backup, networkView_, std::move(actions));
  }
  // The local pane is the Local backup tab's page of its own: Local brings that page to the front.
  containerWidget_->setPanes(backupPage, nullptr, mappedDrive);
  containerWidget_->setArchiveCleanupAction([this] {
    if (BackupViewController* backup = controller_.backupController()) backup->onSync();
  });
  // clicked fires for the user's own click and not when the program checks the button, so
  // restoring the selector does not switch tabs. It also fires when Local is already chosen, which
  // brings that page to the front again.
  QObject::connect(containerWidget_->localChoice(), &QRadioButton::clicked, containerWidget_, [this] {
    if (context_.showLocalTab) context_.showLocalTab();
  });
  return containerWidget_;
}

// Restarts the timer only if it was running before, so a question asked while the refresh is off
// does not turn it on. The restart begins a whole interval: stopped 3 seconds after a tick, the
// next tick comes 5 seconds after the panel closes, not 2. The return type is deduced from the
// body, so this definition must stay above its callers.
template <typename Work>
auto BackupSetTablesShell::withRefreshPaused(Work work) {
  // Qt timers fire inside a modal loop: the table must not change under the open panel.
  const bool running = refresh_.isActive();
  refresh_.stop();
  auto answer = work();
  if (running) refresh_.start();
  return answer;
}

// The replacement path stands in for the online set's file id alone; other ids, and an empty
// replacement, go to the file table.
std::string BackupSetTablesShell::applicationFilePath(int fileId) const {
  if (fileId == BackupsetTable::kBackupsetFileId && !onlineSetFile_.empty()) return onlineSetFile_;
  return setTablesApplicationFile(fileId);
}

std::string BackupSetTablesShell::accountUserName() const { return controller_.account().UserName; }

bool BackupSetTablesShell::setLocked() const { return controller_.onlineSetLocked(); }

std::string BackupSetTablesShell::consoleUserName() const { return controller_.state().LoggedInprofileName; }

std::string BackupSetTablesShell::applicationFullName() const { return DKLocalizedString("ApplicationFullName"); }

std::string BackupSetTablesShell::accountPlanType() const { return User::sharedUser().mAccountPlanType(); }

bool BackupSetTablesShell::isDedupServer() const { return controller_.account().isDedup; }

bool BackupSetTablesShell::dedupStatusOn() const { return controller_.checkDedupStatusFromPlist(); }

// This asks the tab about any backup. onlineBackupRunning and networkDriveBackupRunning below read
// other flags of the same tab, so the three can't be swapped for one another.
bool BackupSetTablesShell::backupRunning() const {
  const BackupViewController* backup = controller_.backupController();
  return backup && backup->isAnyBackupRinning();
}

bool BackupSetTablesShell::enumNow() const {
  const BackupViewController* backup = controller_.backupController();
  return backup && backup->enumNow();
}

void BackupSetTablesShell::setEnumNow(bool value) {
  if (BackupViewController* backup = controller_.backupController()) backup->setEnumNow(value);
}

bool BackupSetTablesShell::enumerationInProgress() const {
  const BackupViewController* backup = controller_.backupController();
  return backup && backup->isBackupsetEnumerationInProgress();
}

void BackupSetTablesShell::setEnumerationInProgress(bool value) {
  if (BackupViewController* backup = controller_.backupController()) backup->setIsBackupsetEnumerationInProgress(value);
}

void BackupSetTablesShell::startEnumerationForFiles() {
  if (BackupViewController* backup = controller_.backupController()) backup->startEnumerationForFiles({});
}

void BackupSetTablesShell::sendData(const nlohmann::json& message, int tag) { controller_.sendData(message, tag); }

void BackupSetTablesShell::updateDetailsServer(const std::string& channelType) {
  controller_.sessionEvents().updateDetailsServer(channelType);
}

bool BackupSetTablesShell::showRemovalPanel(const std::string& paths) {
  return withRefreshPaused([&] {
    return confirmSetRemoval(context_.window ? context_.window() : nullptr,
                             QString::fromStdString(applicationFullName()),
                             QObject::tr("These items will be removed from the online backup set:"), paths);
  });
}

// "Yes" comes first and is therefore the default, whose answer is 1. Any other answer, or no ask
// function in the context, counts as No, so a question that could not be put never agrees to
// anything.
bool BackupSetTablesShell::ask(const std::string& message) {
  return withRefreshPaused([&] { return context_.ask && context_.ask(message, {"Yes", "No"}) == 1; });
}

std::string BackupSetTablesShell::homeFolder() const { return platform::Paths::homeDirectory(); }

std::string BackupSetTablesShell::volumesRoot() const { return platform::Paths::volumesRoot(); }

// A missing localized name, or one that is not a single path component, falls back to "Computer",
// so the result can be used as one step of a path.
std::string BackupSetTablesShell::startupVolumeName() const {
  const auto name = platform::Bundle::main().localizedValue("StartupVolumeName");
  return name && platform::Paths::isSingleComponent(*name) ? *name : "Computer";
}

bool BackupSetTablesShell::connectedViaNetworkOrUSB(const std::string& path) const {
  return DKUtility::isConnectedViaNetworkOrUSB(path);
}

// The resource value is a format filled with the account's user name at each call, so the path
// follows the account signed in now. An unknown resource gives an empty path before any formatting
// is tried.
std::string BackupSetTablesShell::timeMachineListPath() const {
  const std::string form = setTablesResourceValue("TimeMachineBakcupFilePath");
  return form.empty() ? std::string() : platform::Paths::standardize(platform::format(form, accountUserName()));
}

// While a set window holds the refresh, the request is only noted, and the last one wins. Outside
// a hold it acts at once. Starting a timer that already runs begins its interval again, so
// repeated starts put off the next tick.
void BackupSetTablesShell::setRefreshTimerRunning(bool running) {
  if (refreshPaused_)
    refreshWanted_ = running;
  else if (running)
    refresh_.start();
  else
    refresh_.stop();
}

// The early return matters: a second pause would find the timer stopped and overwrite
// refreshWanted_ with false, and the refresh would not come back. Example: the timer runs, a pause
// stores true and stops it, the table then asks for a stop and stores false, and the release
// leaves it stopped. Without that request the release starts it again.
void BackupSetTablesShell::setRefreshPaused(bool paused) {
  if (paused == refreshPaused_) return;
  if (paused) {
    refreshWanted_ = refresh_.isActive();
    refresh_.stop();
    refreshPaused_ = true;
    return;
  }
  refreshPaused_ = false;
  if (refreshWanted_) refresh_.start();
}

// Goes through the controller's container controller and not container_, which is null when this
// object was told not to make a container.
void BackupSetTablesShell::containerSetMainUI() {
  if (DedupBackupContainerViewController* container = controller_.backupContainerController()) container->setMainUI();
}

void BackupSetTablesShell::selectiveArchiveCleanup(const std::map<std::string, bool>& items) {
  if (BackupViewController* backup = controller_.backupController()) backup->SelArchieveCleanup(items);
}

std::string BackupSetTablesShell::expandCollapseFilePath() const { return setTablesApplicationFile(kSetTablesExpandCollapseFileId); }

bool BackupSetTablesShell::offersLocalChoice() const {
  return controller_.account().isZTS && !DKUtility::isPrivateCloud();
}

bool BackupSetTablesShell::onlineBackupRunning() const {
  const BackupViewController* backup = controller_.backupController();
  return backup && backup->mBackupRunning();
}

bool BackupSetTablesShell::networkDriveBackupRunning() const {
  const BackupViewController* backup = controller_.backupController();
  return backup && backup->isNetworkDriveBackupRunning();
}

bool BackupSetTablesShell::shownBackupIsNetworkDrive() const {
  const BackupViewController* backup = controller_.backupController();
  return backup && backup->isNetworkDriveBackup();
}

// The tab's state says whether the box is shown and the container asks whether it is hidden, so
// the flag is turned round. Without a Backup tab there is no box, which counts as hidden.
bool BackupSetTablesShell::onlineProgressBoxHidden() const {
  BackupViewController* backup = controller_.backupController();
  return !backup || !backup->state().progressBoxShown;
}

bool BackupSetTablesShell::mappedDriveProgressBoxHidden() const {
  BackupViewController* backup = controller_.backupController();
  return !backup || !backup->state().mappedDriveProgressBoxShown;
}

bool BackupSetTablesShell::localBackupRunning() const {
  const LocalBackupViewController* local = controller_.localBackupController();
  return local && local->mBackupRunning();
}

// A folded progress box counts as hidden, and so does a Local tab that does not exist.
bool BackupSetTablesShell::localProgressViewHidden() const {
  const LocalBackupViewController* local = controller_.localBackupController();
  return !local || local->screenState().progressBoxFolded;
}

void BackupSetTablesShell::setMiniProgressHidden(bool hidden) {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->setBackupMiniProgressHidden(hidden);
}

// 0 means that there is no schedule editor to ask.
int BackupSetTablesShell::scheduleTypeItemCount() const {
  SchedulerController* scheduler = controller_.schedulerController();
  return scheduler ? scheduler->form().typeItemCount() : 0;
}

void BackupSetTablesShell::setScheduleNetworkDriveItemHidden(bool hidden) {
  if (SchedulerController* scheduler = controller_.schedulerController())
    scheduler->form().setTypeItemHidden(ScheduleFormState::kNetworkDrive, hidden);
}

void BackupSetTablesShell::trace(const std::string& line) { controller_.trace(line); }

}  // namespace velmor::app
