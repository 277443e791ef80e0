#include "monitor/shell/VelmorMonitorController.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <utility>

#include <QProcess>
#include <QStringList>

#include "common/apphelpers/DKLogger.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/User.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "monitor/status/MonitorUserFiles.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PowerSources.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace controller_detail {

// The profile this monitor serves: the user of the process's own uid.
std::string ownUserName() {
  if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
  return {};
}

std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

}  // namespace controller_detail

VelmorMonitorController::VelmorMonitorController(Options options)
    : options_(std::move(options)), commands_(options_.files, options_.texts, *this), dispatch_(*this) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (options_.loginDetailsPath.empty())
    options_.loginDetailsPath = platform::Paths::standardize(DKLocalizedString("LastUserLoginDetailsFilePath"));
  if (!options_.tray) options_.tray = TrayIcon::system();
  if (options_.homeFolder.empty()) options_.homeFolder = platform::Paths::homeDirectory();
  defaults_ = std::make_unique<MonitorDefaults>(options_.defaultsFile);
  if (!options_.preferences && options_.makePreferences) {
    tabHost_ = makeTabHost();
    options_.preferences = options_.makePreferences(*tabHost_, DefaultsAccess::of(*defaults_));
  }
  preferences_ = options_.preferences ? std::move(options_.preferences) : std::make_unique<MonitorPreferences>();
}

VelmorMonitorController::~VelmorMonitorController() {
  for (auto* timer : {logViewTimer_.get(), quotaTimer_.get(), failedDaysTimer_.get(), updateTimer_.get(), updateDelay_.get()})
    if (timer) timer->cancel();
  auto& center = options_.notifications ? *options_.notifications : platform::DistributedNotificationCenter::defaultCenter();
  for (auto token : observers_) center.removeObserver(token);
}

void VelmorMonitorController::observeNotifications() {
  auto& center = options_.notifications ? *options_.notifications : platform::DistributedNotificationCenter::defaultCenter();
  using Note = platform::DistributedNotificationCenter::Notification;
  const std::pair<const char*, std::function<void(const Note&)>> table[] = {
      {"EnablePreferencesNotification", [this](const Note&) { enablePreferences(); }},
      {"DisablePreferencesNotification", [this](const Note&) { disablePreferences(); }},
      {"setPermissionsToRootFolder", [this](const Note&) { if (link_) link_->changePermission(); }},
      {"changeLanguage", [this](const Note& note) { changeLanguage(note.userInfo); }},
      {"ReloadPreferences", [this](const Note&) { reloadPreferencesFromApp(); }},
      {"OpenPreferencesNotification", [this](const Note& note) {
         auto it = note.userInfo.find(platform::DistributedNotificationCenter::kObjectKey);
         openPreferences(it == note.userInfo.end() ? std::string() : it->second.stringValue());
       }},
      {"ManageScheduledJobsNotification", [this](const Note&) { manageSchedules(); }},
      {"ViewLogs", [this](const Note&) { viewSessionLog(); }},
      {"ShowSchedulerProgress", [this](const Note&) { progress_->showSchedulerProgress(); }},
      {"refreshBatteryStatus", [this](const Note&) { refreshBatteryStatus(); }},
      {"setRemoteManage", [this](const Note&) { checkForTotalQuota(); }},
      {"ScheduleProgress", [](const Note&) {}},
      {"logNotification", [this](const Note& note) {
         logView_->receivelogNotification(note.userInfo);
         if (logWindow_) logWindow_->receivelogNotification(note.userInfo);
       }},
      // The log window's period, kept in step with the application's (last week, a month, all, two weeks).
      {"ShowLastWeekLogs", [this](const Note&) { sortLogs(0); }},
      {"ShowLastOneMonthLogs", [this](const Note&) { sortLogs(1); }},
      {"ShowLogsFromTheBeginning", [this](const Note&) { sortLogs(2); }},
      {"ShowLastTwoWeeksLogs", [this](const Note&) { sortLogs(3); }},
  };
  for (const auto& [key, handler] : table) {
    const std::string name = options_.notificationName ? options_.notificationName(key) : DKLocalizedString(key);
    if (auto token = center.observe(name, handler, platform::DispatchQueue::main())) observers_.push_back(token);
  }
}

void VelmorMonitorController::sortLogs(int period) {
  defaults_->setObject("logsFrom", platform::PlistValue(std::int64_t{period}));
}

void VelmorMonitorController::changeLanguage(const platform::PlistDict& userInfo) {
  const std::string account = state_.mUserDetails ? controller_detail::textOf(*state_.mUserDetails, "VelmorUsername") : std::string();
  auto languages = MonitorCommands::languagesForChange(controller_detail::textOf(userInfo, "userName"),
                                                       controller_detail::textOf(userInfo, "language"), account);
  if (!languages || account.empty()) return;
  platform::PlistArray list;
  for (const auto& language : *languages) list.emplace_back(language);
  defaults_->setObject("AppleLanguages", platform::PlistValue(std::move(list)));
  if (options_.applicationRuns && options_.applicationRuns() && options_.relaunchWithLanguages)
    options_.relaunchWithLanguages(*languages);
}

