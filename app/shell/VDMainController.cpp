#include "app/shell/VDMainController.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <array>
#include <filesystem>

#include "app/shell/BackupScreenPage.h"
#include "app/shell/ScreenPlaceholderPage.h"
#include "app/shell/VDMainWindow.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/User.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace mainctl_detail {

bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string programUser() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return {};
}

// A resource key's path, or "" when the resource has no such key (the lookup gives the key back).
std::string resourcePath(const char* key) {
  const std::string value = DKLocalizedString(key);
  if (value.empty() || value == key || value.find('/') == std::string::npos) return {};
  return platform::Paths::standardize(value);
}

std::string filePath(int fileId) {
  return VDSupportFileManager::vdFileManager().pathForApplicationFile(fileId);
}

QVariant toVariant(const platform::PlistValue& value) {
  if (value.isBool()) return QVariant(value.boolValue());
  if (value.isInteger()) return QVariant(static_cast<qlonglong>(value.intValue()));
  if (value.isReal()) return QVariant(value.doubleValue());
  if (value.isArray()) {
    QStringList list;
    for (const auto& item : *value.asArray()) list << QString::fromStdString(item.stringValue());
    return list;
  }
  return QVariant(QString::fromStdString(value.stringValue()));
}

platform::PlistValue fromVariant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return platform::PlistValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return platform::PlistValue(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Double:
      return platform::PlistValue(value.toDouble());
    case QMetaType::QStringList: {
      platform::PlistArray list;
      for (const QString& item : value.toStringList()) list.emplace_back(item.toStdString());
      return platform::PlistValue(std::move(list));
    }
    default:
      return platform::PlistValue(value.toString().toStdString());
  }
}

template <typename T>
T* made(T*& slot, std::vector<std::shared_ptr<void>>& owned) {
  if (!slot) {
    auto screen = std::make_shared<T>();
    slot = screen.get();
    owned.push_back(std::move(screen));
  }
  return slot;
}

}  // namespace mainctl_detail

