/*
 * Builds the program's main controller and ties its parts together: the screens, the daemon link,
 * sign-in and session end, navigation, notices and the main window. The constructor makes the
 * parts in dependency order and gives them callbacks into this object; awakeFromNib() then resets
 * the state, migrates settings, shows the window and starts the automatic sign-in. Outgoing
 * messages pass through sendData(), which holds them while a requested connection is pending, and
 * incoming ones reach the dispatcher through the link. The parts share state_, account_ and
 * screens_, so a change made by one is seen by the callbacks of the others. The destructor takes
 * the parts down by hand, because several still call into others while they end.
 */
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

#include "app/shell/AccountScreens.h"
#include "app/prefs/PrefsScreens.h"
#include "app/shell/BackupScreenPage.h"
#include "app/shell/ArchiveCleanupShellHost.h"
#include "app/shell/BackupTabShellHost.h"
#include "app/shell/LocalBackupShellHost.h"
#include "app/shell/ShellSetTrees.h"
#include "app/shell/SignInBackupSets.h"
#include "app/shell/BackupSetTablesShell.h"
#include "app/shell/ShellSetWindows.h"
#include "app/shell/MachineDetailsReport.h"
#include "app/shell/MainControllerDatabases.h"
#include "app/shell/MainWindowPresses.h"
#include "app/shell/MountedVolumeSets.h"
#include "app/shell/RestoreTabScreen.h"
#include "app/shell/ResultsPages.h"
#include "app/shell/ScreenPlaceholderPage.h"
#include "app/shell/ShellNotices.h"
#include "app/shell/ToolTipDelayStyle.h"
#include "app/shell/VDMainWindow.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKLogger.h"
#include "common/apphelpers/DKUtilityProcesses.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/User.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace mainctl_detail {

// The error_code overload does not throw, so a path that cannot be examined, for instance for lack
// of permission, reads as absent.
bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Looks up the effective user id, not the real one, and gives an empty name when the user database
// has no entry for it.
std::string programUser() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return {};
}

// A file id's path, or "" when its key is not in the resource (the lookup gives the bare key back, which
// would name a file in whatever folder the program was started from).
std::string filePath(int fileId) {
  std::string path = VDSupportFileManager::vdFileManager().pathForApplicationFile(fileId);
  if (path.empty() || path.front() != '/') return {};
  return path;
}

// The local destination's files by the signed-in account.
DestinationDrive::Files destinationFiles() {
  return {filePath(6), filePath(4), filePath(109), filePath(110), filePath(24)};
}

// Settings store plain Qt values, so the property list types are narrowed here. Kinds not tested
// for are saved as their stringValue().
QVariant toVariant(const platform::PlistValue& value) {
  if (value.isBool()) return QVariant(value.boolValue());
  if (value.isInteger()) return QVariant(static_cast<qlonglong>(value.intValue()));
  if (value.isReal()) return QVariant(value.doubleValue());
  if (value.isArray()) {
    QStringList list;
    // A list is kept as strings whatever its items were: an array holding the integers 1 and 2
    // goes through stringValue() item by item and is read back by fromVariant() as an array of
    // strings.
    for (const auto& item : *value.asArray()) list << QString::fromStdString(item.stringValue());
    return list;
  }
  return QVariant(QString::fromStdString(value.stringValue()));
}

// The reverse of toVariant() for the kinds it writes, provided the settings backend keeps types. A
// backend that stores text hands a saved true back as the string "true", which then takes the
// default branch and becomes a string value.
platform::PlistValue fromVariant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return platform::PlistValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      // The four integer kinds share one signed 64-bit form, the one that intValue() feeds in
      // toVariant().
      return platform::PlistValue(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Double:
      return platform::PlistValue(value.toDouble());
    case QMetaType::QStringList: {
      platform::PlistArray list;
      for (const QString& item : value.toStringList()) list.emplace_back(item.toStdString());
      return platform::PlistValue(std::move(list));
    }
    // An invalid variant also lands here and becomes an empty string, which is why
    // preferenceValue() tests for the key first.
    default:
      return platform::PlistValue(value.toString().toStdString());
  }
}

// Fills an empty slot with a new T and records its ownership; a slot the caller has filled is
// returned untouched and stays the caller's to free. Calling it twice on one slot makes one
// object.
template <typename T>
T* made(T*& slot, std::vector<std::shared_ptr<void>>& owned) {
  if (!slot) {
    auto screen = std::make_shared<T>();
    slot = screen.get();
    // The shared_ptr<void> keeps the deleter of T, so screens with no common base class can share
    // one list and still be destroyed as their own type.
    owned.push_back(std::move(screen));
  }
  return slot;
}

}  // namespace mainctl_detail

