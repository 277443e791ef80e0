// The screens the main controller makes itself when the caller gave none: the Settings tab with its views
// and the Restore tab's screen; and the Backup tab's page over its host.
#include <QSettings>

#include "app/prefs/PrefsScreens.h"
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backup/LocalBackupScreen.h"
#include "app/shell/BackupScreenPage.h"
#include "app/shell/BackupSetTablesShell.h"
#include "app/shell/LocalBackupShellHost.h"
#include "app/shell/ArchiveCleanupShellHost.h"
#include "app/prefs/AdminLocks.h"
#include "app/prefs/ExclusionSettings.h"
#include "app/shell/BackupTabShellHost.h"
#include "app/shell/PrefsViewWindow.h"
#include "app/restore/OperationRecords.h"
#include "app/shell/MainControllerLogs.h"
#include "app/shell/RestoreTabScreen.h"
#include "app/shell/ShellSetWindows.h"
#include "app/shell/VDMainWindow.h"
#include "app/shell/VDTabViewController.h"
#include "app/shell/VDMainController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/RecordDatabaseRequests.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/Settings.h"
#include "common/foundation/User.h"
#include "common/http/ProxySettings.h"
#include "common/logging/ApplicationOperationLogs.h"
#include "common/foundation/HelpPages.h"
#include "platform/Format.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

void VDMainController::makePrefsScreens() {
  if (screens_.settings || screens_.exclude || screens_.network || screens_.advance) return;
  PrefsScreens::Options prefs;
  HookedPrefsHost::Hooks& hooks = prefs.hooks;
  hooks.accountUserName = [this] { return account_.UserName; };
  hooks.consoleUserName = [this] { return state_.LoggedInprofileName; };
  hooks.isZTSUser = [this] { return account_.isZTS; };
  hooks.isDedupServer = [this] { return account_.isDedup; };
  hooks.isDedupUser = [] { return velmor::DKUtility::isDedupUser() != 0; };
  hooks.dedupStatus = [this] { return checkDedupStatusFromPlist(); };
  hooks.planType = [] { return User::sharedUser().mAccountPlanType(); };
  hooks.sendData = [this](const nlohmann::json& message, int tag) { sendData(message, tag); };
  hooks.updateDetailsServer = [this](const std::string& channel) {
    sessionEvents_->updateDetailsServer(channel);
  };
  hooks.isAnyBackupRinning = [this] { return screens_.backup->isAnyBackupRinning(); };
  hooks.isBackupsetEnumerationInProgress = [this] {
    return screens_.backup->isBackupsetEnumerationInProgress();
  };
  hooks.startEnumerationForFiles = [this](const std::vector<std::string>& files) {
    screens_.backup->setEnumNow(true);
    screens_.backup->setIsCallFromSetting(true);
    screens_.backup->startEnumerationForFiles(files);
  };
  hooks.isExcludeWindowVisible = [this] { return exclusionWindow_ && exclusionWindow_->isVisible(); };
  // The bandwidth view's own save has stored the values: the window closes without saving again.
  hooks.closeBandwidthWindow = [this] {
    if (bandwidthWindow_) bandwidthWindow_->reject();
  };
  hooks.ask = [this](const std::string& message, const std::vector<std::string>& buttons) {
    return ask(message, buttons);
  };
  hooks.alert = [this](const std::string& message) { ask(message, {"OK"}); };
  hooks.refreshRestore = [this](const std::string& what) {
    platform::DispatchQueue::main()->async([this, what] { screens_.restore->refresh(what); });
  };
  hooks.trace = [this](const std::string& line) { trace(line); };
  hooks.setSavedNoticeShown = [this](bool shown) {
    if (VDTabViewController* tabs = tabViewController()) tabs->setSaveChangesBoxHidden(!shown);
  };
  hooks.settingNotSaved = [this](const std::string& reason) { settingNotSaved(reason); };
  prefs.languagePreferences.value = [this](const std::string& key) { return preferenceValue(key); };
  prefs.languagePreferences.set = [this](const std::string& key,
                                         const std::optional<platform::PlistValue>& value) {
    if (value)
      setPreference(key, *value);
    else
      QSettings().remove(QString::fromStdString(key));
  };
  prefs.languagePreferences.synchronize = [this] { synchronizePreferences(); };
  prefs.clock = options_.clock;
  prefs_ = std::make_unique<PrefsScreens>(std::move(prefs));
  screens_.settings = &prefs_->settings();
  screens_.exclude = &prefs_->exclude();
  screens_.network = &prefs_->network();
  screens_.advance = &prefs_->advance();
}