VDMainController::VDMainController(Options options) : options_(std::move(options)) {
  if (options_.profileName.empty()) options_.profileName = mainctl_detail::programUser();
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.secrets) options_.secrets = std::make_shared<const LoginSecrets>();
  state_.LoggedInprofileName = options_.profileName;
  screens_ = options_.screens;
  makeMissingScreens();

  operations_ = std::make_unique<CoreOperations>(
      *this, screens_, [this](const nlohmann::json& message, int tag) { return sendData(message, tag); },
      // This program runs in its user's session: the profile it started for is the one in front.
      CoreOperations::Options{[this] { return state_.LoggedInprofileName; }});
  dispatch_ = std::make_unique<DaemonMessageDispatch>(*this, screens_, *operations_);
  DaemonLink::Options link = options_.link;
  link.profileName = state_.LoggedInprofileName;
  link.accountUserName = [this] { return account_.UserName; };
  link.clock = options_.clock;
  link.connected = [this] { onLinkConnected(); };
  link_ = std::make_unique<DaemonLink>(std::move(link), *dispatch_);

  PostLoginSetup::Hooks hooks;
  hooks.connectToDaemon = [this] {
    connectionAwaited_ = true;
    link_->connectToDaemon();
  };
  hooks.send = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
  hooks.consoleUser = [this] { return state_.LoggedInprofileName; };
  hooks.setEnableViews = [this](bool enabled) { setEnableViews(enabled); };
  hooks.trace = [this](const std::string& line) { trace(line); };
  postLogin_ = std::make_unique<PostLoginSetup>(
      state_, account_, *screens_.login, screens_, std::move(hooks),
      options_.signInFiles ? *options_.signInFiles : signInFilesFromResource(), options_.clock,
      options_.secrets);
  SessionEnd::Hooks endHooks;
  endHooks.send = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
  endHooks.consoleUser = [this] { return state_.LoggedInprofileName; };
  SessionEnd::Files endFiles;
  if (options_.sessionFiles) {
    endFiles = *options_.sessionFiles;
  } else {
    endFiles.currentJobs = mainctl_detail::resourcePath("CurrentJobs");
    endFiles.disconnectMarker = mainctl_detail::resourcePath("DisconnectFilePath");
  }
  sessionEnd_ =
      std::make_unique<SessionEnd>(state_, account_, screens_, std::move(endHooks), std::move(endFiles));
  SessionEvents::Hooks eventHooks;
  eventHooks.send = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
  eventHooks.consoleUser = [this] { return state_.LoggedInprofileName; };
  eventHooks.reloadRemoteDetailsClient = [this] { reloadRemoteDetailsClient(); };
  sessionEvents_ =
      std::make_unique<SessionEvents>(state_, account_, screens_, std::move(eventHooks), options_.clock);
  searchScreens_ = options_.searchScreens;
  searchScreens_.search = mainctl_detail::made(searchScreens_.search, ownedScreens_);
  searchScreens_.trash = mainctl_detail::made(searchScreens_.trash, ownedScreens_);
  searchScreens_.dedupTrash = mainctl_detail::made(searchScreens_.dedupTrash, ownedScreens_);
  searchScreens_.restore = screens_.restore;
  ScreenNavigation::Hooks navigationHooks;
  navigationHooks.placeholder = [this] {
    return window_ ? window_->mTabViewController()->mLocalizablePlaceHolder() : std::string();
  };
  navigationHooks.destinationVolume = [] {
    const std::string drive = VDSupportFileManager::vdFileManager().destinationDrive();
    return drive.empty() ? std::string() : platform::Paths::join(platform::Paths::volumesRoot(), drive);
  };
  navigationHooks.exists = mainctl_detail::pathExists;
  navigationHooks.alert = [this](const std::string& message) {
    if (options_.alert) {
      options_.alert(message);
      return;
    }
    widgets::AlertPaneWindowController::displayModalMessage(
        QStringLiteral("OK"), std::nullopt, std::nullopt, QString::fromStdString(message),
        QString::fromStdString(DKLocalizedString("ApplicationFullName")));
  };
  navigationHooks.isNewDBZtsUser = [] { return User::sharedUser().isNewDBZTSUser(); };
  navigation_ = std::make_unique<ScreenNavigation>(account_, searchScreens_, std::move(navigationHooks));
  DestinationDrive::Hooks driveHooks;
  driveHooks.volumesRoot = [] { return platform::Paths::volumesRoot(); };
  driveHooks.exists = mainctl_detail::pathExists;
  driveHooks.isWritable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; };
  driveHooks.setDestinationDrive = [](const std::string& path) {
    bool changed = false;
    VDSupportFileManager::vdFileManager().setDestinationDrive(std::filesystem::path(path).filename().string(),
                                                              &changed);
    return changed;
  };
  destination_ = std::make_unique<DestinationDrive>(
      state_, screens_, searchScreens_.search,
      DestinationDrive::Files{mainctl_detail::filePath(6), mainctl_detail::filePath(4),
                              mainctl_detail::filePath(109), mainctl_detail::filePath(110)},
      std::move(driveHooks));
  screens_.login->setDelegate(this);
  screens_.backup->setMainController(operations_.get());
  screens_.restore->setMainController(operations_.get());
  screens_.localBackup->setMainController(operations_.get());
  schedulerHost_ = std::make_unique<SchedulerScreenHost>(
      *this, [this](const std::string& message, const std::vector<std::string>& buttons) {
        return ask(message, buttons);
      });
  screens_.scheduler->setHost(schedulerHost_.get());
}

VDMainController::~VDMainController() {
  if (screens_.login) screens_.login->setDelegate(nullptr);
  // The window's pages call into the screens; it goes first.
  reactions_.reset();
  window_.reset();
}

void VDMainController::makeMissingScreens() {
  using mainctl_detail::made;
  made(screens_.backup, ownedScreens_);
  made(screens_.backupSet, ownedScreens_);
  made(screens_.localBackup, ownedScreens_);
  made(screens_.backupContainer, ownedScreens_);
  made(screens_.restore, ownedScreens_);
  made(screens_.scheduler, ownedScreens_);
  made(screens_.settings, ownedScreens_);
  made(screens_.exclude, ownedScreens_);
  made(screens_.network, ownedScreens_);
  made(screens_.advance, ownedScreens_);
  made(screens_.login, ownedScreens_);
}