// Makes the parts in the order they need one another. Many callbacks below use members that are
// made further down, such as notices_, databases_ or destination_; that holds as long as they are
// not run before the constructor has finished.
VDMainController::VDMainController(Options options) : options_(std::move(options)) {
  // Defaults are settled before anything else, since the profile name, clock and secrets are
  // handed on to the parts made below.
  if (options_.profileName.empty()) options_.profileName = mainctl_detail::programUser();
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.secrets) options_.secrets = std::make_shared<const LoginSecrets>();
  state_.LoggedInprofileName = options_.profileName;
  // screens_ is a working copy. options_.screens keeps what the caller passed, which is how later
  // steps tell a supplied screen from one made here.
  screens_ = options_.screens;
  // These two run before makeMissingScreens(), so a slot they fill is left alone there.
  makePrefsScreens();
  makeRestoreScreen();
  setTables_ = std::make_unique<BackupSetTablesShell>(
      *this,
      BackupSetTablesShell::Context{
          [this](const std::string& message, const std::vector<std::string>& buttons) { return ask(message, buttons); },
          [this]() -> QWidget* { return window_.get(); },
          [this] {
            // There is no tab controller until buildWindow() has run, and none at all when the
            // program runs without a window.
            if (VDTabViewController* tabs = tabViewController()) tabs->displayLocalBackupView();
          }},
      !screens_.backupSet, !screens_.backupContainer);
  // Taken over before makeMissingScreens(): made() would otherwise fill the empty slots with
  // separate objects, and the tables shown would not be the ones in screens_.
  if (setTables_->table()) screens_.backupSet = setTables_->table();
  if (setTables_->container()) screens_.backupContainer = setTables_->container();
  makeMissingScreens();
  // Screens for the trees to serve. A backup or local backup screen supplied by the caller is
  // passed as null; the backup set and exclude screens are passed whoever made them.
  AppScreens madeHere;
  madeHere.backup = options_.screens.backup ? nullptr : screens_.backup;
  madeHere.localBackup = options_.screens.localBackup ? nullptr : screens_.localBackup;
  madeHere.backupSet = screens_.backupSet;
  madeHere.exclude = screens_.exclude;
  setTrees_ = std::make_unique<ShellSetTrees>(
      madeHere, ShellSetTrees::Context{[this] { return account_.UserName; },
                                       [this] { return state_.LoggedInprofileName; },
                                       [this] { return account_.isDedup; },
                                       [this](const nlohmann::json& message) { sendData(message, 0); },
                                       [this](const std::string& message, const std::vector<std::string>& buttons) {
                                         return ask(message, buttons);
                                       },
                                       options_.notices ? options_.notices
                                                        : &platform::DistributedNotificationCenter::defaultCenter(),
                                       [this] {
                                         // The flag is raised when the separation reports that it
                                         // was done and is not lowered here; awakeFromNib() resets
                                         // it.
                                         if (SignInBackupSets::separateNetworkDriveData(screens_, account_.isDedup,
                                                                                        account_.UserName))
                                           state_.isNetworkDriveDataSeprated = true;
                                       }});
  // The backup screen cannot be null from here on, because makeMissingScreens() has filled the
  // slot.
  setTables_->setTree(screens_.backup->fileSystemController());

  // The order is operations, dispatcher, link: the dispatcher takes the operations by reference
  // and the link takes the dispatcher. sendData() dereferences link_, so nothing may send before
  // the link is made.
  operations_ = std::make_unique<CoreOperations>(
      *this, screens_, [this](const nlohmann::json& message, int tag) { return sendData(message, tag); },
      // This program runs in its user's session: the profile it started for is the one in front.
      CoreOperations::Options{[this] { return state_.LoggedInprofileName; }, {}});
  dispatch_ = std::make_unique<DaemonMessageDispatch>(*this, screens_, *operations_);
  DaemonLink::Options link = options_.link;
  // The profile name is copied once, while the account name is asked for through a callback, since
  // it changes with each sign-in.
  link.profileName = state_.LoggedInprofileName;
  link.accountUserName = [this] { return account_.UserName; };
  link.clock = options_.clock;
  link.connected = [this] { onLinkConnected(); };
  link_ = std::make_unique<DaemonLink>(std::move(link), *dispatch_);

  PostLoginSetup::Hooks hooks;
  hooks.connectToDaemon = [this] {
    // Set before connecting so that messages sent while the connection is being made are queued.
    // If the link connects within the call, onLinkConnected() clears the flag again; setting it
    // afterwards would leave it true on a live link.
    connectionAwaited_ = true;
    link_->connectToDaemon();
  };
  hooks.send = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
  hooks.consoleUser = [this] { return state_.LoggedInprofileName; };
  hooks.setEnableViews = [this](bool enabled) { setEnableViews(enabled); };
  hooks.trace = [this](const std::string& line) { trace(line); };
  hooks.filePath = [](int fileId) { return mainctl_detail::filePath(fileId); };
  hooks.alert = [this](const std::string& message) { alert(message); };
  // The first entry of the language list is the preferred one: with "de" followed by "en" the
  // answer is "de". An unset or empty list gives an empty string.
  hooks.preferredLanguage = [] {
    const QStringList languages = QSettings().value(QStringLiteral("AppleLanguages")).toStringList();
    return languages.isEmpty() ? std::string() : languages.front().toStdString();
  };
  hooks.postNotification = [this](const std::string& name) { notices_->post(name); };
  hooks.updateUserMachineDetails = [this] {
    MachineDetailsReport::Details details;
    details.userName = account_.UserName;
    details.password = account_.Password;
    details.deviceName = User::sharedUser().mMPCName();
    details.deviceId = velmor::DKUtility::machineID();
    details.systemVersion = velmor::DKUtility::MacOSVersionWithBugfix();
    details.programVersion = DKLocalizedString("CFBundleVersion");
    const std::string host = DKLocalizedString("AccountWebServiceHost");
    // A lookup that finds nothing returns the key itself, so a host equal to its own key means
    // none is configured and is passed on as an empty string.
    keyTasks_->updateUserMachineDetails(host == "AccountWebServiceHost" ? "" : host, details,
                                        mainctl_detail::filePath(94));
  };
  hooks.launchStunnel = [] {
    // Before any search's start of the tunnel, which the same queue runs after it.
    app::DKUtility::stunnelQueue()->async([] {
      // The user and the proxy settings are read when the queue reaches this work, not when the
      // hook is called, so a proxy change made in between is picked up.
      app::DKUtility::prepareStunnel(User::sharedUser(),
                                     ProxySettings::load(ProxySettings::defaultFilePath()));
    });
  };
  hooks.resetDedupTrash = [this] {
    if (searchScreens_.dedupTrash) searchScreens_.dedupTrash->resetUIComponents();
  };
  hooks.prepareScreens = [this](bool otherAccount) {
    auto enablePreferences = [this] { notices_->post("EnablePreferencesNotification"); };
    // The account's kind is read when the quota display starts, not when the screens are prepared.
    auto startQuota = [this] {
      if (options_.quotaDisplay) options_.quotaDisplay->startQuotaDisplay(account_.isZTS);
    };
    // A change of account needs the account kind to re-target existing screens; otherwise the
    // screens are set up from the start. Both paths get the same quota and preferences callbacks.
    if (otherAccount)
      AccountScreens::changeUserObject(screens_, searchScreens_, account_.isDedup, startQuota,
                                       enablePreferences);
    else
      AccountScreens::initialiseAllObjects(screens_, searchScreens_, startQuota, enablePreferences);
  };
  // The computer's folder name on the server; the machine name itself when it gives none.
  auto machineFolder = [] {
    std::string folder = app::DKUtility::machineName();
    return folder.empty() ? velmor::DKUtility::machineName() : folder;
  };
  hooks.machineName = machineFolder;
  hooks.chooseDestinationDrive = [this, machineFolder] {
    const std::string folder = machineFolder();
    // The destination's files are the account's: named now that it is known.
    destination_->setFiles(mainctl_detail::destinationFiles());
    // The local database is opened here just when the choice reports success; later changes of
    // drive reach openLocalDatabase() through the destination's own hook.
    if (destination_->chooseDestinationAtSignIn(account_.UserName, folder)) openLocalDatabase();
  };
  hooks.makeDatabaseManagers = [this] { databases_->signedIn(); };
  // Must come before the hooks are moved into PostLoginSetup below; anything added to them after
  // the move would not reach the set-up.
  wireSignInKeys(hooks);
  postLogin_ = std::make_unique<PostLoginSetup>(
      state_, account_, *screens_.login, screens_, std::move(hooks),
      options_.signInFiles ? *options_.signInFiles : signInFilesFromResource(), options_.clock,
      options_.secrets);
  makeQuota();
  makeLogs();
  makeDatabases();
  // Handed over after construction, so that the display read from options_ is the one in place
  // once makeQuota() has run.
  postLogin_->setQuotaDisplay(options_.quotaDisplay);
  SessionEnd::Hooks endHooks;
  endHooks.send = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
  endHooks.consoleUser = [this] { return state_.LoggedInprofileName; };
  endHooks.mpcName = [] { return User::sharedUser().mMPCName(); };
  SessionEnd::Files endFiles;
  // Files given in the options replace the whole set; the two are not merged entry by entry.
  if (options_.sessionFiles) {
    endFiles = *options_.sessionFiles;
  } else {
    endFiles.currentJobs = DKLocalizedPath("CurrentJobs");
    endFiles.disconnectMarker = DKLocalizedPath("DisconnectFilePath");
  }
  sessionEnd_ =
      std::make_unique<SessionEnd>(state_, account_, screens_, std::move(endHooks), std::move(endFiles));
  SessionEvents::Hooks eventHooks;
  eventHooks.send = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
  eventHooks.consoleUser = [this] { return state_.LoggedInprofileName; };
  eventHooks.reloadRemoteDetailsClient = [this] { reloadRemoteDetailsClient(); };
  eventHooks.currentConsoleUser = [this] {
    // With a workspace that reports no console user the answer is an empty name, which differs
    // from having no workspace at all: then the profile the program started for is assumed.
    return workspace_ ? workspace_->consoleUserName().value_or("") : state_.LoggedInprofileName;
  };
  eventHooks.monitorRuns = [this] { return monitorRuns(); };
  eventHooks.openMonitor = [this] { return openMonitor(); };
  eventHooks.startMonitorByName = [this] { return startMonitorByName(); };
  sessionEvents_ =
      std::make_unique<SessionEvents>(state_, account_, screens_, std::move(eventHooks), options_.clock);
  // The search and trash screens are settled before navigation_ and destination_ are made, because
  // both are handed them. As with the other screens, the caller's own come first, and made() fills
  // what is still empty.
  searchScreens_ = options_.searchScreens;
  makeResultsPages();
  searchScreens_.search = mainctl_detail::made(searchScreens_.search, ownedScreens_);
  searchScreens_.trash = mainctl_detail::made(searchScreens_.trash, ownedScreens_);
  searchScreens_.dedupTrash = mainctl_detail::made(searchScreens_.dedupTrash, ownedScreens_);
  // Search and restore work on the same restore screen as the tabs, whatever the caller put in
  // this slot.
  searchScreens_.restore = screens_.restore;
  ScreenNavigation::Hooks navigationHooks;
  navigationHooks.placeholder = [this] {
    return window_ ? window_->mTabViewController()->mLocalizablePlaceHolder() : std::string();
  };
  navigationHooks.destinationVolume = destinationVolumeFolder;
  navigationHooks.exists = mainctl_detail::pathExists;
  navigationHooks.alert = [this](const std::string& message) { alert(message); };
  navigationHooks.isNewDBZtsUser = [] { return User::sharedUser().isNewDBZTSUser(); };
  navigationHooks.showTrashPage = [this](bool tree) {
    // The tree trash belongs to the results pages unless the caller supplied its own; in that case
    // the pages have nothing of it to bring forward and the request is dropped.
    if (results_ && searchScreens_.dedupTrash == results_->treeTrash()) results_->showTrashPage(tree);
  };
  navigation_ = std::make_unique<ScreenNavigation>(account_, searchScreens_, std::move(navigationHooks));
  DestinationDrive::Hooks driveHooks;
  driveHooks.volumesRoot = [] { return platform::Paths::volumesRoot(); };
  driveHooks.exists = mainctl_detail::pathExists;
  // Asks the system rather than reading permission bits, so a volume mounted read-only counts as
  // not writable even if its folder permissions allow writing.
  driveHooks.isWritable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; };
  driveHooks.openLocalDatabase = [this](const std::string&) { openLocalDatabase(); };
  driveHooks.setDestinationDrive = [](const std::string& path) {
    bool changed = false;
    // Just the last path component is stored: "/media/usb" is kept as "usb".
    // destinationVolumeFolder() joins it to the volumes root again, so a path below a volume's top
    // folder would not survive the round trip.
    VDSupportFileManager::vdFileManager().setDestinationDrive(std::filesystem::path(path).filename().string(),
                                                              &changed);
    return changed;
  };
  destination_ = std::make_unique<DestinationDrive>(
      state_, screens_, searchScreens_.search,
      mainctl_detail::destinationFiles(),
      std::move(driveHooks));
  // Its handlers use sessionEvents_ and sessionEnd_, both made above. The sources are not followed
  // until awakeFromNib() starts the workspace.
  makeWorkspaceEvents();
  ShellNotices::Handlers noticeHandlers;
  noticeHandlers.logPeriod = [this](const std::string& period) { updatePopUpMenu(period); };
  noticeHandlers.changeLanguage = [this](const nlohmann::json& userInfo) { changeLanguage(userInfo); };
  noticeHandlers.destinationDriveSelected = [this](const std::optional<std::string>& unmounted, bool wifi) {
    // A change can be handled by the destination alone; the databases are told when it reports
    // that the device is a different one.
    if (destination_->destinationDriveDidChange(unmounted, wifi) == DestinationDrive::Change::DeviceChanged)
      databases_->destinationDeviceChanged(wifi);
  };
  // Making the notices does not finish their set-up: awakeFromNib() has them observe other
  // programs and, once the window is built, the destination.
  notices_ = std::make_unique<ShellNotices>(
      options_.notices ? *options_.notices : platform::DistributedNotificationCenter::defaultCenter(),
      options_.localNotices ? *options_.localNotices : platform::NotificationCenter::defaultCenter(),
      std::move(noticeHandlers));
  screens_.login->setDelegate(this);
  // The three screens share one operations object as their controller, so work started from any of
  // them goes through the same CoreOperations.
  screens_.backup->setMainController(operations_.get());
  screens_.restore->setMainController(operations_.get());
  screens_.localBackup->setMainController(operations_.get());
  schedulerHost_ = std::make_unique<SchedulerScreenHost>(
      *this, [this](const std::string& message, const std::vector<std::string>& buttons) {
        return ask(message, buttons);
      });
  screens_.scheduler->setHost(schedulerHost_.get());
}