void VDMainController::makeRestoreScreen() {
  if (screens_.restore) return;
  RestoreTabScreen::Shell shell;
  shell.clock = options_.clock;
  shell.alert = [this](const std::string& message) { ask(message, {"OK"}); };
  shell.trace = [this](const std::string& line) { trace(line); };
  shell.remoteDetailsFolder = [this] { return remoteDetailsFolder(); };
  shell.homeFolder = [this] { return homeFolder(); };
  shell.profileName = [this] { return state_.LoggedInprofileName; };
  shell.accountFacts = [this](RestoreTabState& tab) {
    tab.isZTSUser = account_.isZTS;
    tab.isDedup = account_.isDedup;
    tab.isDefaultKey = account_.isDefaultKey;
    tab.userName = account_.UserName;
    tab.loggedUserName = state_.LoggedInprofileName;
    tab.planType = User::sharedUser().mAccountPlanType();
  };
  shell.utility = DKLocalizedPath("ExecuterPathZTS");
  shell.proxyFile = ProxySettings::defaultFilePath();
  shell.isW2Account = [this] { return isW2Account(); };
  // The account web service the sign-in speaks to also answers the trusted-device check.
  shell.accountServiceHost = Settings::shared().text("AccountScriptServer", "https://accounts.velmor.example");
  shell.account = [this] { return TrustedDeviceCheck::Account{account_.UserName, account_.Password}; };
  shell.viewLogs = [this] {
    if (VDTabViewController* tabs = tabViewController()) tabs->viewLogsFromMonitor();
  };
  shell.confirm = [this](const std::string& question) { return ask(question, {"Yes", "No"}) == 1; };
  shell.sendData = [this](const nlohmann::json& message) { sendData(message, 0); };
  shell.logReport = [this](const nlohmann::json& details) {
    if (ApplicationOperationLogs* logs = operationLogs()) logs->sendLogReportDetailsToDaemonWithDetails(details);
  };
  shell.sessionLogsFolder = DKLocalizedPath("SessionLogsFolderPath");
  shell.deletedListPath = [this](bool dedup) {
    const std::string form = DKLocalizedPath(dedup ? "RestoreDeletedFilesList" : "RestoreDeletedFilesProductionList");
    // The account name becomes a folder name: one that could leave the user's folder names none.
    if (form.empty() || !isValidAccountName(account_.UserName)) return std::string();
    return platform::format(form, account_.UserName);
  };
  shell.consoleUser = [] { return DKUtility::currentConsoleUserName().value_or(""); };
  shell.versionLine = DKLocalizedString("ApplicationName") + " Version: " + DKLocalizedString("CFBundleVersion");
  shell.recordStart = [this](const std::string& name) {
    if (!logs_) return;
    // The operation's own log waits beside the other uploads for the upload of its record.
    const auto upload = logs_->uploadAccount();
    OperationRecords(logs_->operationLogs(), logs_->sessionLog())
        .started(name, upload ? upload->rootUserFolder + "/SessionUpload/Int" : std::string());
  };
  shell.recordEnd = [this](const std::string& name, bool success, long total, const std::string& log) {
    if (logs_) OperationRecords(logs_->operationLogs(), logs_->sessionLog()).ended(name, success, total, log);
  };
  shell.uploadSessionLog = [this](const std::string& opType, bool success) {
    if (logs_) OperationRecords(logs_->operationLogs(), logs_->sessionLog()).uploaded(opType, success);
  };
  shell.recordMessage = [this](const std::string& line, bool interactive) {
    if (logs_) OperationRecords(logs_->operationLogs(), logs_->sessionLog()).message(line, interactive);
  };
  shell.accountCancelled = [this] {
    if (LoginViewController* login = loginController()) login->performLogOutOnAccountCancel(std::nullopt);
  };
  shell.shareAccount = [this] {
    ShareLinkRequest::Account share;
    share.userName = account_.UserName;
    share.password = account_.Password;
    share.server1 = account_.Server1Name;
    share.storageService = account_.isZTS;
    return share;
  };
  shell.share.hosts.mainWebHost = Settings::shared().text("ServiceMainWebHost", "www.velmor.example");
  shell.share.hosts.applicationHost = Settings::shared().text("ServiceApplicationHost", "app.velmor.example");
  shell.share.hosts.olderTokenHost = Settings::shared().text("OlderServiceApplicationHost", "app.dunmeer.example");
  shell.share.hosts.olderPageHost = shell.share.hosts.mainWebHost;
  shell.share.proxySettingsFile = ProxySettings::defaultFilePath();
  shell.share.openUrl = [this](const std::string& url) { openAddress(url); };
  shell.share.trace = [this](const std::string& line) { trace(line); };
  shell.encryptionCheck = [this] { ShowAlertForEncryptionVerification(); };
  shell.onSuccessfulLogin = [this] { postLogin_->onSuccessfulLogin(); };
  shell.scheduledBackupRuns = [this] {
    SchedulerController* scheduler = schedulerController();
    return scheduler && scheduler->isScheduleBackupInProgressForUser(account_.UserName) &&
           scheduler->runningScheduleBackupType() != 3;
  };
  shell.removeFromDeviceIndex = [this](const std::string& path) {
    if (LocalVelmorDBManager* index = localDBManager()) index->addFileToDelete(path);
  };
  shell.deviceSpaceChanged = [this] {
    if (screens_.localBackup) screens_.localBackup->updateLocalBackupUsedSapce();
  };
  shell.machineAdopted = [this] { signOutForAdoptedComputer(); };
  shell.searchFolder = [this](const std::string& key, const std::string& root, bool local, const std::string& shown) {
    SearchViewController* search = searchScreens_.search;
    if (!search) return;
    if (VDTabViewController* tabs = tabViewController()) {
      // The field shows the folder being searched.
      tabs->mSearchField()->setText(QString::fromStdString(shown));
      tabs->displaySearchViewForMenu();
    }
    if (account_.isDedup && restoreScreen_) {
      search->setMRestoreDeviceId(restoreScreen_->mRestoreDeviceId());
      search->setMRestoreNickName(restoreScreen_->mRestoreNickName());
    }
    search->setIsLocalSearch(local);
    search->setMIsGlobalSearch(false);
    if (local) search->hideVersionColumnForLocalSearch();
    search->searchforPath(key, root);
  };
  shell.showTrashPage = [this] {
    VDTabViewController* tabs = tabViewController();
    if (!tabs) return;
    tabs->displayTrashView();
    if (!account_.isDedup) tabs->mSearchField()->setText("*");
  };
  shell.viewTrashFolder = [this](const std::string& root) {
    if (VDTabViewController* tabs = tabViewController()) tabs->displayTrashViewForMenu();
    displayTrashView(" ", root);
  };
  shell.reIndexFlags = [this](bool running) {
    state_.mBackupOrRestoreOperationIsActive = running;
    state_.mIsReIndexInProgress = running;
  };
  shell.backupOrRestoreActive = [this](bool active) { state_.mBackupOrRestoreOperationIsActive = active; };
  shell.backupOrRestoreIsActive = [this] { return state_.mBackupOrRestoreOperationIsActive; };
  shell.askToView = [this](const std::string& text) { return ask(text, {"View", "Cancel"}) == 1; };
  shell.hasRestoreSchedule = [this] {
    SchedulerController* scheduler = schedulerController();
    if (!scheduler) return false;
    for (const auto& item : scheduler->velmorSchedulerDetailsForCurrentUser())
      if (item.scheduleType() != 0) return true;
    return false;
  };
  shell.showRestoreSchedule = [this] {
    VDTabViewController* tabs = tabViewController();
    SchedulerController* scheduler = schedulerController();
    if (!tabs || !scheduler) return;
    tabs->showSchedulerScreen(false);
    // Refused by the plan: the editor did not open.
    if (tabs->getTabTableView()->currentRow() == VDTabViewController::kSchedulerRow) scheduler->showRestoreSchedule();
  };
  shell.deleteInProgress = [this](bool running) { setBackupOrDeleteInProgress(running); };
  shell.searchesLocalDisk = [this](bool local) {
    if (VDTabViewController* tabs = tabViewController())
      tabs->setMLocalizablePlaceHolder(DKLocalizedString(local ? "Search your local disk" : "Search your account"));
  };
  shell.displayNextSchedule = [this] {
    if (SchedulerController* scheduler = schedulerController()) scheduler->displayNextSchedule();
  };
  shell.displayRefreshGuide = [this] {
    if (VDTabViewController* tabs = tabViewController()) tabs->setDisplayRefreshGuide(true);
  };
  shell.tabMade = [this](RestoreTab& tab) {
    // The trash tree of a dedup account shows the trash of the computer the tab shows.
    QObject::connect(&tab, &RestoreTab::computerChosen, &tab, [this](const QString& deviceId, const QString& nickName) {
      if (!account_.isDedup || User::sharedUser().isNewDBZTSUser() || !searchScreens_.dedupTrash) return;
      searchScreens_.dedupTrash->setMRestoreDeviceId(deviceId.toStdString());
      searchScreens_.dedupTrash->setMRestoreNickName(nickName.toStdString());
    });
  };
  auto screen = std::make_shared<RestoreTabScreen>(std::move(shell));
  RestoreProgressPane::MiniBox box;
  box.setHidden = [this](bool hidden) {
    if (VDTabViewController* tabs = tabViewController()) tabs->setRestoreMiniProgressHidden(hidden);
  };
  box.setPercentage = [this](const std::string& percentage) {
    if (VDTabViewController* tabs = tabViewController()) tabs->setRestoreMiniPercentage(percentage);
  };
  screen->progressPane().setMiniBox(std::move(box));
  restoreScreen_ = screen.get();
  screens_.restore = restoreScreen_;
  ownedScreens_.push_back(std::move(screen));
}

