/*
 * Carries out what the Backup tab asks of the rest of the program. Commands and questions go to
 * the main controller or to another tab's controller, looked up at each call; when that one is
 * missing, a command does nothing and a question gets a plain default. Two one-second timers run
 * ticks that the tab hands in, and the tab is told to redraw after each tick and after each panel.
 * File paths come from the file table or the resource texts, and an empty path means there is
 * none.
 */
#include "app/shell/BackupTabShellHost.h"

#include "app/backup/BackupViewController.h"
#include "app/backup/BackupsetViewController.h"
#include "app/backup/DedupBackupContainerViewController.h"
#include "app/prefs/SettingsViewController.h"
#include "app/restore/RemoteViewController.h"
#include "app/scheduler/SchedulerController.h"
#include "app/shell/BackupSetTablesShell.h"
#include "app/shell/ShellSetTrees.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "common/logging/OnlineLogController.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace {

constexpr int kMultiplePCStateFileId = 24;
constexpr int kSessionLogsFolderId = 39;
constexpr int kExpandCollapseFileId = 115;
constexpr int kDedupSizeFileId = 78;

// A resource value, or empty when the resource does not know the key.
std::string resourceValue(const char* key) {
  std::string value = DKLocalizedString(key);
  return value == key ? std::string() : value;
}

// An unknown key stays empty and is not standardized, so callers can tell a missing path from a
// real one.
std::string resourcePath(const char* key) {
  const std::string value = resourceValue(key);
  return value.empty() ? value : platform::Paths::standardize(value);
}

// A file id's path, or "" when the table does not know it.
std::string applicationFile(int id) {
  // A result without a leading slash is treated as unknown, so a relative path never leaves this
  // function.
  std::string path = VDSupportFileManager::vdFileManager().pathForApplicationFile(id);
  return !path.empty() && path.front() == '/' ? path : std::string();
}

}  // namespace

BackupTabShellHost::BackupTabShellHost(VDMainController& controller, BackupViewController& tab, Asker asker,
                                       platform::DistributedNotificationCenter& center)
    : controller_(controller), tab_(tab), asker_(std::move(asker)), center_(center) {
  // Only the interval is set here. Each timer stays idle until the tab hands in a tick through
  // startSecondsTimer or startNameTimer.
  for (QTimer* timer : {&seconds_, &name_}) timer->setInterval(1000);
  // A tick may stop its own timer, which drops the tick: it runs from a copy.
  QObject::connect(&seconds_, &QTimer::timeout, [this] {
    if (const auto tick = secondsTick_) tick();
    // The redraw follows the tick, so the figures the tick has just changed are the ones drawn. It
    // also runs after a tick that stopped its own timer, which puts the final state on screen.
    tab_.changed();
  });
  QObject::connect(&name_, &QTimer::timeout, [this] {
    if (const auto tick = nameTick_) tick();
    tab_.changed();
  });
}

BackupTabShellHost::~BackupTabShellHost() = default;

void BackupTabShellHost::sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) {
  controller_.coreOperations().sendDataToDaemonForCoreOperationWithDetails(details);
}

void BackupTabShellHost::removeJob(const std::string& operationName) {
  controller_.coreOperations().removeJob(operationName);
}

void BackupTabShellHost::sendData(const nlohmann::json& message, int tag) {
  controller_.sendData(message, tag);
}

std::string BackupTabShellHost::loggedInProfileName() const {
  return controller_.state().LoggedInprofileName;
}

std::string BackupTabShellHost::consoleUserName() const { return controller_.state().LoggedInprofileName; }

std::string BackupTabShellHost::accountUserName() const { return controller_.account().UserName; }

bool BackupTabShellHost::backupSetLocked() const { return controller_.onlineSetLocked(); }

std::string BackupTabShellHost::accountPlanType() const { return User::sharedUser().mAccountPlanType(); }

bool BackupTabShellHost::unlimitedAccess() const { return controller_.account().hasUnlimitedAccess; }