// Takes the parts down explicitly, since the order matters and differs from what member order
// alone would give. Pointers to this object or its hosts held by screens are cleared, because a
// screen supplied by the caller can outlive the controller.
VDMainController::~VDMainController() {
  // The cleanup's list work reads the listing database: it ends (the host waits for its queue) before the
  // managers go.
  if (cleanupHost_) {
    cleanupHost_.reset();
    screens_.backup->setArchiveCleanupHost(nullptr);
  }
  // The managers' last answers use the link and the quota.
  databases_.reset();
  quota_.reset();
  logs_.reset();
  keyTasks_.reset();
  workspace_.reset();
  notices_.reset();
  if (screens_.login) screens_.login->setDelegate(nullptr);
  // The window's pages call into the screens; it goes first.
  if (window_) window_->setDelegate(nullptr);
  presses_.reset();
  reactions_.reset();
  if (restoreScreen_) {
    // Dropped while the window still exists, so the screen lets go of its tab before the window
    // takes its pages down.
    restoreScreen_->dropTab();
    // The screen outlives the results pages: it reaches them no more.
    restoreScreen_->setResultsRestoreEnded({});
    restoreScreen_->setResultsProgress({});
  }
  setWindows_.reset();
  window_.reset();
  // The tab's parts call their host until they go.
  if (backupHost_) screens_.backup->setTabHost(nullptr);
  if (localHost_) screens_.localBackup->setTabHost(nullptr);
}