bool VDMainController::restoreRuns() const { return screens_.restore && screens_.restore->isRestoreRunning(); }

void VDMainController::hideRestoreProgressView() {
  if (restoreScreen_) restoreScreen_->putAwayProgress();
}

void VDMainController::showRestoreProgress(int /*tabItem*/) {
  if (restoreScreen_) restoreScreen_->progressPane().bringBack();
}

bool VDMainController::restoreBrowsesLocalDisk() const {
  return screens_.restore && screens_.restore->mIsLocalDiskRestore();
}

void VDMainController::rebuildRestoreDestinationControls() {
  if (screens_.restore) screens_.restore->addDestinationsToPopupButton();
}

bool VDMainController::operationsAreInteractive() const {
  return (!screens_.backup || screens_.backup->mInteractiveOperation()) &&
         (!screens_.localBackup || screens_.localBackup->mInteractiveOperation()) &&
         (!screens_.restore || screens_.restore->isInteractive());
}

void VDMainController::postShowSchedulerProgress() { postNotification(DKLocalizedString("ShowSchedulerProgress")); }

void VDMainController::postNotification(std::string_view name) {
  platform::DistributedNotificationCenter& center =
      options_.notices ? *options_.notices : platform::DistributedNotificationCenter::defaultCenter();
  center.post(std::string(name));
}