void VelmorMonitorController::trace(const std::string& line) const {
  if (options_.trace)
    options_.trace(line);
  else
    app::DKLogger::logMonitorTrace(line);
}

void VelmorMonitorController::postNotification(const std::string& key) {
  auto& center = options_.notifications ? *options_.notifications : platform::DistributedNotificationCenter::defaultCenter();
  center.post(options_.notificationName ? options_.notificationName(key) : DKLocalizedString(key));
}

std::optional<platform::PlistDict> VelmorMonitorController::readLoginDetails() const {
  struct stat info {};
  if (::stat(options_.loginDetailsPath.c_str(), &info) != 0) return std::nullopt;
  return platform::PropertyList::readDictionary(options_.loginDetailsPath);
}

void VelmorMonitorController::makeParts() {
  if (!options_.scheduler) {
    MonitorScheduler::Options scheduler;
    scheduler.archivePath = resourcePath("SchedulerSettingsFile");
    scheduler.profileName = state_.loggedInProfile;
    scheduler.sendCoreOperation = [this](int action) {
      return sendDataToDaemonForCoreOperationWithDetails(nullptr, action);
    };
    scheduler.trace = [this](const std::string& line) { trace(line); };
    scheduler.showErrorReport = [this] { errorReport().showErrorReport(); };
    scheduler.sendErrorReportServer = [this](const nlohmann::json& request) { errorReport().sendErrorReportServer(request); };
    VelmorSchedulerController::Options full;
    full.base = std::move(scheduler);
    full.resource = [this](const std::string& key) { return resource(key); };
    full.home = options_.homeFolder;
    full.clock = options_.clock;
    full.isZTSUser = [this](const std::string& name) { return isZTSUser(name); };
    full.sendData = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
    full.post = [this](const std::string& key) { postNotification(key); };
    full.linkUp = [this] { return link_ && link_->isConnected(); };
    full.ask = [this](const std::string& message, const std::string& defaultTitle,
                      const std::optional<std::string>& alternate) { return runPanel(message, defaultTitle, alternate); };
    full.resetProgressWindow = [this] {
      if (progress_) progress_->reSetSchedulerProgressWindow();
    };
    options_.scheduler = std::make_unique<VelmorSchedulerController>(std::move(full));
  }
  scheduler_ = std::move(options_.scheduler);
  logView_ = std::make_unique<MonitorLogView>(platform::Paths::standardize(resource("SessionLogsFolderPath")),
                                              [this](const std::string& line) { trace(line); });
  preferencesSwitch_ = std::make_unique<PreferencesSwitch>(
      *preferences_,
      PreferencesSwitch::Account{state_.loggedInProfile, [this](const std::string& name) { return isZTSUser(name); }, nullptr,
                                 [this] { return portParam(); }});
  auto details = [this] { return readLoginDetails(); };
  const std::string currentJobs = platform::Paths::standardize(platform::format(resource("CurrentJobs"), std::string("%@")));

  ScheduleProgress::Options progress;
  progress.schedulesStateFile = options_.files.schedulesStateFile;
  progress.state = &state_;
  progress.currentJobsFile = currentJobs;
  progress.loginDetails = details;
  progress.isDedupServer = [this] { return isDedup(); };
  if (const std::string title = resourcePath("ScheduledBackupProgressString"); !title.empty()) progress.titleFormat = title;
  progress.trace = [this](const std::string& line) { trace(line); };
  progress_ = std::make_unique<ScheduleProgress>(std::move(progress), *this, *scheduler_, *preferences_);

  const std::string home = options_.homeFolder;
  StatusHelpers::Files helperFiles{resourcePath("BackupFailCountFilePath"),
                                   platform::Paths::standardize(resourcePath("AppDefaultSettings")),
                                   resourcePath("CancelledAccountInfoPath"),
                                   resourcePath("NotificationDetailsFilePath"),
                                   platform::Paths::join(resourcePath("ApplicationRootFolderPath"), "BatteryStatus.plist"),
                                   platform::Paths::standardize(resourcePath("LoginDetailsFilePath")),
                                   resourcePath("EncKeyPath"),
                                   home};
  helpers_ = std::make_unique<StatusHelpers>(std::move(helperFiles), *scheduler_, state_.loggedInProfile,
                                             [this](const std::string& line) { trace(line); });

  const std::string progressMark = platform::Paths::standardize(resourcePath("SchedulerProgress"));
  StatusMenuCommands::Files menuFiles{resourcePath("SchedulerState"), progressMark, currentJobs,
                                      resourcePath("BackupFailCountFilePath")};
  StatusMenuCommands::Ui menuUi;
  menuUi.panel = [this](const std::string& text) { runPanel(text, "OK", std::nullopt); };
  menuUi.displayWindowWithAlertMsg = [this](const std::string& text) { displayWindowWithAlertMsg(text); };
  menuUi.manageSchedules = [this] { manageSchedules(); };
  menuUi.trace = [this](const std::string& line) { trace(line); };
  menuCommands_ = std::make_unique<StatusMenuCommands>(std::move(menuFiles), std::move(menuUi), *scheduler_, details,
                                                       options_.texts.applicationFullName);

  auto inHome = [&](const char* key) {
    const std::string value = resourcePath(key);
    return value.empty() ? value : platform::Paths::standardize(platform::format(value, home));
  };
  WebManagementSwitch::Files webFiles{inHome("KeepAlive"),
                                      inHome("RsyncKeepAlive"),
                                      platform::Paths::standardize(resourcePath("WebmanagementFilePath")),
                                      platform::Paths::standardize(resourcePath("WebmanagementFilePathTemp")),
                                      resourcePath("MagicFile"),
                                      resourcePath("UserInfoPath"),
                                      platform::Paths::standardize(resourcePath("UserDisconnectedInfoPath")),
                                      resourcePath("CDPFilePath")};
  WebManagementSwitch::Ui webUi;
  webUi.panel = [this](const std::string& message, const std::string& defaultTitle,
                       const std::optional<std::string>& alternate) { return runPanel(message, defaultTitle, alternate); };
  webUi.displayWindowWithAlertMsg = [this](const std::string& text) { displayWindowWithAlertMsg(text); };
  WebManagementSwitch::Account webAccount;
  webAccount.loginDetails = details;
  webAccount.isZTSUser = [this](const std::string& name) { return isZTSUser(name); };
  webAccount.previouslyLoggedInUser = [this] { return state_.mPreviouslyLoggedInUser; };
  webAccount.consoleUserName = [this] { return state_.loggedInProfile; };
  webAccount.applicationFullName = options_.texts.applicationFullName;
  web_ = std::make_unique<WebManagementSwitch>(std::move(webFiles), std::move(webUi), std::move(webAccount),
                                               *statusItem_->item(kWebAccessItemTag),
                                               *statusItem_->item(kProtectionItemTag),
                                               [this](const nlohmann::json& message, int tag) { return sendData(message, tag); });
  makeQuotaImage();
  makeProtectionSwitch();
  makeUpdater();
  makeNotices();
  makeHints();
  makeStatusWindow();
  makeSignedInPages();
  makeQuotaCalculation();
}