std::string VDMainController::applicationFilePath(int fileId) { return mainctl_detail::filePath(fileId); }

// Gives the mount folder of the chosen drive, for example "/media/usb" for the drive "usb" under
// the root "/media". With no drive chosen it gives an empty string instead of the root, which
// would pass an existence test.
std::string VDMainController::destinationVolumeFolder() {
  const std::string drive = VDSupportFileManager::vdFileManager().destinationDrive();
  return drive.empty() ? std::string() : platform::Paths::join(platform::Paths::volumesRoot(), drive);
}

void VDMainController::updatePopUpMenu(const std::string& notice) {
  if (options_.logViewer) options_.logViewer->sortLogs(notice);
}

// Makes the key tasks and adds the four hooks that run them. The sign-in details are reached
// through postLogin_, which does not exist yet, so they are fetched by a callback at the time of
// use.
void VDMainController::wireSignInKeys(PostLoginSetup::Hooks& hooks) {
  keyTasks_ = std::make_unique<SignInKeyTasks>(
      SignInKeyTasks::Context{
          account_, [this]() -> const platform::PlistDict& { return postLogin_->userDetails(); },
          [this](const std::string& line) { trace(line); }, [this] { resetTrashviewBasedOnAccountType(); }},
      options_.utility ? *options_.utility : SignInKeyTasks::utilityFromResource(), options_.secrets,
      mainctl_detail::programUser());
  hooks.encodeSecrets = [this] { keyTasks_->encodeSecrets(); };
  hooks.setEncryptionDetails = [this] { keyTasks_->setEncryptionDetails(); };
  hooks.createCheckSums = [this] {
    const std::string key = mainctl_detail::filePath(105);
    // The file name is appended without a separator, so "/a/b/" gives "/a/b/ENCL.chk". An
    // unresolved path stays empty; appending to it would name a file in the current folder.
    keyTasks_->createCheckSums({key.empty() ? key : key + "ENCL.chk", mainctl_detail::filePath(55)});
  };
  hooks.fetchServerDBType = [this] { keyTasks_->fetchServerDBType(); };
}