MainControllerStartup::Files VDMainController::startupFilesFromResource() const {
  using mainctl_detail::resourcePath;
  MainControllerStartup::Files files;
  files.cluCommand = resourcePath("RunCLUCommand");
  files.lastLoginDetails = mainctl_detail::filePath(49);
  files.verifySelection = resourcePath("EnumerationVerifySelectionSettings");
  files.monitorPreferences = resourcePath("MonitorPreferenceFile");
  files.appDefaultSettings = resourcePath("AppDefaultSettings");
  files.batteryStatus = resourcePath("BatteryStatusDetails");
  files.notificationDetails = resourcePath("NotificationDetailsFilePath");
  files.notificationRootDetails = resourcePath("NotificationDetailsRootFilePath");
  return files;
}

PostLoginSetup::Files VDMainController::signInFilesFromResource() const {
  PostLoginSetup::Files files;
  files.lastLoginDetails = mainctl_detail::filePath(49);
  files.loginDetails = mainctl_detail::resourcePath("LoginDetailsFilePath");
  files.namesList = mainctl_detail::filePath(95);
  files.localUser = mainctl_detail::programUser();
  files.zuzStatus = mainctl_detail::filePath(100);
  files.webManagement = mainctl_detail::resourcePath("WebmanagementFilePath");
  files.webManagementPending = mainctl_detail::resourcePath("WebmanagementFilePathTemp");
  files.magicFile = mainctl_detail::resourcePath("MagicFile");
  files.defaultDBSize = mainctl_detail::resourcePath("DefaultDBSizeFile");
  files.installedTime = mainctl_detail::resourcePath("InstalledTimeFilePath");
  return files;
}

void VDMainController::awakeFromNib() {
  const std::string name = DKLocalizedString("ApplicationName");
  trace("----------------Start of awake from nib : " + name + " Start----------------------------");
  state_.isFirstLogin = true;
  state_.isNetworkDriveDataSeprated = false;
  velmor::DKUtility::setUserTypeWithDedupServerState(false);
  state_.isPvtKeyValidatedcalledOnce = false;
  state_.isJobInProgress = false;
  state_.mBackupOrRestoreOperationIsActive = false;
  state_.mIsDiskEjectedWhileBackupIsInprogress = false;

  const MainControllerStartup::Files files =
      options_.startupFiles ? *options_.startupFiles : startupFilesFromResource();
  MainControllerStartup::writeCLUCommandFile(files.cluCommand);
  const auto user = MainControllerStartup::lastSignedInUser(files.lastLoginDetails);
  if (user && !files.verifySelection.empty())
    MainControllerStartup::checkOverInstalationForVerifySelection(
        MainControllerStartup::withUser(files.verifySelection, *user), *user);
  MainControllerStartup::migrateSettings(files, user,
                                         [this](const std::string& key) { return preferenceValue(key); });
  MainControllerStartup::migrateNotificationDetails(files, user, options_.clock->systemNow());
  synchronizePreferences();

  if (options_.showWindow) buildWindow();
  state_.mIsReIndexInProgress = false;
  setEnableViews(false);
  screens_.backup->setTotalBackupSize("");
  screens_.backup->hideFileNameDisplayForEnum();
  screens_.backup->updateTimerDetails(std::nullopt);
  screens_.backup->displayGuide(false);
  if (window_) window_->mTabViewController()->displayBackupView();
  state_.shouldDisplayQuotaMessageOnce = true;
  state_.isEncyptionVerificationFailed = false;
  trace("----------------End of awake from nib : " + name + " End----------------------------");

  if (!QSettings().contains(QStringLiteral("AppleLanguages"))) {
    const QStringList system = QLocale::system().uiLanguages();
    changeSystemLanguage(system.isEmpty() ? std::string("en") : system.front().left(2).toStdString());
  }
  // Last, so a sign-in finds every screen and the window in place.
  screens_.login->autoLogin();
}