bool VDMainController::onlineSetLocked() const {
  if (!account_.signedIn() || account_.UserName.empty()) return false;
  const auto locks = AdminLocks::read(ExclusionSettings::Files::fromResource(account_.UserName).lockDetails);
  return locks && AdminLocks::isLocked(*locks, "Default BackupSet");
}

void VDMainController::makeBackupPage() {
  BackupViewController& tab = *screens_.backup;
  backupHost_ = std::make_unique<BackupTabShellHost>(
      *this, tab,
      [this](const std::string& message, const std::vector<std::string>& buttons) { return ask(message, buttons); },
      options_.notices ? *options_.notices : platform::DistributedNotificationCenter::defaultCenter());
  if (options_.onlineSetFile) {
    backupHost_->setOnlineSetFile(*options_.onlineSetFile);
    setTables_->setOnlineSetFile(*options_.onlineSetFile);
  }
  tab.setTabHost(backupHost_.get());
  cleanupHost_ = std::make_unique<ArchiveCleanupShellHost>(
      *this, tab, *backupHost_, [this](const std::string& message) { ask(message, {"OK"}); },
      [this](const std::string& opCode, const std::optional<std::vector<std::string>>& set) {
        if (recordRequests_) recordRequests_->notifyDaemonWithOpCode(opCode, set);
      },
      window_.get());
  tab.setArchiveCleanupHost(cleanupHost_.get());
  if (ArchiveCleanupWindows* windows = cleanupHost_->windows()) windows->setCleanup(tab.archiveCleanup());
  BackupTabWidget::Actions actions;
  actions.cleanup = [this] { screens_.backup->onSync(); };
  actions.schedule = [this] {
    if (VDTabViewController* tabs = tabViewController()) tabs->displaySchedulerView();
    screens_.scheduler->hideBackButton();
  };
  actions.help = [this] {
    openAddress("https://" + DKLocalizedString("HelpWebHost") + HelpPages::path("backup.htm"));
  };
  if (prefs_) {
    // The settings tab's bandwidth and exclusion views, lent to a window of their own; not for dedup
    // accounts, whose sets keep no such settings here.
    actions.bandwidth = [this] {
      if (account_.isDedup) return;
      screens_.network->loadPrefrences();
      PrefsViewWindow window(prefs_->network().view(), QString::fromStdString(DKLocalizedString("Bandwidth throttle")),
                             window_.get());
      prefs_->network().lockbandWidth();
      bandwidthWindow_ = &window;
      window.run([this] { saveSettings(); }, [this] { dropSettingsChanges(); });
      bandwidthWindow_ = nullptr;
    };
    actions.exclusions = [this] {
      if (account_.isDedup) return;
      screens_.exclude->loadExcludeSet();
      prefs_->exclude().changePathView(0);
      PrefsViewWindow window(prefs_->exclude().view(), QString::fromStdString(DKLocalizedString("Exclusions")),
                             window_.get());
      window.resize(620, 440);
      exclusionWindow_ = &window;
      window.run([this] { saveSettings(); }, [this] { dropSettingsChanges(); });
      exclusionWindow_ = nullptr;
    };
  }
  actions.settings = [this] {
    if (VDTabViewController* tabs = tabViewController()) tabs->displaySettingView();
  };
  actions.viewLog = [this] {
    if (VDTabViewController* tabs = tabViewController()) tabs->viewLogsFromMonitor();
  };
  // The monitor keeps the error-report form, as for the account panel's button.
  actions.sendReport = [this] { screens_.login->monitorRequests().sendErrorReport(); };
  actions.localBackup = [this] {
    if (VDTabViewController* tabs = tabViewController()) tabs->displayLocalBackupView();
  };
  makeSetWindows();
  actions.changeSet = [this] { setWindows_->changeOnlineSet(); };
  backupPage_ = new BackupScreenPage(tab, std::move(actions));
  tab.setProgressView(&backupPage_->progressDisplay());
  // The online set table takes the place of the plain list and reads the set whenever the list would.
  if (BackupsetTableView* table = setTables_->onlineView()) backupPage_->tab()->setSetTable(table);
  if (screens_.backupSet) screens_.backupSet->readBackupSetFromFile("");
  backupHost_->setSetReloader([this] {
    backupPage_->tab()->reloadSet();
    if (screens_.backupSet) screens_.backupSet->readBackupSetFromFile("");
  });
}