// Clears the re-index flag and records the database kind; no page is rebuilt.
void VDMainController::resetTrashviewBasedOnAccountType() {
  // The search and trash requests ask the account's kind when they are made (ScreenNavigation); the tab
  // list's pages stay.
  state_.mIsReIndexInProgress = false;
  trace(std::string("trash screen for the ") + (User::sharedUser().isNewDBZTSUser() ? "new" : "old") +
        " server database");
}

// Fills in the system's own source for each one the options leave empty, working on a copy so that
// options_ stays as given.
void VDMainController::makeWorkspaceEvents() {
  WorkspaceEvents::Sources sources = options_.workspace;
  if (!sources.console) sources.console = platform::ConsoleUser::system();
  if (!sources.volumes) sources.volumes = std::make_shared<platform::VolumeMonitor>();
  if (!sources.power) {
    // The power-off only: this program arms no wakes before a sleep. Its stops run on the main loop while
    // logind waits for them.
    auto power = std::make_shared<platform::LogindPowerMonitor>(std::string(),
                                                                platform::LogindPowerMonitor::kShutdown);
    // The poster is set before start(), so the first signal already finds its way to the main
    // queue, where the session end handler may touch the screens.
    power->setObserverPoster(
        [](std::function<void()> work) { platform::DispatchQueue::main()->async(work); });
    power->start();
    sources.power = std::move(power);
  }
  WorkspaceEvents::Handlers handlers;
  handlers.sessionDidBecomeActive = [this] { sessionEvents_->profileSwitchHandle(); };
  handlers.sessionDidResignActive = [this] { sessionEvents_->loginWindow(); };
  handlers.willPowerOff = [this] { sessionEnd_->profileLogut(); };
  handlers.volumeDidMount = [this](const std::string& mountPoint) { VolumeDidMount(mountPoint); };
  handlers.volumeDidUnmount = [this](const std::string& mountPoint) { volumesChanged(mountPoint); };
  workspace_ = std::make_unique<WorkspaceEvents>(state_.LoggedInprofileName, std::move(sources),
                                                 std::move(handlers), options_.clock);
}

// Opens the local listing database for the signed-in account, or does nothing when its folder is
// not in the resource.
void VDMainController::openLocalDatabase() {
  // A restore screen browsing a local disk reads it itself: it is refreshed instead.
  if (screens_.restore->mIsLocalDiskRestore()) {
    screens_.restore->refresh("authList");
    return;
  }
  if (const std::string folder = mainctl_detail::filePath(71); !folder.empty())
    screens_.localBackup->initializeDatabaseAtPath(folder, account_.UserName, true);
}

void VDMainController::VolumeDidMount(const std::string& mountPoint) {
  // The mount observer is registered by the sign-in's set-up.
  if (!account_.signedIn()) return;
  trace("Volume mounted (Notification for backup set size calculation) = " + mountPoint + "\n");
  using mainctl_detail::filePath;
  // Accounts with deduplication use file id 20 and the others 19; the remaining files are the same
  // for both. This runs before the tree is told of the volume.
  MountedVolumeSets::CheckForBackupSetInVolume(
      mountPoint,
      MountedVolumeSets::Files{filePath(account_.isDedup ? 20 : 19), filePath(21), filePath(84),
                               filePath(85)},
      account_.UserName, [this](const std::string& line) { trace(line); });
  volumesChanged(mountPoint);
}

// Called directly for an unmount and as the last step of a mount. Without a signed-in account or a
// tree there is nothing to update.
void VDMainController::volumesChanged(const std::string& mountPoint) {
  FileSystemController* tree = screens_.backup ? screens_.backup->fileSystemController() : nullptr;
  if (account_.signedIn() && tree) tree->volumesChanged(mountPoint);
}

// Fills the slots that are still null, each by reference, so screens_ itself is changed. The
// constructor relies on this when it later uses the screens without testing them.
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
  MainControllerStartup::Files files;
  files.cluCommand = DKLocalizedPath("RunCLUCommand");
  // Id 49 also names the last sign-in details in signInFilesFromResource() and rememberMe(). The
  // three have to stay the same, or a remembered user would be written to one file and looked for
  // in another.
  files.lastLoginDetails = mainctl_detail::filePath(49);
  files.verifySelection = DKLocalizedPath("EnumerationVerifySelectionSettings");
  files.monitorPreferences = DKLocalizedPath("MonitorPreferenceFile");
  files.appDefaultSettings = DKLocalizedPath("AppDefaultSettings");
  files.batteryStatus = DKLocalizedPath("BatteryStatusDetails");
  files.notificationDetails = DKLocalizedPath("NotificationDetailsFilePath");
  files.notificationRootDetails = DKLocalizedPath("NotificationDetailsRootFilePath");
  return files;
}