bool BackupTabShellHost::isStorageServiceAccount() const { return controller_.isStorageServiceAccount(); }

bool BackupTabShellHost::isDedupUser() const { return velmor::DKUtility::isDedupUser() != 0; }

// Reads the account held by the controller, whereas isDedupUser asks the utility and dedupStatusOn
// asks a separate check of the controller. These are three sources, so one does not stand in for
// another.
bool BackupTabShellHost::isDedupServer() const { return controller_.account().isDedup; }

bool BackupTabShellHost::dedupStatusOn() const { return controller_.checkDedupStatusFromPlist(); }

std::string BackupTabShellHost::applicationFullName() const {
  return DKLocalizedString("ApplicationFullName");
}

void BackupTabShellHost::updateDetailsServer(const std::string& channel) {
  controller_.sessionEvents().updateDetailsServer(channel);
}

void BackupTabShellHost::trace(const std::string& line) { controller_.trace(line); }

// Written with the logger's next flush, as the interactive session log's other lines are.
void BackupTabShellHost::logSyncInteractiveSession(const std::string& line) {
  DKBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
}

void BackupTabShellHost::setMiniPercentage(const std::string& text) {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->setBackupMiniPercentage(text);
}

void BackupTabShellHost::setMiniProgressHidden(bool hidden) {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->setBackupMiniProgressHidden(hidden);
}

// The editor is shown first and the network-drive tag set after it, so nothing that showing the
// editor does to its form can overwrite the choice. Each step is skipped on its own when its
// controller is missing.
void BackupTabShellHost::showScheduleEditorForNetworkDrive() {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->displaySchedulerView();
  if (SchedulerController* scheduler = controller_.schedulerController()) scheduler->setNetworkDriveTag();
}

void BackupTabShellHost::collapseMappedDriveBox() {
  BackupSetTablesShell* tables = controller_.setTables();
  // Two things may be absent: the set tables themselves, or the container they were told not to
  // make. In both cases there is no box to act on and the call does nothing.
  if (DedupBackupContainer* container = tables ? tables->container() : nullptr) {
    container->isNetworkDriveBanckupSetExpanded(true);
    container->customizeBackupSetInterface(true);
  }
}

bool BackupTabShellHost::localBackupRunning() const {
  const LocalBackupViewController* local = controller_.localBackupController();
  return local && local->mBackupRunning();
}

bool BackupTabShellHost::scheduleBackupInProgressForUser(const std::string& account) const {
  SchedulerController* scheduler = controller_.schedulerController();
  return scheduler && scheduler->isScheduleBackupInProgressForUser(account);
}

void BackupTabShellHost::displayNextSchedule() {
  if (SchedulerController* scheduler = controller_.schedulerController()) scheduler->displayNextSchedule();
}

void BackupTabShellHost::reloadExclusionTables() {
  if (ExcludeViewController* exclude = controller_.excludeController()) exclude->loadTableViews();
}

void BackupTabShellHost::reloadOnlineSetTable() {
  if (reloadSet_) reloadSet_();
}

void BackupTabShellHost::refreshRestoreOnlineView() { controller_.refreshRestoreOnNextVisit(); }

void BackupTabShellHost::refreshFiguresAfterBackup() { controller_.refreshFiguresAfterBackup(); }

std::string BackupTabShellHost::mpcName() const { return DKUtility::mpcName(); }

// The quota panel's Upgrade goes where the tab list's upgrade button goes.
void BackupTabShellHost::upgrade() { controller_.upgrade(); }

void BackupTabShellHost::setBackupOrDeleteInProgress(bool running) { controller_.setBackupOrDeleteInProgress(running); }

void BackupTabShellHost::showEncryptionAlert() { controller_.ShowAlertForEncryptionVerification(); }

// The restore screen's computer check: a backup that failed on a computer the account does not know.
void BackupTabShellHost::checkForDevicesAndShowAdoptWindow(bool atSignIn) {
  if (RemoteViewController* restore = controller_.restoreController())
    restore->checkForDevicesAndSHowAdoptWindowIsLoginTime(atSignIn);
}

