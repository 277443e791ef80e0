// The application's one controller: it owns the screens, the main window, the daemon link with its
// dispatch and core-operation router, and the session state they share. Its work is split by concern:
// the start-up's files (MainControllerStartup), the sign-in's set-up (PostLoginSetup), the account record
// (AccountRecord); what remains here is the wiring, the answers the link and the tab list ask of it, the
// screen accessors and the end of the process. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/link/AppScreens.h"
#include "app/link/CoreOperations.h"
#include "app/link/DaemonLink.h"
#include "app/link/DaemonMessageDispatch.h"
#include "app/link/MainControllerActions.h"
#include "app/login/LoginViewControllerDelegate.h"
#include "app/shell/AccountRecord.h"
#include "app/shell/DestinationDrive.h"
#include "app/shell/LogViewerPeriods.h"
#include "app/shell/MainControllerStartup.h"
#include "app/quota/QuotaRequests.h"
#include "app/shell/MainWindowReactions.h"
#include "app/shell/MainWindowScreens.h"
#include "app/shell/PostLoginSetup.h"
#include "app/shell/SchedulerScreenHost.h"
#include "app/shell/ScreenNavigation.h"
#include "app/shell/SessionEnd.h"
#include "app/shell/SessionEvents.h"
#include "app/shell/ShellDesktopServices.h"
#include "app/shell/SignInKeyTasks.h"
#include "app/shell/StorageUtilityCommands.h"
#include "app/shell/VDMainControllerState.h"
#include "app/shell/WorkspaceEvents.h"
#include "common/apphelpers/RecordDatabaseRequests.h"
#include "common/foundation/LoginSecrets.h"
#include "platform/Clock.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"

namespace velmor {
class ApplicationOperationLogs;
class OnlineLogController;
}
namespace velmor::widgets {
class LogViewController;
}