void VDMainController::makeSetWindows() {
  if (setWindows_) return;
  ShellSetWindows::Context context;
  context.setSaveChangesBoxHidden = [this](bool hidden) {
    if (VDTabViewController* tabs = tabViewController()) tabs->setSaveChangesBoxHidden(hidden);
  };
  context.reloadOnlineSet = [this] {
    if (backupPage_) backupPage_->tab()->reloadSet();
    if (screens_.backupSet) screens_.backupSet->readBackupSetFromFile("");
  };
  context.parent = [this]() -> QWidget* { return window_.get(); };
  context.setTableTimersPaused = [this](bool paused) { setTables_->setRefreshPaused(paused); };
  setWindows_ = std::make_unique<ShellSetWindows>(screens_, std::move(context));
}

bool VDMainController::backupRuns() const { return screens_.backup->mBackupRunning(); }

bool VDMainController::backupProgressButtonUsed() const { return screens_.backup->isCustomBtnTap(); }

void VDMainController::markBackupProgressButtonUsed() { screens_.backup->setIsCustomBtnTap(true); }

void VDMainController::showBackupProgress(bool inFull) {
  // The tab list's mini box brings the progress view; leaving the tab keeps the tab as it is.
  if (inFull) screens_.backup->toggleProgressView(false);
}