void BackupTabShellHost::setDisplayRefreshGuide(bool shown) {
  if (VDTabViewController* tabs = controller_.tabViewController()) tabs->setDisplayRefreshGuide(shown);
}

// The settings tab's computer name may not change while a backup runs.
void BackupTabShellHost::setComputerNameFieldEnabled(bool enabled) {
  if (SettingsViewController* settings = controller_.settingsController()) settings->setMpcNameTextEnabled(enabled);
}

// A backup refused as of a cancelled account: the next sign-in finds it so without asking the service.
void BackupTabShellHost::updateUserInfoWithAccountStatus(const std::string& status) {
  if (LoginViewController* login = controller_.loginController())
    login->updateUserInfoWthAccountStatus(status, accountUserName());
}

// The online tree ticks the default folders of the home folder and saves the set.
void BackupTabShellHost::addDefaultBackupset() {
  ShellSetTrees* trees = controller_.setTrees();
  // Without the trees, or without an online tree among them, the request is dropped and the set
  // stays as it is.
  if (FileSystemTreeController* online = trees ? trees->onlineTree() : nullptr) online->setFiles().addDefaultBackupset();
}

void BackupTabShellHost::startEnumerationForFiles() { tab_.startEnumerationForFiles({}); }

// The end of a network-drive backup lays the dedup container out again.
void BackupTabShellHost::resetDedupMainView() {
  if (DedupBackupContainerViewController* container = controller_.backupContainerController()) container->setMainUI();
}

// The online set table's total line.
void BackupTabShellHost::setTableUpdateFileCount(const nlohmann::json& counts) {
  if (BackupsetViewController* table = controller_.backupsetController()) table->updateFileCount(counts);
}

// The container's expanded mapped-drive section is not on screen.
bool BackupTabShellHost::mappedDriveBoxHidden() const {
  // Having no set tables or no container also counts as hidden, since no section can then be on
  // screen.
  BackupSetTablesShell* tables = controller_.setTables();
  const DedupBackupContainer* container = tables ? tables->container() : nullptr;
  return !container || !container->layout().expandedSectionShown;
}

std::string BackupTabShellHost::onlineLogStartTime() const {
  const OnlineLogController* log = controller_.onlineLog();
  return log ? log->operationStartTime() : std::string();
}

// A missing login controller reads as connected, so true always comes from the controller's own
// answer.
bool BackupTabShellHost::isDisconnected() const {
  const LoginViewController* login = controller_.loginController();
  return login && login->isDisconnected();
}

std::string BackupTabShellHost::multiplePCStateFilePath() const {
  return applicationFile(kMultiplePCStateFileId);
}

// Every value is sent as a string. A JSON string goes as its bare text, because dump would put
// quotes around it: "done" stays done, while the number 42 becomes "42" and true becomes "true".
// The object is stored after the loop, so an entry of userInfo under the same key is overwritten
// by it.
void BackupTabShellHost::postMonitorLogNotice(const std::string& object, const nlohmann::json& userInfo) {
  platform::PlistDict info;
  for (const auto& [key, value] : userInfo.items())
    info[key] = platform::PlistValue(value.is_string() ? value.get<std::string>() : value.dump());
  info[platform::DistributedNotificationCenter::kObjectKey] = platform::PlistValue(object);
  center_.post(DKLocalizedString("logNotification"), info);
}

// Returns 1 for the default button and 0 for anything else, so an answer of 2 from the asker comes
// back as 0. An empty alternate title leaves a panel with one button. With no asker the default is
// taken as chosen, so a caller must not rely on a person having seen the message.
int BackupTabShellHost::showPanel(const Panel& panel) {
  std::vector<std::string> buttons{panel.defaultTitle};
  if (!panel.alternateTitle.empty()) buttons.push_back(panel.alternateTitle);
  const int answer = asker_ ? asker_(panel.message, buttons) : 1;
  // The tab is redrawn before the answer goes back, because timers and other events can run while
  // a modal panel is open and may have changed what the tab shows.
  tab_.changed();
  return answer == 1 ? 1 : 0;
}