// The default set for PostLoginSetup, used when the options bring none. Paths found by id are
// empty when the resource lacks them.
PostLoginSetup::Files VDMainController::signInFilesFromResource() const {
  PostLoginSetup::Files files;
  files.lastLoginDetails = mainctl_detail::filePath(49);
  files.loginDetails = DKLocalizedPath("LoginDetailsFilePath");
  files.namesList = mainctl_detail::filePath(95);
  // This entry is a user name, not a path, unlike its neighbours.
  files.localUser = mainctl_detail::programUser();
  files.webManagement = DKLocalizedPath("WebmanagementFilePath");
  files.webManagementPending = DKLocalizedPath("WebmanagementFilePathTemp");
  files.magicFile = DKLocalizedPath("MagicFile");
  files.defaultDBSize = DKLocalizedPath("DefaultDBSizeFile");
  files.installedTime = DKLocalizedPath("InstalledTimeFilePath");
  files.disconnectMarker = DKLocalizedPath("DisconnectFilePath");
  files.updateMachineDetails = DKLocalizedPath("UpdateUserMachineDetails");
  return files;
}

// Brings the constructed controller to life, to be called once after construction. Settings are
// migrated before the screens are shown, and the views stay disabled until a sign-in enables them.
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

  // The session's switches and the power-off are followed from here on.
  workspace_->start();
  // The installation's client certificate, which the sign-in's and the account's requests present when
  // a server asks for one.
  if (User& user = User::sharedUser(); !user.saveCertificateIdentityData())
    trace("The client certificate is not used: " + user.certificateError());
  const MainControllerStartup::Files files =
      options_.startupFiles ? *options_.startupFiles : startupFilesFromResource();
  MainControllerStartup::writeCLUCommandFile(files.cluCommand);
  // Empty when no earlier sign-in is on record; the migrations below take that as it is, while the
  // verify selection check is skipped.
  const auto user = MainControllerStartup::lastSignedInUser(files.lastLoginDetails);
  if (user && !files.verifySelection.empty())
    MainControllerStartup::checkOverInstalationForVerifySelection(
        MainControllerStartup::withUser(files.verifySelection, *user), *user);
  // Old preferences are read through preferenceValue(), so a key never stored arrives as "no
  // value" instead of an empty one.
  MainControllerStartup::migrateSettings(files, user,
                                         [this](const std::string& key) { return preferenceValue(key); });
  MainControllerStartup::migrateNotificationDetails(files, user, options_.clock->systemNow());
  notices_->observeOtherPrograms();
  // Written at every start, so a delay the user has stored is replaced by 50 here; a value set
  // while the program runs lasts until the next start.
  QSettings().setValue(QLatin1String(ToolTipDelayStyle::kSettingsKey),
                       ToolTipDelayStyle::kInitialToolTipDelay);
  synchronizePreferences();

  // Without a window there are no reactions_ either, so setEnableViews() below does nothing and
  // the remaining window calls are guarded.
  if (options_.showWindow) buildWindow();
  state_.mIsReIndexInProgress = false;
  setEnableViews(false);
  screens_.backup->setTotalBackupSize("");
  screens_.backup->hideFileNameDisplayForEnum();
  screens_.backup->updateTimerDetails(std::nullopt);
  screens_.backup->displayGuide(false);
  // The tab is chosen after the backup screen has been blanked, so no figures from before are
  // seen.
  if (window_) window_->mTabViewController()->displayBackupView();
  state_.shouldDisplayQuotaMessageOnce = true;
  notices_->observeDestination();
  if (window_) window_->changeApplicationAboutMenu();
  state_.isEncyptionVerificationFailed = false;
  trace("----------------End of awake from nib : " + name + " End----------------------------");

  // On a first run the language is taken from the system. An entry such as "de-DE" is cut to "de",
  // and an empty list gives "en". Once a list is stored, this step is skipped.
  if (!QSettings().contains(QStringLiteral("AppleLanguages"))) {
    const QStringList system = QLocale::system().uiLanguages();
    changeSystemLanguage(system.isEmpty() ? std::string("en") : system.front().left(2).toStdString());
  }
  // Last, so a sign-in finds every screen and the window in place.
  screens_.login->autoLogin();
}