void VDMainController::buildWindow() {
  window_ = std::make_unique<VDMainWindow>(*this);
  reactions_ = std::make_unique<MainWindowReactions>(*window_->mTabViewController(), windowScreens_, [] {
    return VDSupportFileManager::vdFileManager().destinationDrive();
  });
  window_->setReactions(reactions_.get());
  window_->setShouldClose([this] { return windowShouldClose(); });
  std::array<QWidget*, VDTabViewController::kTabItemCount> pages{};
  backupPage_ = new BackupScreenPage(*screens_.backup);
  screens_.backup->setProgressView(&backupPage_->progressDisplay());
  pages[0] = backupPage_;
  const char* names[] = {"Backup", "Restore", "Scheduler", "Settings", "Search", "Trash", "Local Backup"};
  for (std::size_t i = 1; i < pages.size(); ++i)
    pages[i] = i == VDTabViewController::kSchedulerItem ? screens_.scheduler->view()
                                                        : new ScreenPlaceholderPage(names[i]);
  window_->showWithScreens(pages);
  postLogin_->setTabs(window_->mTabViewController());
}

void VDMainController::setEnableViews(bool enabled) {
  if (reactions_) reactions_->setEnableViews(enabled);
}

void VDMainController::loginSuccessfulWithDetails(const platform::PlistDict& userDetails,
                                                  const platform::PlistDict& accountDetails) {
  if (window_) window_->setWindowTitle(QString());
  postLogin_->loginSuccessfulWithDetails(userDetails, accountDetails);
  screens_.scheduler->onLoginSuccessForUser(account_.UserName);
  sessionEvents_->reloadPreferences();
  if (window_) window_->setWindowTitle(QString::fromStdString(DKLocalizedString("ApplicationName")));
}

void VDMainController::prepareScheduleScreen(bool showFirstLoginGuide) {
  SchedulerController& scheduler = *screens_.scheduler;
  scheduler.hideBackButton();
  scheduler.displaySchedulerGuide(showFirstLoginGuide);
  scheduler.lockSchedulerDetails();
}

void VDMainController::onDisconnect() {
  sessionEnd_->onDisconnect();
  setEnableViews(false);
  postLogin_->setPvtKeyValidatedcalledOnce();
}

bool VDMainController::sendData(const nlohmann::json& message, int tag) {
  if (!link_->isConnected() && connectionAwaited_) {
    waitingForConnection_.push_back(message);
    return true;
  }
  return link_->sendData(message, tag);
}

void VDMainController::onLinkConnected() {
  connectionAwaited_ = false;
  auto waiting = std::move(waitingForConnection_);
  waitingForConnection_.clear();
  for (const auto& message : waiting) link_->sendData(message, 0);
}

int VDMainController::ask(const std::string& message, const std::vector<std::string>& buttons) {
  if (options_.asker) return options_.asker(message, buttons);
  auto title = [&](std::size_t i) -> std::optional<QString> {
    if (i >= buttons.size()) return std::nullopt;
    return QString::fromStdString(buttons[i]);
  };
  return widgets::AlertPaneWindowController::displayModalMessage(
      title(0), title(1), title(2), QString::fromStdString(message),
      QString::fromStdString(DKLocalizedString("ApplicationFullName")));
}

void VDMainController::quitWithoutAsking() {
  quitting_ = true;
  QCoreApplication::quit();
}