namespace velmor::app {

class BackupScreenPage;
class PrefsViewWindow;
class ArchiveCleanupShellHost;
class BackupTabShellHost;
class LocalBackupShellHost;
class LocalVelmorDBManager;
class MainControllerDatabases;
class MainControllerLogs;
class MainWindowPresses;
class MainControllerQuota;
class ShellSetTrees;
class BackupSetTablesShell;
class ShellSetWindows;
class ShellNotices;
class PrefsScreens;
class RestoreTabScreen;
class ResultsPages;
class VDMainWindow;
class VelmorDBManager;

class VDMainController : public ShellDesktopServices,
                         public MainControllerActions,
                         public LoginViewControllerDelegate {
 public:
  static constexpr auto kQuitFlushTimeout = std::chrono::milliseconds(500);

  struct Options {
    // The console user at the start (`LoggedInprofileName`); the program's user when empty.
    std::string profileName;
    // The link's port file, trusted owner, listener check and trace; profile, account and clock are
    // filled here.
    DaemonLink::Options link;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<const LoginSecrets> secrets;
    // The start-up's and the sign-in's files; from the resource and the file table when not given.
    std::optional<MainControllerStartup::Files> startupFiles;
    std::optional<PostLoginSetup::Files> signInFiles;
    std::optional<SessionEnd::Files> sessionFiles;
    // The online backup set's file; the file table's for the signed-in account when not given.
    std::optional<std::string> onlineSetFile;
    // Screens given by the caller (tests pass fakes); every one left null is made here.
    AppScreens screens;
    ScreenNavigation::Screens searchScreens;
    // The modal one-button alert; the alert panel when empty.
    std::function<void(const std::string&)> alert;
    // A modal question: message and button titles (first the default); answers 1, 0 or -1 (the third).
    std::function<int(const std::string&, const std::vector<std::string>&)> asker;
    // Ends the process after a close the user confirmed; the application's quit when empty.
    std::function<void()> quit;
    // The console, the power-off notice and the mount table; the system's when left empty.
    WorkspaceEvents::Sources workspace;
    // The notices of the other programs (the session bus) and of this one; the process's when null.
    platform::DistributedNotificationCenter* notices = nullptr;
    platform::NotificationCenter* localNotices = nullptr;
    // The log viewer that follows the monitor's period; none when null.
    LogViewerPeriods* logViewer = nullptr;
    // The storage utility's short commands; from the resource when not given.
    std::optional<StorageUtilityCommands::Options> utility;
    // The main window's quota label and bar; the tab list's quota area when null.
    QuotaDisplay* quotaDisplay = nullptr;
    // The quota requests' hosts and storage utility; from the settings and the resource when not given.
    std::optional<QuotaRequests::Options> quotaRequests;
    // Starts the program again (after a language change) and ends this one; its own program when empty.
    std::function<void()> relaunch;
    // Make and show the main window (tests of the plain wiring leave it out).
    bool showWindow = true;
  };

  explicit VDMainController(Options options);
  ~VDMainController() override;

  // The start-up: files, then the screens and the window, then the automatic sign-in.
  void awakeFromNib();
  // The close dialog: unsaved changes, then running operations (continued, stopped, or the window kept),
  // then a re-index. True when the application quits.
  bool windowShouldClose();
  // Ends the process without the close dialog (a termination signal).
  void quitWithoutAsking();
  // The end of the process: the last requests leave before it goes.
  void applicationWillTerminate();
  // The "AppleLanguages" list for the code, kept at once.
  void changeSystemLanguage(const std::string& code);
  // A language notice ("changeLanguage"): applied only when its user info names this profile; the
  // application then starts again in the new language.
  void changeLanguage(const nlohmann::json& userInfo);
  // A period notice of the monitor, handed to the log viewer.
  void updatePopUpMenu(const std::string& notice);
  // The machine powers off: this profile's interactive operations and its restores are stopped.
  void profileLogut() { sessionEnd_->profileLogut(); }

  // LoginViewControllerDelegate
  void loginSuccessfulWithDetails(const platform::PlistDict& userDetails,
                                  const platform::PlistDict& accountDetails) override;
  void onDisconnect() override;
  void setPvtKeyValidatedcalledOnce(bool) override { postLogin_->setPvtKeyValidatedcalledOnce(); }
  void stopOngoingOperationsforUser(const std::string& user) override {
    sessionEnd_->stopOngoingOperationsforUser(user);
  }
  void deleteScheduledJobsForUser(const std::string& user) override {
    screens_.scheduler->removeAllScheduleJobsOfUser(user);
  }
  // Another computer adopted the account: its schedules go from every profile.
  void removeAllScheduledJobsForAdoptedComputer(const std::string& user) {
    screens_.scheduler->removeAllSchJobFromAllProfileForAUserFromPlist(user);
  }
  // The first sign-in of an account on this computer is about to happen: the guides may show again.
  void willLoginForFirstTime(bool) override;
  void displayGuide(bool show) override;
  void loginFailed() override;
  void willNeedToConfigureAccountForUser(const std::string&) override {
    screens_.login->displayFloatingWindow();
  }
  void setUserData(const platform::PlistDict& userDetails,
                   const platform::PlistDict& accountDetails) override;
  // The login screen's success after its own validation, a key accepted or this computer adopted.
  void authList(const platform::PlistDict& userDetails) override;
  // The account folders are made; a "no" keeps the login form empty at the next start.
  void rememberMe(bool remember);
  // The web console blocked this profile (the login screen's block).
  void blockProfileFromWeb() override;
  void resetWindowsAfterSessionEnd() override;
  void stopAllChannels(const std::string& user) { sessionEnd_->stopAllChannels(user); }

  // MainControllerActions
  std::string signedInAccountName() const override { return account_.UserName; }
  bool isDedupServer() const override { return account_.isDedup; }
  bool isZUZUser() const override { return account_.isZTS; }
  // The account's trash is of the new database kind (learnt at the sign-in).
  bool isNewDBZtsUser() const override;
  bool checkDedupStatusFromPlist() const override;
  void launchMonitor() override { launchMonitor({}); }
  // A wrong private key: told, then the screens wait for the key to be entered again.
  void ShowAlertForEncryptionVerification() override;
  void settingNotSaved(const std::string& reason) override;
  // `then` runs once the monitor may be reached.
  void launchMonitor(std::function<void()> then);
  // The account's upgrade page, by a sign-in token.
  void upgrade();
  // Told by the screens while a backup or a deletion runs: the quota display is not refreshed meanwhile.
  void setBackupOrDeleteInProgress(bool running);
  // A backup ended: the quota and the backup set's sizes are asked again, so the tab list and the set
  // table follow what it stored.
  void refreshFiguresAfterBackup();
  void setMIsTrashTreeViewRestoreProgress(bool running) override;
  void setTrashSearchInProgress(bool running) override;
  void setSearchInProgress(bool running) override;
  std::optional<platform::PlistValue> preferenceValue(const std::string& key) const override;
  void setPreference(const std::string& key, const platform::PlistValue& value) override;
  void synchronizePreferences() override;
  void trace(const std::string& line) override;

  // The signed-in older account is served by the older web hosts: its login details name a "www." server
  // under its user name. The delete script of such an account is the long one.
  bool isW2Account() const;

  // TabListScreens (beyond the desktop's answers)
  bool isStorageServiceAccount() const override { return account_.isZTS || !account_.signedIn(); }
  // The administrator locked the signed-in account's online set (its lock table, read each time).
  bool onlineSetLocked() const;
  bool hasUnlimitedAccess() const override { return account_.hasUnlimitedAccess; }
  bool isReIndexInProgress() const override { return state_.mIsReIndexInProgress; }
  void displaySearchView(std::string_view text, std::string_view root) override;
  void displayTrashView(std::string_view text, std::string_view root) override;
  // The tab list shows a restore's progress: the Restore tab takes the source that restore runs from.
  void prepareRestoreProgressTab() override;
  void showRestoreRefreshGuide() override;
  // The Restore tab lists the account again (a backup ended since its last listing).
  void refreshRestoreScreen() override;
  // The next visit of the Restore tab lists the account again.
  void refreshRestoreOnNextVisit();
  // TabListScreens: a restore the Restore tab shows (also one started from the search or a trash view); its
  // pane leaves the views for the tab list's box on a change of row, and the box brings it back.
  bool restoreRuns() const override;
  void hideRestoreProgressView() override;
  void showRestoreProgress(int tabItem) override;
  // TabListScreens: the source the Restore tab shows, the online account or the local device.
  bool restoreBrowsesLocalDisk() const override;
  bool restoreDestinationIsOnlineAccount() const override { return !restoreBrowsesLocalDisk(); }
  bool restoreSourceOnFirstChoice() const override { return !restoreBrowsesLocalDisk(); }
  void rebuildRestoreDestinationControls() override;
  // TabListScreens: the scheduler panel asks the monitor to show a scheduled job's progress while the backup,
  // local backup and restore screens run interactive operations only. Notices go on the program's session bus.
  bool operationsAreInteractive() const override;
  void postShowSchedulerProgress() override;
  void postNotification(std::string_view name) override;
  bool settingsHaveUnsavedChanges() const override;
  void saveSettings() override;
  void dropSettingsChanges() override;
  void removeContinuousProtectionHelp() override;
  void loadSettings() override;
  // TabListScreens: the Backup tab's progress
  bool backupRuns() const override;
  bool backupProgressButtonUsed() const override;
  void markBackupProgressButtonUsed() override;
  void showBackupProgress(bool inFull) override;
  void hideBackupProgressView() override;
  bool localBackupRuns() const override;
  bool refreshGuidePending() const override;
  bool backupModeIsLocal() const override { return localBackupMode_; }
  void chooseLocalBackupMode() override;
  void frontBackupMode(bool local) override;
  // TabListScreens: the schedule editor
  bool scheduleHasUnsavedChanges() const override { return screens_.scheduler->isDirtyWindow(); }
  bool saveSchedule() override { return screens_.scheduler->saveSchedularChanges(true); }
  // "No" to saving: the edits go, and nothing unsaved shows later.
  void dropScheduleImmediateStart() override {
    screens_.scheduler->setStartImmediateJobButtonchanged(false);
    screens_.scheduler->dropUnsavedChanges();
  }
  void dropScheduleChangeMark() override { screens_.scheduler->setIsDirtyWindow(false); }
  void scheduleLeaveRestoreMode() override { screens_.scheduler->setIsRestoreTab(false); }
  void prepareScheduleScreen(bool showFirstLoginGuide) override;

  // Sends a request; a set-up's request made before its connection is up waits for it.
  bool sendData(const nlohmann::json& message, int tag);
  // The screens as a whole, through the window's reactions.
  void setEnableViews(bool enabled) override;

  // --- Screen controllers and shared objects ---
  VDMainControllerState& state() { return state_; }
  const AccountRecord& account() const { return account_; }
  BackupViewController* backupController() const { return screens_.backup; }
  BackupsetViewController* backupsetController() const { return screens_.backupSet; }
  LocalBackupViewController* localBackupController() const { return screens_.localBackup; }
  // The program's own notices (the one the shell follows, or the test's).
  platform::NotificationCenter& localNotices() const {
    return options_.localNotices ? *options_.localNotices : platform::NotificationCenter::defaultCenter();
  }
  DedupBackupContainerViewController* backupContainerController() const { return screens_.backupContainer; }
  RemoteViewController* restoreController() const { return screens_.restore; }
  SchedulerController* schedulerController() const { return screens_.scheduler; }
  SettingsViewController* settingsController() const { return screens_.settings; }
  // The file-system trees behind the backup sets (null before the window is made).
  ShellSetTrees* setTrees() const { return setTrees_.get(); }
  ExcludeViewController* excludeController() const { return screens_.exclude; }
  NetworkViewController* networkController() const { return screens_.network; }
  AdvanceViewController* advanceController() const { return screens_.advance; }
  LoginViewController* loginController() const { return screens_.login; }
  VDMainWindow* mainWindow() const { return window_.get(); }
  BackupScreenPage* backupPage() const { return backupPage_; }
  // The archive cleanup's host and windows of the Backup tab; made with the window.
  ArchiveCleanupShellHost* archiveCleanupHost() const { return cleanupHost_.get(); }
  // The backup-set windows of the tabs' change buttons; made with the window.
  ShellSetWindows* setWindows() const { return setWindows_.get(); }
  BackupSetTablesShell* setTables() const { return setTables_.get(); }
  DaemonLink& daemonLink() { return *link_; }
  CoreOperations& coreOperations() { return *operations_; }
  PostLoginSetup& postLoginSetup() { return *postLogin_; }
  SessionEnd& sessionEnd() { return *sessionEnd_; }
  SessionEvents& sessionEvents() { return *sessionEvents_; }
  ScreenNavigation& navigation() { return *navigation_; }
  DestinationDrive& destinationDrive() { return *destination_; }
  // The signed-in account's listing and destination database managers; null when none runs.
  VelmorDBManager* dbManager() const;
  LocalVelmorDBManager* localDBManager() const;
  WorkspaceEvents& workspaceEvents() { return *workspace_; }
  // A volume was mounted: a signed-in account's sets with entries on it are measured again, and a dedup
  // account's online set is split again when it holds members there (as when one is unmounted).
  void VolumeDidMount(const std::string& mountPoint);
  void volumesChanged(const std::string& mountPoint);
  // The trash screen for the account's kind of server database; the tab list's screens set again.
  void resetTrashviewBasedOnAccountType();
  std::string currentDestinationDrive() const { return destination_->currentDestinationDrive(); }
  SearchViewController* searchController() const { return searchScreens_.search; }
  TrashViewController* trashController() const { return searchScreens_.trash; }
  TrashViewController* dedupTrashController() const { return searchScreens_.dedupTrash; }
  VDTabViewController* tabViewController() const;
  // The operation logs of what the application runs itself; the viewer's records the daemon's and these.
  ApplicationOperationLogs* operationLogs() const;
  // The session log of the operation the application runs itself (deletes, the archive cleanup).
  OnlineLogController* onlineLog() const;
  // This computer was replaced by another on the account: signed out as such, the login window reset for it.
  void signOutForAdoptedComputer();
  widgets::LogViewController* logViewController() const;
  // A file id's path, or "" when its key is not in the resource.
  static std::string applicationFilePath(int fileId);
  // The destination volume's folder under the volumes root; "" when none is chosen.
  static std::string destinationVolumeFolder();
  // The web console's values of the remote-details file, whitelisted, into the preferences.
  void reloadRemoteDetailsClient();

 private:
  void makeMissingScreens();
  // The quota area's state and requests, and the record-database request file.
  void makeQuota();
  // The operation logs of what the application runs itself and the window-less log viewer.
  void makeLogs();
  // The account's database managers, made at sign-in, stopped at sign-out and quit.
  void makeDatabases();
  void makeWorkspaceEvents();
  // The local backup database of the destination, unless the restore screen browses a local disk.
  void openLocalDatabase();
  void wireSignInKeys(PostLoginSetup::Hooks& hooks);
  // The settings tab and its views, when the caller gave none of them.
  void makePrefsScreens();
  // The Restore tab's screen, when the caller gave no restore screen.
  void makeRestoreScreen();
  // The search and trash views, for those of the two the caller gave none of.
  void makeResultsPages();
  void buildWindow();
  // The Backup tab's page over its host in the program.
  void makeBackupPage();
  // The Local backup tab's page over its host in the program.
  QWidget* makeLocalBackupPage();
  // The set windows behind the Backup and Local backup tabs' change buttons.
  void makeSetWindows();
  void onLinkConnected();
  // The modal one-button alert.
  void alert(const std::string& message);
  int ask(const std::string& message, const std::vector<std::string>& buttons);
  bool decideClose();
  MainControllerStartup::Files startupFilesFromResource() const;
  PostLoginSetup::Files signInFilesFromResource() const;

  Options options_;
  VDMainControllerState state_;
  AccountRecord account_;
  AppScreens screens_;
  std::vector<std::shared_ptr<void>> ownedScreens_;
  // The Backup tab's set tables and container made here, and their host; they go after the trees.
  std::unique_ptr<BackupSetTablesShell> setTables_;
  // The set trees of the backup screens made here; they go before the screens.
  std::unique_ptr<ShellSetTrees> setTrees_;
  std::unique_ptr<PrefsScreens> prefs_;
  // The backup screen's bandwidth and exclusion windows while one shows (they are modal, one at a time).
  PrefsViewWindow* bandwidthWindow_ = nullptr;
  PrefsViewWindow* exclusionWindow_ = nullptr;
  RestoreTabScreen* restoreScreen_ = nullptr;
  std::unique_ptr<ResultsPages> results_;
  MainWindowScreens windowScreens_;
  std::unique_ptr<CoreOperations> operations_;
  std::unique_ptr<DaemonMessageDispatch> dispatch_;
  std::unique_ptr<DaemonLink> link_;
  std::unique_ptr<PostLoginSetup> postLogin_;
  std::unique_ptr<SessionEnd> sessionEnd_;
  std::unique_ptr<SessionEvents> sessionEvents_;
  ScreenNavigation::Screens searchScreens_;
  std::unique_ptr<ScreenNavigation> navigation_;
  std::unique_ptr<DestinationDrive> destination_;
  std::unique_ptr<WorkspaceEvents> workspace_;
  std::unique_ptr<SignInKeyTasks> keyTasks_;
  std::unique_ptr<VDMainWindow> window_;
  std::unique_ptr<MainWindowReactions> reactions_;
  std::unique_ptr<SchedulerScreenHost> schedulerHost_;
  BackupScreenPage* backupPage_ = nullptr;
  std::unique_ptr<BackupTabShellHost> backupHost_;
  std::unique_ptr<ArchiveCleanupShellHost> cleanupHost_;
  std::unique_ptr<LocalBackupShellHost> localHost_;
  bool localBackupMode_ = false;  // the Backup row shows the Local backup tab
  // Requests of the sign-in made before its connection came up, in order.
  std::vector<nlohmann::json> waitingForConnection_;
  bool connectionAwaited_ = false;
  std::unique_ptr<platform::DispatchTimer> loginTimeRefresh_;
  std::unique_ptr<ShellNotices> notices_;
  bool quitting_ = false;
  std::shared_ptr<RecordDatabaseRequests> recordRequests_;
  std::shared_ptr<MainControllerQuota> quota_;
  std::shared_ptr<MainControllerLogs> logs_;
  std::unique_ptr<MainControllerDatabases> databases_;
  std::unique_ptr<MainWindowPresses> presses_;
  // Its windows are the main window's children: it goes before the window.
  std::unique_ptr<ShellSetWindows> setWindows_;
};

}  // namespace velmor::app
