// The monitor's one central object: it makes the status item, follows the sign-in (login details present)
// and sign-out, owns the link to the daemon, and acts on the files left for it at start. The rules live in
// MonitorCommands, StatusMenuRules, ScheduledJobCommands and MonitorMessageDispatch; this class orders them.
// The progress window, the web-access switch, the status helpers and the menu commands are classes of their
// own that it owns and wires, as are the quota image, the update checks, the notice poll, the log window and
// the desktop status window. The log view's live rows and console deletions stand in MonitorLogView. A menu
// pick goes by its item's tag; a tag without an action is traced. Main thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <nlohmann/json.hpp>

#include "monitor/link/MonitorDaemonLink.h"
#include "monitor/link/MonitorMessageDispatch.h"
#include "monitor/prefs/DefaultsAccess.h"
#include "monitor/prefs/MonitorPreferences.h"
#include "monitor/prefs/PrefsTabHost.h"
#include "monitor/report/ErrorReport.h"
#include "monitor/commands/ContinuousProtectionSwitch.h"
#include "monitor/commands/MonitorHelp.h"
#include "monitor/commands/SignedInPages.h"
#include "monitor/progress/ScheduleProgress.h"
#include "monitor/display/DisplayWindow.h"
#include "monitor/display/PromotionWindow.h"
#include "monitor/display/SessionLogWindow.h"
#include "monitor/display/StatusWindowCommands.h"
#include "monitor/hints/TrayHelp.h"
#include "monitor/hints/TrayPopover.h"
#include "monitor/quota/QuotaCalculation.h"
#include "monitor/quota/QuotaImage.h"
#include "monitor/quota/ServerNotices.h"
#include "monitor/update/MonitorUpdater.h"
#include "monitor/scheduler/MonitorScheduler.h"
#include "monitor/scheduler/VelmorSchedulerController.h"
#include "monitor/shell/MonitorCommands.h"
#include "monitor/shell/MonitorDefaults.h"
#include "monitor/shell/MonitorLogView.h"
#include "monitor/shell/MonitorLogWindow.h"
#include "monitor/shell/PreferencesSwitch.h"
#include "monitor/status/DesktopAppearance.h"
#include "monitor/status/GeneralMessageWindow.h"
#include "monitor/status/MonitorState.h"
#include "monitor/status/ScheduledJobCommands.h"
#include "monitor/status/StatusHelpers.h"
#include "monitor/status/StatusItem.h"
#include "monitor/status/StatusMenuCommands.h"
#include "monitor/tick/QuotaTick.h"
#include "monitor/webaccess/WebManagementSwitch.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class VelmorMonitorController : public QObject,
                                public MonitorLinkActions,
                                public MonitorShellActions,
                                public ScheduledJobHost,
                                public ScheduleProgressHost {
 public:
  struct Options {
    std::unique_ptr<TrayIcon> tray;
    // The link's port file, owner and clock; the resource's and root's when empty.
    DaemonLink::Options link;
    std::shared_ptr<platform::Clock> clock;
    MonitorCommands::Files files = MonitorCommands::resourceFiles();
    MonitorCommands::Texts texts = MonitorCommands::resourceTexts();
    // The login-details file (path id 2).
    std::string loginDetailsPath;
    // The monitor trace; DKLogger's when empty.
    std::function<void(const std::string&)> trace;
    // Quits the program (the menu's quit item).
    std::function<void()> quit;
    // The session bus's center; the process's default one when null.
    platform::DistributedNotificationCenter* notifications = nullptr;
    // Notification names by their resource key; DKLocalizedString when empty.
    std::function<std::string(const std::string&)> notificationName;
    // Whether the windowed application runs for this user, and the relaunch in a new language.
    std::function<bool()> applicationRuns;
    std::function<void(const std::vector<std::string>&)> relaunchWithLanguages;
    // Resource values of the account files (ZtsUserDetails, AccountTypeFilePath, CurrentJobs);
    // DKLocalizedString when empty.
    std::function<std::string(const std::string&)> resourceValue;
    // The scheduler and the preference tabs; the monitor's own when null.
    std::unique_ptr<MonitorScheduler> scheduler;
    std::unique_ptr<MonitorPreferences> preferences;
    // Makes the preference window over the tabs' host and the monitor's defaults, when preferences is null;
    // a window that does nothing when this is empty too.
    std::function<std::unique_ptr<MonitorPreferences>(PrefsTabHost&, DefaultsAccess)> makePreferences;
    // A modal panel: the message, the default and the alternate button (none: one button). 1 the default,
    // 0 the alternate. The shared alert panel when empty.
    std::function<int(const std::string&, const std::string&, const std::optional<std::string>&)> panel;
    // The home folder of this user; the password database's when empty.
    std::string homeFolder;
    // The appearance is dark (the desktop portal's colour scheme, else the palette); read when empty.
    std::function<bool()> darkAppearance;
    // The monitor's defaults file; the resource's when empty.
    std::string defaultsFile;
    // The bundle's version ("CFBundleVersion"); the resource's when empty.
    std::string bundleVersion;
    // The windowed application is opened (`launchApplication:`); the resource's program when empty.
    std::function<void()> openApplication;
    // Where the log window keeps its period and the one-time generation's mark; the program's settings when
    // null. Where the older logs' system-wide folders lie; "/" when empty.
    QSettings* logSettings = nullptr;
    std::string systemRoot;
    // Sends a desktop notification (text, expiry in ms; its id) and closes one; the session bus's
    // notification service when empty.
    std::function<std::uint32_t(const std::string&, int)> notify;
    std::function<void(std::uint32_t)> closeNotification;
    // Opens an address in the browser; the desktop's default when empty.
    std::function<void(const std::string&)> openUrl;
    // Posts the signed-in pages' token form; the script connection when empty.
    SignedInPages::Post postForm;
  };

  explicit VelmorMonitorController(Options options);
  ~VelmorMonitorController() override;

  // The start-up, in its order.
  void awakeFromNib();
  void enablePreferences();
  void disablePreferences() override;
  void resetMonitorUI();

  // The application's notifications, each to its handler (on the main queue).
  void observeNotifications();
  // `changeLanguage:`.
  void changeLanguage(const platform::PlistDict& userInfo);
  // `sortLogs:` of a period notification: the log window's period (0 a week, 3 two weeks, 1 a month, 2 all).
  void sortLogs(int period);
  MonitorLogView& logView() { return *logView_; }
  // The log window; null before the start.
  MonitorLogWindow* logWindow() { return logWindow_.get(); }
  // `viewSessionLog:`: the log window, once its list is filled.
  void viewSessionLog();
  // `getPreferencesSettingForUser:`: the account's entry of the monitor's defaults, with "CDPState" (the
  // account's continuous-protection settings), "MultipleMacState" (its entry of the multiple-computer
  // state) and "daemonPreference" (the daemon's preferences), each when its file reads.
  platform::PlistDict getPreferencesSettingForUser(const std::string& account) const;

  const MonitorState& state() const { return state_; }
  StatusItem& statusItem() { return *statusItem_; }
  MonitorDaemonLink* daemonLink() { return link_.get(); }
  const std::optional<platform::PlistDict>& mUserDetails() const { return state_.mUserDetails; }
  const std::string& loggedInProfile() const { return state_.loggedInProfile; }

  // MonitorLinkActions
  void receivelogNotification(const nlohmann::json& row) override;
  void removeInprogressLog() override;
  void deleteLogFromRemote(const nlohmann::json& logFile, const nlohmann::json& operation) override;
  void settingNotSaved(const std::string& setting, const std::string& reason) override;
  void settingSaved(const std::string& setting) override;
  // The daemon opened the root folder again: the application re-reads its set files.
  void postGotPermissionInfo() override { postNotification("gotPermissionInfo"); }
  void setStatusMenuToolTipWithMessage(const std::string& message) override;
  void setOperationInProgress(bool running) override { state_.isOperationInProgress = running; }
  bool isSchedulePaused() const override { return progress_->isSchedulePaused(); }
  // The pause button's action, also the daemon's pause and resume: tag 1 pauses, any other resumes.
  void SCpauseresume(int senderTag) override { progress_->SCpauseresume(senderTag); }
  std::string previouslyLoggedInUser() const override { return state_.mPreviouslyLoggedInUser; }
  void showUpdateInProgress() override { commands_.showUpdateInProgress(); }
  void displayDesktopNotfn(const nlohmann::json& details) override;
  void multipleMacOptionsBtnForZTS() override { preferences_->multipleMacOptionsBtnForZTS(); }
  void webManagementStartStop(bool disable) override { web_->webManagementStartStop(disable); }
  void sendErrorReportServer(const nlohmann::json& report) override { scheduler_->sendErrorReportServer(report); }
  std::string currentScheduleUser() const override { return scheduler_->currentscheduleuser(); }
  void scheduleChangeAnswered(const nlohmann::json& data) override { scheduler_->scheduleChangeAnswered(data); }
  void isScheduleBackupInProgress() override { scheduler_->isScheduleBackupInProgress(); }
  void operationStartedWithData(const nlohmann::json& message) override { progress_->operationStartedWithData(message); }
  void operationReceivedProgressDataWithData(const nlohmann::json& message) override {
    progress_->operationReceivedProgressDataWithData(message);
  }
  void operationEnumCompletedWithData(const nlohmann::json& message) override {
    progress_->operationEnumCompletedWithData(message);
  }
  void showRetrying() override { progress_->showRetrying(); }
  void receivedPauseForScheduleOperationWithData(const nlohmann::json&) override {
    progress_->receivedPauseForScheduleOperationWithData();
  }
  void resetViewAfterPauseForScheduleOperationWithData(const nlohmann::json&) override {
    progress_->resetViewAfterPauseForScheduleOperationWithData();
  }
  void didReceiveCompleteOperationProgress(const nlohmann::json& message) override {
    progress_->didReceiveCompleteOperationProgress(message);
  }

  // MonitorShellActions
  void OpenPreferences() override { openPreferences(""); }
  // `OpenPreferences:` with the notification's object (empty for none).
  void openPreferences(const std::string& object);
  void selectPreferenceTab(int row) override { preferences_->selectTab(row); }
  void showErrorReport() override { scheduler_->showErrorReport(); }
  // The scheduler window: loaded once per user, shown, its list read, its lock (never on) applied.
  void manageSchedules() override {
    scheduler_->loadNib();
    scheduler_->showSchedulerMainWindow();
    scheduler_->velmorInitializeSchedulerSettings();
    scheduler_->lockSchedulerDetails();
  }
  void remoteInstall() override { updater_->remoteInstall(); }
  void showPopOverMessegeWithContent(const std::string& text) override;
  void showLogsFrom(int period) override {
    if (logWindow_) logWindow_->showLogsFrom(period);
  }
  void orderLogWindowFront() override {
    if (logWindow_) logWindow_->orderFront();
  }
  void setSchedulerItemTitle(int tag, const std::string& title) override;

  // ScheduledJobHost and ScheduleProgressHost
  bool sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action) override;
  bool sendData(const nlohmann::json& message, int tag) override;
  void receivedPauseForScheduleOperationWithData() override { progress_->receivedPauseForScheduleOperationWithData(); }
  void resetViewAfterPauseForScheduleOperationWithData() override {
    progress_->resetViewAfterPauseForScheduleOperationWithData();
  }
  void setStatusMenuIconForState(int state) override;
  void restoreStatusMenu() override { statusItem_->restoreStatusMenu(); }
  bool scheduledJobInProgress() override { return scheduler_->isScheduleBackupInProgress(); }
  int scheduleOperationType() override { return scheduler_->scheduleOperationType(); }
  void markNextScheduledItemRunning() override;
  // The daemon writes pause.txt on the pause and resume it is asked for.
  void setPauseState(bool) override {}
  void launchApplication() override;
  void cancelBackupFromSubmenu() override { scheduler_->stopSchedulerSubmenu(); }

  // `displayWindowWithAlertMsg:`: the general message window, brought to the front.
  void displayWindowWithAlertMsg(const std::string& text);
  // `checkForTotalQuota:`: the 10-second tick's passes, in their order.
  void checkForTotalQuota();
  // `manageBackupLocationEditableProperty`: the computer-name control by QuotaTick's rule.
  void manageBackupLocationEditableProperty();
  // `enableDisableManageSubMenus:`.
  void enableDisableManageSubMenus(bool lockIfShown);
  // `darkModeChanged:`: the status image for the appearance now.
  void darkModeChanged();
  // `checkForBackupFailedDays`, 15 seconds after start.
  void checkForBackupFailedDays();
  // `AutomaticUpdate:`: the daily update trigger.
  void AutomaticUpdate();
  bool isUpdateRunning() const { return updater_->isUpdateRunning(); }
  void setUpdateRunning(bool running) { updater_->setUpdateRunning(running); }
  MonitorUpdater& updater() { return *updater_; }
  ServerNotices& notices() { return *notices_; }
  // The promotion window; null until a notice came.
  PromotionWindow* promotionWindow() const { return promotion_.get(); }
  // `displayMessage:withTitle:withIcon:`: the message window (offered; nothing in the monitor sends one
  // yet). Its view-log request opens the session-log list.
  void displayMessage(const platform::PlistDict& message, const std::string& title);
  DisplayMessages& displayMessages();
  // `openLogfile`: the status window's View Log: the session log named by the daemon's last desktop
  // notice, opened by the desktop's opener; the log window when there is none or it cannot be read.
  void openLogfile();
  // `didClickViewLogs:`: the session-log list of the session-log folder.
  void didClickViewLogs();
  SessionLogWindow* sessionLogWindow() const { return sessionLogs_.get(); }
  MonitorDefaults& defaults() { return *defaults_; }
  // `reloadPreferencesFromApp:`.
  void reloadPreferencesFromApp();

  ScheduleProgress& progress() { return *progress_; }
  MonitorScheduler& scheduler() { return *scheduler_; }
  WebManagementSwitch& webManagement() { return *web_; }
  QuotaImage& quotaImage() { return *quotaImage_; }
  ContinuousProtectionSwitch& protection() { return *protection_; }
  StatusMenuCommands& menuCommands() { return *menuCommands_; }
  GeneralMessageWindow* messageWindow() const { return messageWindow_.get(); }
  // The desktop status window's details as last asked for, and the window's commands.
  const std::vector<nlohmann::json>& desktopNotifications() const { return desktopNotifications_; }
  StatusWindowCommands& statusWindow() { return *statusWindow_; }
  SignedInPages& signedInPages() { return *pages_; }
  QuotaCalculation& quotaCalculation() { return *quotaCalculation_; }

  // `isZTSUser:`: the account's storage-service details file exists.
  bool isZTSUser(const std::string& account) const;
  // The upgrade button of the preferences, as the sign-in decided it (the tab comes later).
  bool upgradeButtonShown() const { return upgradeButtonShown_; }

  // Popover texts shown so far.
  const std::vector<std::string>& popovers() const { return popovers_; }
  TrayPopover& popover() { return *popover_; }
  TrayHelp* trayHelp() const { return trayHelp_.get(); }

 private:
  void picked(int tag, const std::string& title);
  void menuWillOpen(QMenu& menu);
  void menuNeedsUpdate(QMenu& menu);
  void trace(const std::string& line) const;
  // Posts the distributed notification of the key's name (no object, no user info).
  void postNotification(const std::string& key);
  std::optional<platform::PlistDict> readLoginDetails() const;
  std::string resource(const std::string& key) const;
  // A resource path: empty when the key has no value.
  std::string resourcePath(const std::string& key) const;
  std::string account() const;
  // `portParam`: "--port=" and the port file's text, else the account's server port.
  std::string portParam() const;
  bool isDedup() const;
  bool applicationRuns() const;
  int runPanel(const std::string& message, const std::string& defaultTitle, const std::optional<std::string>& alternate);
  void makeParts();
  // The preference tabs' host: the signed-in account, the link, the session bus and the panels of this controller.
  std::unique_ptr<PrefsTabHost> makeTabHost();
  // The account the preference tabs stand for (the signed-in one), and its battery stop in the General tab.
  std::string preferencesAccount() const;
  void refreshBatteryStatus();
  // The error report and its form, made on first use.
  ErrorReport& errorReport();
  void makeQuotaImage();
  void makeProtectionSwitch();
  void makeUpdater();
  void makeNotices();
  void makeHints();
  void makeStatusWindow();
  void makeSignedInPages();
  void makeQuotaCalculation();
  // The login details of an account (LoginDetailsFilePath); nullopt without them.
  std::optional<platform::PlistDict> loginDetailsOf(const std::string& account) const;
  // `showTrayHelp`: once after an installation.
  void showTrayHelp();
  // The user's update folder and the next-check date file beside it.
  std::string updateFolder() const;
  std::string updateDateFile() const;
  void openUrl(const std::string& url);

  Options options_;
  // The state every part reads; the parts that keep flags keep them here.
  MonitorState state_;
  MonitorCommands commands_;
  MonitorMessageDispatch dispatch_;
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<ScheduledJobCommands> jobs_;
  std::unique_ptr<MonitorDaemonLink> link_;
  std::unique_ptr<platform::DispatchTimer> logViewTimer_;
  std::unique_ptr<platform::DispatchTimer> quotaTimer_;
  std::unique_ptr<platform::DispatchTimer> failedDaysTimer_;
  std::unique_ptr<platform::DispatchTimer> updateTimer_;
  std::unique_ptr<platform::DispatchTimer> updateDelay_;
  std::unique_ptr<MonitorDefaults> defaults_;
  std::unique_ptr<DesktopAppearance> appearance_;
  std::unique_ptr<MonitorScheduler> scheduler_;
  std::unique_ptr<PrefsTabHost> tabHost_;
  std::unique_ptr<MonitorPreferences> preferences_;
  std::unique_ptr<PreferencesSwitch> preferencesSwitch_;
  std::unique_ptr<QuotaTick> tick_;
  std::unique_ptr<QuotaImage> quotaImage_;
  std::unique_ptr<ContinuousProtectionSwitch> protection_;
  std::unique_ptr<MonitorUpdater> updater_;
  std::unique_ptr<ServerNotices> notices_;
  std::unique_ptr<PromotionWindow> promotion_;
  std::unique_ptr<DisplayMessages> displayMessages_;
  std::unique_ptr<SessionLogWindow> sessionLogs_;
  std::unique_ptr<StatusWindowCommands> statusWindow_;
  std::unique_ptr<MonitorHelp> help_;
  std::unique_ptr<SignedInPages> pages_;
  std::unique_ptr<QuotaCalculation> quotaCalculation_;
  std::unique_ptr<TrayPopover> popover_;
  std::unique_ptr<TrayHelp> trayHelp_;
  std::unique_ptr<MonitorLogView> logView_;
  std::unique_ptr<ErrorReportView> reportWindow_;
  std::unique_ptr<ErrorReport> errorReport_;
  std::unique_ptr<MonitorLogWindow> logWindow_;
  std::unique_ptr<ScheduleProgress> progress_;
  std::unique_ptr<StatusHelpers> helpers_;
  std::unique_ptr<StatusMenuCommands> menuCommands_;
  std::unique_ptr<WebManagementSwitch> web_;
  std::unique_ptr<GeneralMessageWindow> messageWindow_;
  std::vector<nlohmann::json> desktopNotifications_;
  std::vector<platform::DistributedNotificationCenter::ObserverToken> observers_;
  std::vector<std::string> popovers_;
  bool upgradeButtonShown_ = false;
};

}  // namespace velmor::monitor