void VelmorMonitorController::awakeFromNib() {
  // A downloaded update goes unless one waits for the daemon to install it.
  if (const std::string folder = updateFolder(); !folder.empty()) {
    std::error_code ignored;
    if (!std::filesystem::exists(platform::Paths::join(folder, "checkfile.plist"), ignored))
      std::filesystem::remove_all(folder, ignored);
  }
  // The client certificate's identity, for the connections that ask for one.
  if (!User::sharedUser().saveCertificateIdentityData())
    trace("Client certificate not loaded: " + User::sharedUser().certificateError());
  state_.loggedInProfile = controller_detail::ownUserName();
  StatusItem::Callbacks callbacks;
  callbacks.menuWillOpen = [this](QMenu& menu) { menuWillOpen(menu); };
  callbacks.menuNeedsUpdate = [this](QMenu& menu) { menuNeedsUpdate(menu); };
  callbacks.picked = [this](int tag, const std::string& title) { picked(tag, title); };
  statusItem_ = std::make_unique<StatusItem>(std::move(options_.tray), options_.texts.applicationFullName, callbacks);
  jobs_ = std::make_unique<ScheduledJobCommands>(*this, options_.files.schedulesStateFile);
  makeParts();
  // No update under way at start; the next-check date's file; the preference window's frame is the one
  // the other windows are centred on.
  state_.isRemoteInstall = state_.isForceSilentInstall = state_.isupdaterunning = false;
  state_.setupName.clear();
  state_.version.clear();
  state_.datefile = updateDateFile();
  preferences_->setFrameAutosaveName("MainWindow");
  progress_->setMonitorLaunched(true);
  observeNotifications();
  if (!options_.darkAppearance) {
    appearance_ = std::make_unique<DesktopAppearance>();
    options_.darkAppearance = [this] { return appearance_->isDark(); };
    appearance_->onChange([this] { darkModeChanged(); });
  }
  state_.isDarkModeEnabled = options_.darkAppearance();
  // The log window: older logs moved, the index of older versions built once, the list from period 0.
  MonitorLogWindow::Options logs;
  logs.sessionLogsFolder = platform::Paths::standardize(resource("SessionLogsFolderPath"));
  logs.homeFolder = options_.homeFolder;
  logs.clock = options_.clock;
  logs.center = options_.notifications ? options_.notifications : &platform::DistributedNotificationCenter::defaultCenter();
  logs.settings = options_.logSettings;
  logs.title = options_.texts.applicationFullName + " Logs";
  logs.manageSchedules = [this] { manageSchedules(); };
  logs.onlineHelp = [this] {
    if (help_) help_->onlineHelp(MonitorHelp::kLogsPage);
  };
  logs.systemRoot = options_.systemRoot;
  logWindow_ = std::make_unique<MonitorLogWindow>(std::move(logs));
  defaults_->setObject("logsFrom", platform::PlistValue(std::int64_t{0}));
  logWindow_->start();
  // The older preference file moves to the account's name once; an existing one stays.
  if (const auto details = readLoginDetails()) {
    const std::string from = platform::Paths::standardize(resourcePath("ApplicationPrefOldFilePath"));
    const std::string to = resourcePath("ApplicationPrefNewFilePath");
    std::error_code ignored;
    if (!from.empty() && !to.empty())
      std::filesystem::copy_file(from, platform::Paths::standardize(platform::format(to, controller_detail::textOf(*details, "Username"))),
                                 std::filesystem::copy_options::none, ignored);
  }
  defaults_->reset();
  defaults_->setObject("NSInitialToolTipDelay", platform::PlistValue(std::int64_t{50}));
  defaults_->setObject("AppleShowAllFiles", platform::PlistValue(true));
  // Without a tray the link, the timers and the files go on.
  if (!statusItem_->tray().isAvailable()) trace("No system tray: the status item is not shown\n");

  state_.mUserDetails = readLoginDetails();
  if (state_.mUserDetails) {
    enablePreferences();
  } else {
    for (int tag : {kSchedulesItemTag, kProtectionItemTag, kWebAccessItemTag}) statusItem_->item(tag)->setEnabled(false);
  }
  trace("Start of awakeFromNib");
  setStatusMenuIconForState(0);
  state_.mPreviouslyLoggedInUser = web_->setWebManagementState().value_or("");
  commands_.applySchedulesState();
  state_.isOperationInProgress = false;
  // The login item follows the account's setting.
  const std::string program = resourcePath("MonitorExecPath");
  if (!program.empty())
    StatusMenuCommands::manageLaunchOnStartup(helpers_->accountSettings(account()), program, resource("MonitorName"));
  trace("Exit of awakeFromNib");
  web_->checkWebmanagementState();

  quotaTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  quotaTimer_->setEventHandler([this] { checkForTotalQuota(); });
  quotaTimer_->setTimer(std::chrono::seconds(10), std::chrono::seconds(10));
  quotaTimer_->resume();
  commands_.actOnStartFiles(state_.mUserDetails.has_value());

  logViewTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  logViewTimer_->setEventHandler([this] { commands_.shouldShowLogView(); });
  logViewTimer_->setTimer(std::chrono::seconds(1));
  logViewTimer_->resume();
  // The daily update check, except in a build whose version ends in "00".
  const std::string version = options_.bundleVersion.empty() ? resource("CFBundleVersion") : options_.bundleVersion;
  if (MonitorCommands::startsDailyUpdateTimer(version)) {
    updater_->setUpdateRunning(false);
    AutomaticUpdate();
    updateTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
    updateTimer_->setEventHandler([this] { AutomaticUpdate(); });
    updateTimer_->setTimer(std::chrono::seconds(86400), std::chrono::seconds(86400));
    updateTimer_->resume();
    if (const std::string root = resourcePath("ApplicationRootFolderPath"); !root.empty())
      MonitorUserFiles::remove(platform::Paths::join(root, "launchApp"));
  }
  failedDaysTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  failedDaysTimer_->setEventHandler([this] { checkForBackupFailedDays(); });
  failedDaysTimer_->setTimer(std::chrono::seconds(15));
  failedDaysTimer_->resume();
  enableDisableManageSubMenus(false);
  commands_.reportFinishedSilentInstall();
  showTrayHelp();
}