// Builds the window and one page per tab, then shows it. The pages array is indexed by the tab
// constants; pages start as placeholders and are replaced where a real screen exists.
void VDMainController::buildWindow() {
  window_ = std::make_unique<VDMainWindow>(*this);
  reactions_ = std::make_unique<MainWindowReactions>(*window_->mTabViewController(), setTables_->windowScreens(), [] {
    return VDSupportFileManager::vdFileManager().destinationDrive();
  });
  window_->setReactions(reactions_.get());
  presses_ = std::make_unique<MainWindowPresses>(*window_->mTabViewController(), screens_.login);
  window_->setDelegate(presses_.get());
  window_->setShouldClose([this] { return windowShouldClose(); });
  std::array<QWidget*, VDTabViewController::kTabItemCount> pages{};
  // Has to run first, because the next line wraps backupPage_ in the page for the first tab.
  makeBackupPage();
  pages[0] = setTables_->makePage(backupPage_);
  // Indexed by tab position, so it needs an entry for each tab up to kTabItemCount, in the same
  // order as the tab constants.
  const char* names[] = {"Backup", "Restore", "Scheduler", "Settings", "Search", "Trash", "Local Backup"};
  // Starts at 1 because the first page is already set.
  for (std::size_t i = 1; i < pages.size(); ++i)
    pages[i] = i == VDTabViewController::kSchedulerItem ? screens_.scheduler->view()
                                                        : new ScreenPlaceholderPage(names[i]);
  // The placeholder has no parent yet, so nothing else would free it once its slot is overwritten.
  // The same holds for the replacements below.
  delete pages[VDTabViewController::kLocalBackupItem];
  pages[VDTabViewController::kLocalBackupItem] = makeLocalBackupPage();
  if (prefs_) {
    delete pages[VDTabViewController::kSettingsItem];
    pages[VDTabViewController::kSettingsItem] = prefs_->settingsPage();
  }
  if (restoreScreen_) {
    delete pages[VDTabViewController::kRestoreItem];
    pages[VDTabViewController::kRestoreItem] = restoreScreen_->makePage();
  }
  // The results pages are shown when the search screen in use is their own. If the caller supplied
  // another one, the placeholder stays.
  if (results_ && searchScreens_.search == results_->search()) {
    delete pages[VDTabViewController::kSearchItem];
    pages[VDTabViewController::kSearchItem] = results_->search();
  }
  if (results_ && searchScreens_.trash == results_->trash()) {
    delete pages[VDTabViewController::kTrashItem];
    // Unlike the search screen, which is its own page, the trash is shown through a separate page;
    // compare with trash() but insert trashPage().
    pages[VDTabViewController::kTrashItem] = results_->trashPage();
  }
  window_->showWithScreens(pages);
  // The sign-in parts learn of the tabs after the window is filled, and before awakeFromNib()
  // calls autoLogin().
  postLogin_->setTabs(window_->mTabViewController());
  screens_.login->setMainWindow(window_.get(), window_->mTabViewController()->loginButton());
}

void VDMainController::prepareRestoreProgressTab() {
  if (screens_.restore) screens_.restore->isOnlineRestoreTab(screens_.restore->onlineRestoreTabMeant());
}

void VDMainController::showRestoreRefreshGuide() {
  if (screens_.restore) screens_.restore->displayRefreshGuide(true);
}

void VDMainController::refreshRestoreScreen() {
  if (screens_.restore) screens_.restore->refresh("");
}

// Leaves the refresh to the window's reactions, so without a window the request is dropped.
void VDMainController::refreshRestoreOnNextVisit() {
  if (reactions_) reactions_->refreshRestoreOnlineView();
}

// Records the mode even when there is no container to switch. The container is taken from
// setTables_, so a container supplied by the caller may not be the one addressed here.
void VDMainController::chooseLocalBackupMode() {
  localBackupMode_ = true;
  if (DedupBackupContainer* container = setTables_->container()) container->isOnlineTab(false);
}

void VDMainController::frontBackupMode(bool local) {
  if (local) {
    chooseLocalBackupMode();
    return;
  }
  // The Backup tab comes to the front with the container on Online.
  localBackupMode_ = false;
  // The container is put on its online tab before the backup type is set to 0. The local path
  // above leaves the type as it was.
  if (DedupBackupContainer* container = setTables_->container()) {
    container->isOnlineTab(true);
    container->changeBackupType(0);
  }
}

bool VDMainController::checkDedupStatusFromPlist() const { return app::DKUtility::checkDedupStatusFromPlist(); }

// Both conditions must hold. The navigation hook of the same name asks the user object alone, so
// the two can differ for an account without isZTS.
bool VDMainController::isNewDBZtsUser() const { return account_.isZTS && User::sharedUser().isNewDBZTSUser(); }

bool VDMainController::settingsHaveUnsavedChanges() const { return screens_.settings->isDirtyWindow(); }

void VDMainController::saveSettings() { screens_.settings->savePreferences(); }

// Reloads the exclude set and the network preferences over the edits. The dirty flag is cleared
// last, so a mark left by the reloading does not make the window look unsaved.
void VDMainController::dropSettingsChanges() {
  screens_.exclude->setIsExcludeSettingChanged(false);
  screens_.exclude->loadExcludeSet();
  screens_.network->loadPrefrences();
  screens_.settings->setIsDirtyWindow(false);
}

void VDMainController::removeContinuousProtectionHelp() { screens_.settings->removeCdpHelpPanel(); }

void VDMainController::loadSettings() { screens_.settings->loadPrefrences(true); }

// The message is shown first and the default pane is modal, so the views are disabled and the key
// entry appears after the user has answered it.
void VDMainController::ShowAlertForEncryptionVerification() {
  trace("Incorrect Encryption Message Received\n");
  alert(DKLocalizedString("Unable to continue the operation as the private encryption key verification has failed."));
  setEnableViews(false);
  if (screens_.login) screens_.login->setEncryptionAcceptanceView();
  // The next sign-in's set-up stores the key entered.
  state_.isEncyptionVerificationFailed = true;
}

void VDMainController::setEnableViews(bool enabled) {
  if (reactions_) reactions_->setEnableViews(enabled);
}

// Runs the sign-in's set-up between blanking the window title and setting the application name.
// The scheduler is told afterwards, because it takes the account name that the set-up works on.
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