bool VDMainController::windowShouldClose() {
  // The application's quit closes its windows too; a quit already decided asks nothing.
  if (quitting_) return true;
  if (settingsHaveUnsavedChanges() || scheduleHasUnsavedChanges()) {
    if (ask("Do you want to save the changes?", {"Yes", "No"}) == 1) {
      screens_.settings->savePreferences();
      screens_.scheduler->saveChanges();
    }
    dropSettingsChanges();
    dropScheduleChangeMark();
  }
  const auto jobs = sessionEnd_->jobsToAskAboutAtClose();
  const std::string subject = SessionEnd::closeQuestionSubject(jobs);
  if (!subject.empty()) {
    const int answer =
        ask(subject +
                " operation is in progress. Would you like to close the application and continue the "
                "job in background?",
            {"Yes", "No", "Cancel"});
    if (answer == -1) return false;
    if (answer == 0) {
      for (const auto& job : jobs) {
        if (job.type == 0 && job.startType != 1 && job.startType != 2) screens_.backup->stopProcess();
        if ((job.type == 2 || job.type == 3) && job.startType != 1) screens_.restore->stopProcess();
        if (job.type == 1 && job.startType != 1) screens_.localBackup->stopProcess();
      }
    }
  } else if (state_.mIsReIndexInProgress) {
    if (ask("This action will stop the re-indexing operation which is currently in progress. Would you like "
            "to "
            "proceed?",
            {"Yes", "No"}) != 1)
      return false;
  }
  if (windowScreens_.twoStepWindowVisible()) return false;
  if (state_.mIsReIndexInProgress) screens_.restore->stopReIndexing();
  // No sleep: the stop requests are flushed by the quit path before the process goes.
  quitting_ = true;
  if (options_.quit)
    options_.quit();
  else
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  return true;
}

void VDMainController::applicationWillTerminate() {
  if (account_.signedIn()) {
    sendData(ClientLinkMessage::make("StopSizeCalculation", {{"profileName", state_.LoggedInprofileName},
                                                             {"velmorUserName", account_.UserName},
                                                             {"userType", account_.isDedup ? 1 : 0}}),
             0);
  }
  if (state_.mIsReIndexInProgress && screens_.restore) screens_.restore->stopReIndexing();
  // The last requests would otherwise go with the process.
  link_->flush(kQuitFlushTimeout);
}

void VDMainController::changeSystemLanguage(const std::string& code) {
  QStringList list;
  for (const auto& language : MainControllerStartup::languageListFor(code))
    list << QString::fromStdString(language);
  QSettings settings;
  settings.setValue(QStringLiteral("AppleLanguages"), list);
  settings.sync();
}

void VDMainController::reloadRemoteDetailsClient() {
  const std::string folder = remoteDetailsFolder();
  if (folder.empty()) return;
  if (auto remote = platform::PropertyList::readDictionary(
          platform::Paths::join(folder, "DriveDefaultsSettings.Plist")))
    dispatch_->mergeRemotePreferences(*remote);
}

void VDMainController::displaySearchView(std::string_view text, std::string_view root) {
  navigation_->displaySearchView(std::string(text), std::string(root));
}

void VDMainController::displayTrashView(std::string_view text, std::string_view root) {
  navigation_->displayTrashView(std::string(text), std::string(root));
}

VDTabViewController* VDMainController::tabViewController() const {
  return window_ ? window_->mTabViewController() : nullptr;
}

void VDMainController::changeLanguage(const nlohmann::json& userInfo) {
  if (auto code = sessionEnd_->languageOfNotice(userInfo)) changeSystemLanguage(*code);
}

void VDMainController::launchMonitor() {
  if (!monitorRuns()) startMonitor();
}

void VDMainController::setMIsTrashTreeViewRestoreProgress(bool running) {
  if (window_) window_->mTabViewController()->setMIsTrashTreeViewRestoreProgress(running);
}

void VDMainController::setTrashSearchInProgress(bool running) {
  if (window_) window_->mTabViewController()->setTrashSearchInProgress(running);
}

void VDMainController::setSearchInProgress(bool running) {
  if (window_) window_->mTabViewController()->setSearchInProgress(running);
}

std::optional<platform::PlistValue> VDMainController::preferenceValue(const std::string& key) const {
  QSettings settings;
  const QString name = QString::fromStdString(key);
  if (!settings.contains(name)) return std::nullopt;
  return mainctl_detail::fromVariant(settings.value(name));
}

void VDMainController::setPreference(const std::string& key, const platform::PlistValue& value) {
  QSettings().setValue(QString::fromStdString(key), mainctl_detail::toVariant(value));
}

void VDMainController::synchronizePreferences() { QSettings().sync(); }

void VDMainController::trace(const std::string& line) {
  if (options_.link.trace) {
    options_.link.trace(line);
    return;
  }
  MainControllerActions::trace(line);
}

}  // namespace velmor::app