void VelmorMonitorController::enablePreferences() {
  state_.mUserDetails = readLoginDetails();
  if (!state_.mUserDetails) return;
  quotaImage_->signedIn();
  state_.mPreviouslyLoggedInUser = controller_detail::textOf(*state_.mUserDetails, "VelmorUsername");
  // Each sign-in makes a new connection.
  MonitorDaemonLink::Context context;
  context.profileName = state_.loggedInProfile;
  // The shared account record's user name.
  context.accountUserName = [this] { return account(); };
  context.consoleUserName = [this] { return state_.loggedInProfile; };
  context.isDedupServer = [this] { return state_.mUserDetails && controller_detail::textOf(*state_.mUserDetails, "dedup") == "on"; };
  context.isStorageServiceAccount = [this] { return isZTSUser(account()); };
  context.currentScheduleUser = [this] { return scheduler_->currentscheduleuser(); };
  context.currentScheduleType = [this] { return scheduler_->currentScheduleType(); };
  context.inProgress = [this] { return nlohmann::json(logView_->inProgressOperations()); };
  context.clearInProgress = [this] {
    logView_->inProgressOperationsSent();
    if (logWindow_) logWindow_->setRemovedCalledOnce(false);
  };
  // Signing in again while a job is followed shows its window again, unless the application shows it.
  if (progress_->window().isVisible()) {
    progress_->window().hide();
    if (scheduler_->isScheduleBackupInProgress() &&
        (scheduler_->currentscheduleuser() != account() || !applicationRuns()))
      progress_->showSchedulerProgress();
  }
  {
    const auto plan = statusWindow_->facts().getPlanForUser(state_.mPreviouslyLoggedInUser);
    state_.mIsBusinessUser = plan.business;
    state_.mIsPersonalUser = plan.personal;
    state_.mIsUnlimitedUser = plan.unlimited;
  }
  // Another account than the one the shared record still holds: the status window's upgrade button in its
  // plain form.
  if (const std::string held = User::sharedUser().userName(); !held.empty() && held != state_.mPreviouslyLoggedInUser)
    statusWindow_->resetUpgradeButtonChangesForNonBusinessUser();
  link_.reset();
  link_ = std::make_unique<MonitorDaemonLink>(options_.link, std::move(context), dispatch_);
  link_->connectToDaemon();
  // The account's items: progress while one of its operations runs outside the application, the plan's
  // upgrade offers, and the storage service's own items.
  const std::string velmorUser = state_.mPreviouslyLoggedInUser;
  const bool storage = isZTSUser(velmorUser);
  const std::string account = storage ? controller_detail::textOf(*state_.mUserDetails, "Username") : velmorUser;
  const auto currentJobs =
      platform::PropertyList::readDictionary(platform::Paths::standardize(platform::format(resource("CurrentJobs"), std::string("%@"))));
  StatusMenuRules::SignInInputs in;
  in.storageServiceAccount = storage;
  in.anyPlanFlag = state_.mIsPersonalUser || state_.mIsBusinessUser || state_.mIsUnlimitedUser;
  in.operationRunning = StatusMenuRules::isAnyOperationRunningForUser(currentJobs ? &*currentJobs : nullptr, account);
  in.applicationRunning = applicationRuns();
  const auto items = StatusMenuRules::signIn(in);
  statusItem_->item(kProgressItemTag)->setEnabled(items.progressEnabled);
  if (items.upgradeItemsShown) {
    statusItem_->item(kUpgradePlanItemTag)->setVisible(true);
    statusItem_->item(kUpgradeSecondItemTag)->setVisible(true);
    upgradeButtonShown_ = true;
  } else {
    statusItem_->item(kUpgradePlanItemTag)->setVisible(false);
    const std::string typePath = platform::Paths::standardize(platform::format(resource("AccountTypeFilePath"), velmorUser));
    upgradeButtonShown_ = StatusMenuRules::upgradeButtonShown(
        platform::SecureFile::readAll(typePath, platform::SecureFile::kSmallFileBytes),
        state_.mIsUnlimitedUser);
  }
  statusItem_->item(kWebAccessItemTag)->setVisible(items.webAccessShown);
  statusItem_->item(kProtectionItemTag)->setVisible(items.protectionShown);
  statusItem_->item(kProtectionItemTag)->setEnabled(items.protectionShown);
  for (int tag : {kStatusWindowItemTag, kSchedulesItemTag, kWebAccessItemTag}) statusItem_->item(tag)->setEnabled(true);
  preferencesSwitch_->enablePreferences(*state_.mUserDetails, upgradeButtonShown_, items.upgradeItemsShown);
  // The notice poll starts afresh: one in 30 seconds, then daily.
  notices_->restart();
}

