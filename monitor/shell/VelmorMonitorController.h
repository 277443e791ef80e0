// The monitor's one central object: it makes the status item, follows the sign-in (login details present)
// and sign-out, owns the link to the daemon, and acts on the files left for it at start. The rules live in
// MonitorCommands, StatusMenuRules, ScheduledJobCommands and MonitorMessageDispatch; this class orders them.
// What later parts build (preferences, logs, scheduler windows, the quota tick) are named calls that trace
// that they are not available in this build. Main thread.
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
#include "monitor/shell/MonitorCommands.h"
#include "monitor/status/ScheduledJobCommands.h"
#include "monitor/status/StatusItem.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class VelmorMonitorController : public QObject,
                                public MonitorLinkActions,
                                public MonitorShellActions,
                                public ScheduledJobHost {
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

  StatusItem& statusItem() { return *statusItem_; }
  MonitorDaemonLink* daemonLink() { return link_.get(); }
  const std::optional<platform::PlistDict>& mUserDetails() const { return userDetails_; }
  const std::string& loggedInProfile() const { return loggedInProfile_; }

  // MonitorLinkActions
  void setStatusMenuToolTipWithMessage(const std::string& message) override;
  void setOperationInProgress(bool running) override { isOperationInProgress_ = running; }
  bool isSchedulePaused() const override { return isSchedulePaused_; }
  // The pause button's action, also the daemon's pause and resume: tag 1 pauses, any other resumes.
  void SCpauseresume(int senderTag) override;
  std::string previouslyLoggedInUser() const override { return previouslyLoggedInUser_; }
  void showUpdateInProgress() override { commands_.showUpdateInProgress(); }

  // MonitorShellActions
  void OpenPreferences() override { notAvailable("OpenPreferences:"); }
  void showErrorReport() override { notAvailable("showErrorReport:"); }
  void manageSchedules() override { notAvailable("manageSchedules:"); }
  void remoteInstall() override { notAvailable("remoteInstall"); }
  void showPopOverMessegeWithContent(const std::string& text) override;
  void setSchedulerItemTitle(int tag, const std::string& title) override;

  // ScheduledJobHost
  bool sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action) override;
  bool sendData(const nlohmann::json& message, int tag) override;
  void receivedPauseForScheduleOperationWithData() override;
  void resetViewAfterPauseForScheduleOperationWithData() override;
  void setStatusMenuIconForState(int state) override;
  void restoreStatusMenu() override { statusItem_->restoreStatusMenu(); }
  bool scheduledJobInProgress() override { return false; }
  int scheduleOperationType() override { return 0; }
  void markNextScheduledItemRunning() override {}

  // `isZTSUser:`: the account's storage-service details file exists.
  bool isZTSUser(const std::string& account) const;
  // The upgrade button of the preferences, as the sign-in decided it (the tab comes later).
  bool upgradeButtonShown() const { return upgradeButtonShown_; }

  // Popover texts shown so far (the popover itself comes later).
  const std::vector<std::string>& popovers() const { return popovers_; }

 private:
  void picked(int tag, const std::string& title);
  void menuWillOpen(QMenu& menu);
  void menuNeedsUpdate(QMenu& menu);
  void notAvailable(const std::string& operation) const;
  void trace(const std::string& line) const;
  std::optional<platform::PlistDict> readLoginDetails() const;
  std::string resource(const std::string& key) const;

  Options options_;
  MonitorCommands commands_;
  MonitorMessageDispatch dispatch_;
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<ScheduledJobCommands> jobs_;
  std::unique_ptr<MonitorDaemonLink> link_;
  std::unique_ptr<platform::DispatchTimer> logViewTimer_;
  std::vector<platform::DistributedNotificationCenter::ObserverToken> observers_;
  std::optional<platform::PlistDict> userDetails_;
  std::string loggedInProfile_;
  std::string previouslyLoggedInUser_;
  std::vector<std::string> popovers_;
  bool isSchedulePaused_ = false;
  bool isOperationInProgress_ = false;
  bool monitorLaunched_ = false;
  bool upgradeButtonShown_ = false;
  // The plan flags: set by the plan reading, which comes later.
  bool mIsPersonalUser_ = false;
  bool mIsBusinessUser_ = false;
  bool mIsUnlimitedUser_ = false;
};

}  // namespace velmor::monitor