// Puts the window back to its signed-out look: backup tab in front, views disabled, and the
// restore screen out of its version view and re-indexing.
void VDMainController::resetWindowsAfterSessionEnd() {
  notices_->post("DisablePreferencesNotification");
  if (window_) window_->mTabViewController()->displayBackupView();
  setEnableViews(false);
  screens_.restore->removeVersionView();
  screens_.restore->stopReIndexing();
  // The next sign-in starts from the computer as it is, not from a snapshot of it.
  screens_.restore->backButtonAction(false);
}

// Ends the session in full. The session end runs first, while the databases are still signed in;
// they are signed out before the views are disabled.
void VDMainController::onDisconnect() {
  sessionEnd_->onDisconnect();
  if (options_.quotaDisplay) options_.quotaDisplay->stopQuotaDisplay();
  databases_->signedOut();
  setEnableViews(false);
  postLogin_->setPvtKeyValidatedcalledOnce();
}

// Does less than onDisconnect(): the databases are not signed out and the views are not disabled
// in this method.
void VDMainController::blockProfileFromWeb() {
  sessionEnd_->blockProfileFromWeb();
  if (options_.quotaDisplay) options_.quotaDisplay->stopQuotaDisplay();
}

// Sends at once, or queues while a requested connection is still pending. True for a queued
// message means that it was accepted, not that it was delivered. With no connection requested, the
// link itself decides the result.
bool VDMainController::sendData(const nlohmann::json& message, int tag) {
  if (!link_->isConnected() && connectionAwaited_) {
    // The tag is not stored; a queued message goes out later with tag 0.
    waitingForConnection_.push_back(message);
    return true;
  }
  return link_->sendData(message, tag);
}

// Sends the waiting messages in the order they were queued. The flag is cleared and the list moved
// away first, so a message sent during the loop cannot be added to the list being walked.
void VDMainController::onLinkConnected() {
  connectionAwaited_ = false;
  auto waiting = std::move(waitingForConnection_);
  waitingForConnection_.clear();
  // Goes straight to the link and ignores the result, so a message that fails here is not queued
  // again.
  for (const auto& message : waiting) link_->sendData(message, 0);
}

// A handler in the options replaces the pane entirely, which lets the controller run without
// showing a dialog.
void VDMainController::alert(const std::string& message) {
  if (options_.alert) {
    options_.alert(message);
    return;
  }
  widgets::AlertPaneWindowController::displayModalMessage(
      QStringLiteral("OK"), std::nullopt, std::nullopt, QString::fromStdString(message),
      QString::fromStdString(DKLocalizedString("ApplicationFullName")));
}

// Returns what the asker or the pane answers, without translating it, so a replacement asker must
// number its answers as the pane does.
int VDMainController::ask(const std::string& message, const std::vector<std::string>& buttons) {
  if (options_.asker) return options_.asker(message, buttons);
  // The pane takes three titles. With the buttons "Yes" and "No", the third is absent; a fourth
  // button would not be shown.
  auto title = [&](std::size_t i) -> std::optional<QString> {
    if (i >= buttons.size()) return std::nullopt;
    return QString::fromStdString(buttons[i]);
  };
  return widgets::AlertPaneWindowController::displayModalMessage(
      title(0), title(1), title(2), QString::fromStdString(message),
      QString::fromStdString(DKLocalizedString("ApplicationFullName")));
}

void VDMainController::quitWithoutAsking() {
  // Set before quit(), because a running GUI application first asks its windows to close, and that
  // calls windowShouldClose().
  quitting_ = true;
  QCoreApplication::quit();
}

// The folders are created before the choice is saved. Failures are ignored on purpose of the
// error_code, and a folder that already exists is not an error.
void VDMainController::rememberMe(bool remember) {
  for (const int folder : {54, 55}) {
    std::error_code ec;
    if (const std::string path = mainctl_detail::filePath(folder); !path.empty())
      std::filesystem::create_directories(path, ec);
  }
  SessionEnd::rememberMe(remember, mainctl_detail::filePath(49));
}

// Merges the remote settings into the current ones. With no folder or no readable file, the
// preferences in use stay as they are.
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

// Null before buildWindow() and in a run without a window, so callers have to test it.
VDTabViewController* VDMainController::tabViewController() const {
  return window_ ? window_->mTabViewController() : nullptr;
}

void VDMainController::launchMonitor(std::function<void()> then) {
  sessionEvents_->launchMonitor(std::move(then));
}

// This and the two setters below pass the state to the tabs and keep no copy, so a call made
// before the window exists is lost.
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
  // Separates a key that is absent from one stored as empty; converting the missing value would
  // give an empty string for both.
  if (!settings.contains(name)) return std::nullopt;
  return mainctl_detail::fromVariant(settings.value(name));
}

// Stores through toVariant(), so a list comes back as strings. The value may stay in memory until
// synchronizePreferences() or Qt's own later write.
void VDMainController::setPreference(const std::string& key, const platform::PlistValue& value) {
  QSettings().setValue(QString::fromStdString(key), mainctl_detail::toVariant(value));
}

// A temporary object is enough, because QSettings objects for the same store in one process share
// their data. The call also reads in changes made by other processes.
void VDMainController::synchronizePreferences() { QSettings().sync(); }

// A trace handler in the link options takes the lines instead of the default one, so the
// controller and the link can write to the same place.
void VDMainController::trace(const std::string& line) {
  if (options_.link.trace) {
    options_.link.trace(line);
    return;
  }
  MainControllerActions::trace(line);
}

}  // namespace velmor::app