std::string VelmorMonitorController::resource(const std::string& key) const {
  return options_.resourceValue ? options_.resourceValue(key) : DKLocalizedString(key);
}

bool VelmorMonitorController::isZTSUser(const std::string& account) const {
  if (account.empty()) return false;
  struct stat info {};
  const std::string path = platform::Paths::standardize(platform::format(resource("ZtsUserDetails"), account));
  return ::stat(path.c_str(), &info) == 0;
}

void VelmorMonitorController::disablePreferences() {
  // The link stays: the daemon still speaks to the profile's monitor.
  resetMonitorUI();
  preferencesSwitch_->disablePreferences();
}

void VelmorMonitorController::openPreferences(const std::string& object) {
  PreferencesSwitch::OpenSteps steps;
  steps.hasPowerSource = !platform::PowerSources().powerSources().empty();
  steps.refreshBattery = [this] { refreshBatteryStatus(); };
  steps.checkToDisableMpc = [this] { progress_->checkToDisableMpc(); };
  steps.showErrorReport = [this] { showErrorReport(); };
  preferencesSwitch_->OpenPreferences(object, steps);
}

void VelmorMonitorController::resetMonitorUI() {
  setStatusMenuToolTipWithMessage(options_.texts.applicationFullName);
  setStatusMenuIconForState(0);
  // An account over its quota that signs out leaves no blinking upgrade image behind.
  quotaImage_->reset();
}

std::string VelmorMonitorController::resourcePath(const std::string& key) const {
  const std::string value = resource(key);
  return value == key ? std::string() : value;
}

platform::PlistDict VelmorMonitorController::getPreferencesSettingForUser(const std::string& account) const {
  platform::PlistDict settings;
  if (const auto entry = defaults_->objectForKey(account); entry && entry->asDict()) settings = *entry->asDict();
  auto fileOf = [this](const char* key, const std::string& name) -> std::optional<platform::PlistDict> {
    const std::string path = resourcePath(key);
    if (path.empty()) return std::nullopt;
    return StatusHelpers::readDictionary(platform::Paths::standardize(platform::format(path, name)));
  };
  if (auto protection = fileOf("CDPFilePath", account)) settings["CDPState"] = platform::PlistValue(std::move(*protection));
  if (const auto machines = fileOf("MultipleMacStateFilePath", account)) {
    auto it = machines->find(account);
    if (it != machines->end()) settings["MultipleMacState"] = it->second;
  }
  if (auto daemon = fileOf("DaemonPreferenceFilePath", account))
    settings["daemonPreference"] = platform::PlistValue(std::move(*daemon));
  return settings;
}