// The tick is stored before the timer starts, so the first timeout finds it. Calling this while
// the timer runs replaces the old tick and begins a new full second. A tick may do this to itself,
// since the copy being run is not the one replaced.
void BackupTabShellHost::run(QTimer& timer, std::function<void()>& slot, std::function<void()> tick) {
  slot = std::move(tick);
  timer.start();
}

void BackupTabShellHost::startSecondsTimer(std::function<void()> tick) {
  run(seconds_, secondsTick_, std::move(tick));
}

// Clearing the slot releases whatever the tick captured. When the tick itself calls this, its
// captures live on in the running copy until that call returns.
void BackupTabShellHost::stopSecondsTimer() {
  seconds_.stop();
  secondsTick_ = nullptr;
}

void BackupTabShellHost::startNameTimer(std::function<void()> tick) {
  run(name_, nameTick_, std::move(tick));
}

void BackupTabShellHost::stopNameTimer() {
  name_.stop();
  nameTick_ = nullptr;
}

// Tells "no set" from "an empty set". An empty path, a file that can't be read or a top level that
// is not an array gives nullopt, while an empty array gives an empty list. Items that are not
// strings are left out and the rest keep their order: "a", 5, "b" gives "a", "b".
std::optional<std::vector<std::string>> BackupTabShellHost::readSetFile(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  const auto value = platform::PropertyList::readFile(path);
  const platform::PlistArray* items = value ? value->asArray() : nullptr;
  if (!items) return std::nullopt;
  std::vector<std::string> set;
  for (const platform::PlistValue& item : *items)
    if (item.isString()) set.push_back(*item.asString());
  return set;
}

// The file table has the first word and the resource text is the fallback. The result is still
// empty when neither knows the folder.
std::string BackupTabShellHost::sessionLogsFolder() const {
  const std::string folder = applicationFile(kSessionLogsFolderId);
  return folder.empty() ? resourcePath("SessionLogsFolderPath") : folder;
}

std::string BackupTabShellHost::logTime() const { return velmor::DKUtility::getLogTime(); }

std::string BackupTabShellHost::sessionLogTime() const { return velmor::DKUtility::getSessionLogTime(); }

std::string BackupTabShellHost::currentJobsFilePath() const { return resourcePath("CurrentJobs"); }

// The path is built from the current account's user name at each call, so a path kept from before
// a change of account may belong to the earlier one. The empty form is caught first, so an unknown
// resource is not formatted.
std::string BackupTabShellHost::disconnectFilePath() const {
  const std::string form = resourceValue("DisconnectFilePath");
  return form.empty() ? form : platform::Paths::standardize(platform::format(form, accountUserName()));
}

std::string BackupTabShellHost::daemonPreferencePath() const { return resourcePath("DeamonPreferencePath"); }

std::string BackupTabShellHost::systemIdleStateFilePath() const {
  return resourcePath("SystemIdleStateFilePath");
}

std::string BackupTabShellHost::expandCollapseFilePath() const {
  return applicationFile(kExpandCollapseFileId);
}

std::string BackupTabShellHost::dedupSizeFilePath() const { return applicationFile(kDedupSizeFileId); }

std::string BackupTabShellHost::networkDriveSetFilePath() const { return applicationFile(20); }

// A replacement path wins over the file table. Otherwise the account decides: a dedup account uses
// file id 20, the same id networkDriveSetFilePath uses, so both methods then name one file; other
// accounts use 19. BackupSetTablesShell keeps a replacement path of its own, so a new path has to
// be given to both for the tab and its table to agree.
std::string BackupTabShellHost::onlineSetFilePath() const {
  if (!onlineSetFile_.empty()) return onlineSetFile_;
  return applicationFile(controller_.account().isDedup ? 20 : 19);
}

}  // namespace velmor::app