void VDMainController::hideBackupProgressView() { screens_.backup->toggleProgressView(true); }

bool VDMainController::localBackupRuns() const {
  return screens_.localBackup && screens_.localBackup->mBackupRunning();
}

bool VDMainController::refreshGuidePending() const {
  return (screens_.backup && screens_.backup->state().isBackupRunningChkForRefreshGuide) ||
         (screens_.localBackup && screens_.localBackup->isLocalBackupRunningChkForRefreshGuide());
}

QWidget* VDMainController::makeLocalBackupPage() {
  LocalBackupViewController& tab = *screens_.localBackup;
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("LocalBackupPage"));
  localHost_ = std::make_unique<LocalBackupShellHost>(*this, tab, page, [this] {
    frontBackupMode(false);
    if (VDTabViewController* tabs = tabViewController()) tabs->displayBackupView();
  });
  tab.setTabHost(localHost_.get());
  auto* column = new QVBoxLayout(page);
  auto* row = new QHBoxLayout;
  auto* online = new QPushButton(QObject::tr("&Online Backup"), page);
  online->setToolTip(QObject::tr("Back to the online backup"));
  row->addWidget(online);
  row->addStretch(1);
  column->addLayout(row);
  auto* screen = new LocalBackupScreen(tab, page);
  makeSetWindows();
  screen->setChangeSetAction([this] { setWindows_->changeLocalSet(); });
  column->addWidget(screen, 1);
  QObject::connect(online, &QPushButton::clicked, page, [this] { localHost_->switchToOnlineTab(); });
  return page;
}

void VDMainController::signOutForAdoptedComputer() {
  if (LoginViewController* login = loginController()) {
    login->performLogOutOnAccountCancel(AccountSessionEnd::kReplacedText);
    login->resetLoginWindowIfComputerIsAdopted();
  }
}

void VDMainController::settingNotSaved(const std::string& reason) {
  std::string message = DKLocalizedString("Your change to the settings was not saved.");
  if (!reason.empty()) message += " " + reason;
  trace("Told the person: " + message + "\n");
  // Where "Changes saved" shows, and until the person closes it: the window is not held by a question, as
  // the refusal may answer a change the program sent by itself (the sign-in's, say).
  if (VDTabViewController* tabs = tabViewController()) tabs->showSaveRefused(reason);
}

}  // namespace velmor::app