std::string VelmorMonitorController::portParam() const {
  // The port the person set, else the account's server port.
  const std::string file = resourcePath("PortFilePath");
  if (!file.empty())
    if (const auto text = platform::SecureFile::readAll(platform::Paths::standardize(file),
                                                        platform::SecureFile::kSmallFileBytes))
      return "--port=" + *text;
  return "--port=" + DKUtility::getZTSSrvPort(state_.loggedInProfile);
}

std::string VelmorMonitorController::account() const {
  const auto details = readLoginDetails();
  return details ? controller_detail::textOf(*details, "VelmorUsername") : std::string();
}

bool VelmorMonitorController::isDedup() const {
  const auto details = readLoginDetails();
  return details && controller_detail::textOf(*details, "dedup") == "on";
}

bool VelmorMonitorController::applicationRuns() const { return options_.applicationRuns && options_.applicationRuns(); }

int VelmorMonitorController::runPanel(const std::string& message, const std::string& defaultTitle,
                                      const std::optional<std::string>& alternate) {
  if (options_.panel) return options_.panel(message, defaultTitle, alternate);
  std::optional<QString> second;
  if (alternate) second = QString::fromStdString(*alternate);
  return widgets::AlertPaneWindowController::displayModalMessage(QString::fromStdString(defaultTitle), second, std::nullopt,
                                                        QString::fromStdString(message),
                                                        QString::fromStdString(options_.texts.applicationFullName));
}

void VelmorMonitorController::setStatusMenuToolTipWithMessage(const std::string& message) {
  statusItem_->setToolTip(message);
}

void VelmorMonitorController::showPopOverMessegeWithContent(const std::string& text) {
  popovers_.push_back(text);
  popover_->showPopoverMessage(text);
}

void VelmorMonitorController::displayDesktopNotfn(const nlohmann::json& details) {
  desktopNotifications_.push_back(details);
  statusWindow_->displayDesktopNotfn(false, details);
}

void VelmorMonitorController::displayWindowWithAlertMsg(const std::string& text) {
  if (!messageWindow_) messageWindow_ = std::make_unique<GeneralMessageWindow>();
  messageWindow_->display(options_.texts.applicationFullName, text);
}

void VelmorMonitorController::setSchedulerItemTitle(int tag, const std::string& title) {
  if (QAction* item = statusItem_->item(tag)) item->setText(QString::fromStdString(title));
}

bool VelmorMonitorController::sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action) {
  return link_ && link_->sendDataToDaemonForCoreOperationWithDetails(details, action);
}

bool VelmorMonitorController::sendData(const nlohmann::json& message, int tag) {
  return link_ && link_->sendData(message, tag);
}

void VelmorMonitorController::markNextScheduledItemRunning() {
  if (auto next = scheduler_->nextScheduledItem()) scheduler_->setStatus(*next, VelmorScheduleItem::kInProgress);
}

void VelmorMonitorController::launchApplication() {
  if (options_.openApplication) {
    options_.openApplication();
    return;
  }
  // The application's program first, then by its name on the search path.
  const std::string program = resourcePath("ApplicationExecPath");
  if (!program.empty() && QProcess::startDetached(QString::fromStdString(program), {})) return;
  const std::string name = resourcePath("ApplicationExecName");
  if (!name.empty() && !QProcess::startDetached(QString::fromStdString(name), {}))
    trace("The application could not be started\n");
}

void VelmorMonitorController::setStatusMenuIconForState(int state) {
  StatusMenuRules::IconInputs in;
  const std::string velmorUser = account();
  if (const auto settings = helpers_->accountSettings(velmorUser)) {
    auto it = settings->find("MonochromeMenuIcon");
    in.monochrome = it != settings->end() && it->second.boolValue(false);
  }
  in.dark = state_.isDarkModeEnabled;
  // The scheduled job's pause marker, as the daemon keeps it beside the account's bandwidth file.
  const std::string scheduleUser = scheduler_->currentscheduleuser();
  if (const std::string throttle = resourcePath("BandwidthThrottleFilePathForZts"); !scheduleUser.empty() && !throttle.empty()) {
    const std::string folder = platform::Paths::parent(platform::Paths::standardize(platform::format(throttle, scheduleUser)));
    if (auto text = platform::SecureFile::readAll(platform::Paths::join(folder, "pause.txt"),
                                                  platform::SecureFile::kSmallFileBytes))
      in.paused = StatusMenuRules::readsAsTrue(*text);
  }
  if (const std::string syncState = resourcePath("SyncStateFilePath"); !syncState.empty())
    if (const auto states = StatusHelpers::readDictionary(platform::Paths::standardize(syncState))) {
      std::string key = velmorUser;
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto it = states->find(key);
      in.syncState = it != states->end() && it->second.boolValue(false);
    }
  statusItem_->setStatusMenuIconForState(state, in);
}

void VelmorMonitorController::darkModeChanged() {
  state_.isDarkModeEnabled = options_.darkAppearance && options_.darkAppearance();
  if (const auto settings = helpers_->accountSettings(account())) {
    auto it = settings->find("MonochromeMenuIcon");
    if (it == settings->end() || !it->second.boolValue(false)) return;
  } else {
    return;
  }
  std::string base = statusItem_->imageKey();
  if (base.ends_with("_alt")) base.resize(base.size() - 4);
  statusItem_->setImage(state_.isDarkModeEnabled ? base + "_alt" : base);
}

void VelmorMonitorController::enableDisableManageSubMenus(bool lockIfShown) {
  const bool running = scheduler_->isScheduleBackupInProgress();
  statusItem_->item(kPauseResumeItemTag)->setEnabled(running && scheduler_->scheduleOperationType() == 0);
  statusItem_->item(kNeedsRunningJobItemTag)->setEnabled(running);
  statusItem_->item(kEnableAllItemTag)->setEnabled(!running);
  if (lockIfShown && scheduler_->schedulerSummaryWindowVisible()) scheduler_->lockSchedulerDetails();
}

void VelmorMonitorController::checkForBackupFailedDays() {
  const auto details = readLoginDetails();
  const auto reminder = helpers_->checkForBackupFailedDays(details ? &*details : nullptr, options_.clock->systemNow());
  if (!reminder || !reminder->show) return;
  // The desktop status window's details of the account, with the reminder as their message.
  nlohmann::json notice = statusWindow_->facts().constructDetails(account());
  notice["ErrorMessage"] = reminder->message;
  displayDesktopNotfn(notice);
}

void VelmorMonitorController::AutomaticUpdate() {
  const auto now = options_.clock->systemNow();
  const auto next = MonitorCommands::getdate(updateDateFile(), now);
  std::optional<bool> autoUpdate;
  if (const auto settings = helpers_->accountSettings(account()))
    if (auto it = settings->find("AutoUpdate"); it != settings->end()) autoUpdate = it->second.boolValue(true);
  if (!MonitorCommands::automaticUpdateDue(updater_->isUpdateRunning(), now, next, autoUpdate)) return;
  updateDelay_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  updateDelay_->setEventHandler([this] { updater_->UpdateAutomatic(); });
  updateDelay_->setTimer(std::chrono::seconds(5));
  updateDelay_->resume();
}

void VelmorMonitorController::reloadPreferencesFromApp() {
  setStatusMenuIconForState(0);
  const std::string protection = resourcePath("CDPFilePath");
  if (!protection.empty())
    if (const auto settings = StatusHelpers::readDictionary(platform::format(protection, state_.mPreviouslyLoggedInUser))) {
      auto it = settings->find("Enabled");
      statusItem_->item(kProtectionItemTag)->setChecked(it != settings->end() && it->second.intValue() != 0);
    }
  const std::string program = resourcePath("MonitorExecPath");
  if (!program.empty())
    StatusMenuCommands::manageLaunchOnStartup(helpers_->accountSettings(account()), program, resource("MonitorName"));
}

void VelmorMonitorController::checkForTotalQuota() {
  if (!tick_) {
    QuotaTick::Steps steps;
    steps.checkToDisableMpc = [this] { progress_->checkToDisableMpc(); };
    steps.enableDisableManageSubMenus = [this] { enableDisableManageSubMenus(true); };
    steps.manageBackupLocationEditableProperty = [this] { manageBackupLocationEditableProperty(); };
    steps.quotaAndScheduleToolTip = [this] { quotaImage_->tick(); };
    steps.displayScheduleDetails = [this] { menuCommands_->displayScheduleDetails(); };
    steps.webManagement = [this] {
      const auto name = web_->setWebManagementState();
      if (name && !name->empty()) {
        if (*name != state_.mPreviouslyLoggedInUser) {
          state_.mPreviouslyLoggedInUser = *name;
          web_->webManagementQuit(true, false);
        }
      } else {
        web_->webManagementQuit(true, false);
      }
      web_->checkWebmanagementState();
    };
    steps.checkAndUpdateCDPState = [this] { protection_->checkAndUpdateCDPState(); };
    tick_ = std::make_unique<QuotaTick>(std::move(steps));
  }
  tick_->checkForTotalQuota();
}

void VelmorMonitorController::manageBackupLocationEditableProperty() {
  const auto details = readLoginDetails();
  const std::string user = details ? controller_detail::textOf(*details, "Username") : std::string();
  std::optional<platform::PlistDict> information;
  if (const std::string path = resourcePath("UserInfoPath"); !path.empty() && !user.empty())
    information = StatusHelpers::readDictionary(platform::Paths::standardize(platform::format(path, user)));
  const auto control = QuotaTick::computerNameControl(
      scheduler_->isScheduleBackupInProgressForUser(user + ": " + state_.loggedInProfile), information);
  if (control.enabled) preferences_->setComputerNameEnabled(*control.enabled);
  preferences_->setComputerNameEditable(control.editable);
}

void VelmorMonitorController::menuWillOpen(QMenu& /*menu*/) {
  quotaImage_->menuOpened();
  const auto details = readLoginDetails();
  const std::string velmorUser = details ? controller_detail::textOf(*details, "VelmorUsername") : std::string();
  statusItem_->setMenuItems(helpers_->shouldFollowPollingFlowForUser(velmorUser));
  const bool running = applicationRuns();
  statusItem_->hideCDPForNonDedupUser(isDedup(), isZTSUser(velmorUser));
  const bool storage = isZTSUser(velmorUser);
  const std::string account = storage && details ? controller_detail::textOf(*details, "Username") : velmorUser;
  const auto currentJobs =
      platform::PropertyList::readDictionary(platform::Paths::standardize(platform::format(resource("CurrentJobs"), std::string("%@"))));
  StatusMenuRules::OpenInputs in;
  in.operationRunning = StatusMenuRules::isAnyOperationRunningForUser(currentJobs ? &*currentJobs : nullptr, account);
  in.applicationRunning = running;
  in.followingScheduledJob = progress_->scheduleBackupRunning();
  in.progressWindowVisible = progress_->window().isVisible();
  const std::string userInfo = resourcePath("UserInfoPath");
  if (details && !userInfo.empty())
    if (const auto info = StatusHelpers::readDictionary(platform::format(userInfo, controller_detail::textOf(*details, "Username"))))
      in.unlimitedPlan = controller_detail::textOf(*info, "plan_type") == "Unlimited";
  if (!velmorUser.empty())
    in.accountType = platform::SecureFile::readAll(
        platform::Paths::standardize(platform::format(resource("AccountTypeFilePath"), velmorUser)),
        platform::SecureFile::kSmallFileBytes);
  const auto state = StatusMenuRules::menuWillOpen(in);
  statusItem_->item(kProgressItemTag)->setEnabled(state.progressEnabled);
  statusItem_->item(kUpgradeItemTag)->setVisible(state.upgradeItemsShown);
  statusItem_->item(kUpgradeSecondItemTag)->setVisible(state.upgradeItemsShown);
}

void VelmorMonitorController::menuNeedsUpdate(QMenu& menu) {
  std::string state;
  if (auto text = platform::SecureFile::readAll(options_.files.schedulesStateFile,
                                                platform::SecureFile::kSmallFileBytes))
    state = *text;
  std::optional<int> running;
  if (scheduler_->isScheduleBackupInProgress()) running = scheduler_->scheduleOperationType();
  const auto submenu = StatusMenuRules::schedulerSubmenu(state, running);
  setSchedulerItemTitle(kEnableAllItemTag, submenu.enableAllTitle);
  statusItem_->item(kNeedsSchedulesItemTag)->setEnabled(submenu.needsSchedulesEnabled);
  statusItem_->item(kPauseResumeItemTag)->setEnabled(submenu.pauseResumeEnabled);
  statusItem_->item(kNeedsRunningJobItemTag)->setEnabled(submenu.needsRunningJobEnabled);
  statusItem_->item(kEnableAllItemTag)->setEnabled(submenu.enableAllEnabled);
  // The rsync account's "Remote Manage" item: off under an unlimited plan.
  for (QAction* action : menu.actions()) {
    if (action->text() != QStringLiteral("Remote Manage")) continue;
    const auto details = readLoginDetails();
    const std::string userInfo = resourcePath("UserInfoPath");
    std::optional<platform::PlistDict> info;
    if (details && !userInfo.empty())
      info = StatusHelpers::readDictionary(platform::format(userInfo, controller_detail::textOf(*details, "Username")));
    if (info && controller_detail::textOf(*info, "plan_type") == "Unlimited")
      action->setEnabled(false);
    else if (isZTSUser(state_.mPreviouslyLoggedInUser))
      action->setEnabled(true);
  }
}

void VelmorMonitorController::picked(int tag, const std::string& title) {
  switch (tag) {
    case kPauseResumeItemTag: jobs_->pauseResume(tag, title); break;
    case kEnableAllItemTag: jobs_->removeAllSchedules(title); break;
    case kNeedsRunningJobItemTag: scheduler_->stopSchedulerSubmenu(); break;
    case kNeedsSchedulesItemTag: manageSchedules(); break;
    case kBackupNowItemTag: menuCommands_->backupNow(); break;
    case kProgressItemTag: progress_->showOngoingProgress(); break;
    case kWebAccessItemTag: web_->webManagement(); break;
    case kStartApplicationItemTag: launchApplication(); break;
    case kViewLogsItemTag: viewSessionLog(); break;
    case kStatusWindowItemTag: statusWindow_->showStatusWindow(); break;
    case kUpdateSoftwareItemTag: updater_->updateSoftware(); break;
    case kHelpItemTag: help_->launchHelpForApp(); break;
    case kOnlineHelpItemTag: help_->onlineHelp(); break;
    case kAccountHomeItemTag: pages_->open(SignedInPages::Page::kHome); break;
    case kChangePasswordItemTag: pages_->open(SignedInPages::Page::kChangePassword); break;
    case kReferralItemTag: pages_->open(SignedInPages::Page::kReferral); break;
    case kUpgradeItemTag:
    case kUpgradePlanItemTag:
    case kUpgradeSecondItemTag: pages_->open(SignedInPages::Page::kUpgrade); break;
    case kProtectionItemTag: {
      // The switch goes by the state before the click: the menu's own toggle is undone first.
      QAction* item = statusItem_->item(kProtectionItemTag);
      item->setChecked(!item->isChecked());
      protection_->ContinuousDataProtectionSelected();
      break;
    }
    case kQuitItemTag:
      if (link_) link_->link().flush(std::chrono::milliseconds(500));
      if (options_.quit) options_.quit();
      break;
    default: trace("No action for the menu item " + title); break;
  }
}

}  // namespace velmor::monitor
