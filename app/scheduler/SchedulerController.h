// The schedule editor of the scheduler tab: the online, local and network-drive backup schedules and the
// scheduled restore of the signed-in account for this local user. It keeps the operation names the rest of
// the application calls and hands the work to ScheduleList (the list and its save), NextRunCalculator,
// ScheduleNotificationFiles, SchedulerForm (the controls), RunningSchedules and SchedulerPanel. A save is
// made by the daemon, which alone writes the shared archive (the editor waits for its answer while the
// program's loop runs), and a save that failed says why; the panel shows what the archive holds and is
// refreshed every five seconds. The form is made at the first view() (a QApplication must exist by then).
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/NextRunCalculator.h"
#include "app/scheduler/RunningSchedules.h"
#include "app/scheduler/ScheduleAccount.h"
#include "common/foundation/ScheduleFormState.h"
#include "app/scheduler/ScheduleList.h"
#include "common/foundation/ScheduleChangeClient.h"
#include "common/foundation/ScheduleNotificationFiles.h"
#include "app/scheduler/SchedulerForm.h"
#include "app/scheduler/SchedulerHost.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class SchedulerController : public SchedulerForm::Delegate {
 public:
  using Item = VelmorScheduleItem;
  using Items = std::vector<Item>;

  // The files of the editor for an account.
  struct Files {
    std::string archive;              // the shared schedule archive
    std::string statusFile;           // the monitor's "0" / "1" / "2", the profile's own file
    std::string lastOperationStatus;  // the daemon's alerts of the last operation
    std::string lockFile;             // the administrator's locks
    std::string monitorMarker;        // asks a starting monitor for its schedule window
    std::string archiveSetAside;      // the archive as it was before its year was corrected
    std::string appPreferences;
    std::string monitorPreferences;
    ScheduleList::ReferenceFiles references;
    ScheduleNotificationFiles::Paths notifications;
  };
  struct Options {
    std::shared_ptr<platform::Clock> clock;
    // The signed-in account and this program's user; the shared account record by default.
    std::function<ScheduleAccount()> account;
    // The files for an account; the application's resource by default.
    std::function<Files(const ScheduleAccount&)> files;
    // Resource values and shown texts by key ("ApplicationName", "ScheduleProgress", ...).
    std::function<std::string(const std::string&)> text;
    // Distributed notifications; the session bus by default.
    RunningSchedules::Post post;
    std::function<void(const std::string& name, std::function<void()> callback)> observe;
    std::function<void(const std::string& address)> openUrl;
    // How the editor waits for the daemon's answer to a change (ScheduleChangeClient); unset: the Qt loop
    // runs meanwhile when there is a Qt program.
    std::function<void(const std::function<bool()>&)> waitWhile;
    std::chrono::milliseconds answerTimeout = std::chrono::seconds(20);
  };

  SchedulerController();
  explicit SchedulerController(Options options);
  ~SchedulerController() override;
  SchedulerController(const SchedulerController&) = delete;
  SchedulerController& operator=(const SchedulerController&) = delete;

  void setHost(SchedulerHost* host) { host_ = host ? host : &noHost_; }
  // The scheduler tab's page.
  QWidget* view();
  SchedulerForm& form();

  // --- The shell's and the daemon link's calls ---
  virtual void setSchedulerUIOnSelectionChange();
  // Applies the administrator's locks; whether the lock file exists.
  virtual bool lockSchedulerDetails();
  virtual void resetUI();
  virtual void setIsDirtyWindow(bool dirty) { isDirtyWindow_ = dirty; }
  bool isDirtyWindow() const { return isDirtyWindow_; }
  virtual void saveChanges();
  virtual void setStartImmediateJobButtonchanged(bool changed) { startImmediateJobButtonchanged_ = changed; }
  bool startImmediateJobButtonchanged() const { return startImmediateJobButtonchanged_; }
  // Leaving the restore mode brings the backup types back to the form when the account has them.
  virtual void setIsRestoreTab(bool value);
  // The editor on the account's restore schedule (the Restore tab's "Schedule restore"): the backup types
  // leave the form.
  void showRestoreSchedule();
  bool isRestoreTab() const { return isRestoreTab_; }
  virtual void setIsScheduleRestore(bool value) { isScheduleRestore_ = value; }
  // Selects the tag's type and loads the form.
  virtual void SelectOnlineMenuItem(int tag);
  virtual void hideBackButton();
  void showBackupButton();
  void setLocalTag() { SelectOnlineMenuItem(ScheduleFormState::kLocal); }
  void setNetworkDriveTag() { SelectOnlineMenuItem(ScheduleFormState::kNetworkDrive); }
  // The type menu shows for a storage-service account outside a private cloud.
  void loadBackupType(bool privateCloud);
  // Shows the guide once in a run, for ten seconds; NO or a second call hides it.
  virtual void displaySchedulerGuide(bool show);
  void hideSchedulerGuide();
  virtual void setMSchedulerGuideCalledOnce(bool value) { guideShown_ = value; }
  virtual void setNetworkDriveScheduleDuringOverInstallation();
  virtual void removeAllScheduleJobsOfUser(const std::string& user);
  virtual void removeAllSchJobFromAllProfileForAUserFromPlist(const std::string& user);
  virtual void createDefaultSchedule();
  virtual void onLoginSuccessForUser(const std::string& user);
  void onDisconnect() { startSchduleJobDisplayTimer(); }
  virtual bool isScheduleBackupInProgress() const;
  virtual void writeNotificationDetails();

  // --- Items and the save ---
  Items velmorSchedulerDetailsForAllUsers();
  Items velmorSchedulerDetailsForUser(const std::string& key);
  Items velmorSchedulerDetailsForCurrentUser();
  // Items whose account name (velmorUserName) is the key's account part.
  Items velmorSchedulerDetailsForRSyncUser(const std::string& key);
  // Items timed in 2020 move to this year; the archive as it was is set aside first.
  bool checkForWrongScheduleYear();
  void updateSchedulerDetails();
  // false when nothing was written (a refused address or trust check, or a save the daemon did not make,
  // whose reason the person is shown).
  bool saveSchedularChanges(bool shouldCheckTrustIP);
  void dismissSaveChanges();
  // The person chose not to save: the unsaved changes go, and the form shows the archive again.
  void dropUnsavedChanges();
  // The daemon's answer to a change of the schedules ("ScheduleChangeResult"), handed on as it arrives.
  void scheduleChangeAnswered(const nlohmann::json& data);
  void removeSchduleJobsForUser(const std::string& userKey, int type);
  void removeSchduleJobsForUser(const std::string& userKey);

  // --- Running jobs and the panel ---
  bool isScheduleBackupInProgressForUser(const std::string& account);
  bool isScheduleBackupInProgressForUserIrrespectiveOfProfile(const std::string& account);
  bool isScheduleBackupInProgressForUserInProfile(const std::string& account, const std::string& profile);
  int runningScheduleBackupType();
  int scheduleOperationType();
  std::optional<Item> getRunningSchedule();
  std::optional<Item> getRunningScheduleOfCurrentUser();
  void stopScheduleOperation(const Item& item);
  void displayNextSchedule();
  void startSchduleJobDisplayTimer();
  void stopSchduleJobDisplayTimer();
  bool displayTimerRuns() const { return displayTimer_ != nullptr; }
  void UpdateSchedulerTab();

  // --- The form ---
  void setSchedulerUI(const Items& items);
  void setRestoreScheduleerUI();
  void setDaysUI(const Item& item);
  const std::string& rememberedTypeTitle() const { return typeTitle_; }
  ScheduleFormState formState();
  NextRunCalculator& nextRun() { return nextRun_; }
  ScheduleNotificationFiles notificationFiles();
  ScheduleList& list();

  // --- Form actions ---
  void backupSetSelection() override;
  void getSelectedDays() override;
  void setDailyJob() override;
  void immidiatelyRunSchedule() override;
  void editSchedule() override;
  void emailTextBegan() override;
  void emailTextChanged() override;
  void sendEmailNotificationButtonStateToggle() override;
  void notifyMe() override;
  void editNotifyMeOnDesktop() override;
  void editStartMissedScheduleJob() override;
  void enableCutoffTime() override;
  void editCutOffTime() override;
  void saveClicked() override { saveChanges(); }
  void onlineHelp() override;
  void viewManageScheduleJobs() override;
  void backToLocalBackupTab() override;

  static constexpr const char* kQ1 =
      "Scheduled job is in progress. Modifying the Scheduler parameters will interrupt the job and it will "
      "restart only at the modified time.\n\nWould you like to proceed?";
  static constexpr const char* kQ2 = "Scheduled job is in progress. Would you like to stop it and delete the job?";
  static constexpr const char* kSaveFailed = "The schedule could not be saved.";
  // Told when the first sign-in made the account's schedule, with its time of day, and where to change it.
  static constexpr const char* kDefaultScheduleNote = "A daily backup is scheduled at %@.";
  static constexpr const char* kDefaultScheduleNoteMore = "You can change it in the Scheduler tab.";
  // kSaveFailed and the reason, as the person is shown it.
  static std::string saveFailedText(const std::string& reason);

 private:
  ScheduleAccount account() const;
  // Asks the daemon to store the account's cut-off values.
  void sendCutoff(platform::PlistDict values);
  Files files() const;
  std::string text(const std::string& key) const;
  bool lockFileExists() const;
  bool belongsToForm(const Item& running) const;
  // Removes R's schedule, runs between, writes "3" into the state file and stops R.
  void interrupt(const Item& running, const std::function<void()>& between);
  void reloadForm() { setSchedulerUI(velmorSchedulerDetailsForCurrentUser()); }
  void captureTypeTitle();
  void enableStartTimeUnlessLocked();
  bool saveSchedulerDetails();
  void registerAlerts();
  void loadNotificationControls(const Items& shown);
  void setCutOffUI();
  void setNotifyMeToolTip();
  int ask(const std::string& message, const std::vector<std::string>& buttons) { return host_->ask(message, buttons); }
  void message(const std::string& message);
  std::unique_ptr<platform::DispatchTimer> makeTimer(std::chrono::steady_clock::duration after,
                                                     std::function<void()> handler, bool repeating);

  Options options_;
  SchedulerHost noHost_;
  SchedulerHost* host_ = &noHost_;
  NextRunCalculator nextRun_;
  std::unique_ptr<ScheduleChangeClient> changes_;
  std::unique_ptr<ScheduleList> list_;
  std::string listAccount_;
  // The page belongs to the window once the shell shows it; deleted here only while it has no parent.
  QPointer<QWidget> page_;
  QPointer<SchedulerForm> form_;

  bool isDirtyWindow_ = false;
  bool startImmediateJobButtonchanged_ = false;
  bool isRestoreTab_ = false;
  bool typeMenuShown_ = false;  // as the account's sign-in set it
  bool isScheduleRestore_ = false;
  bool isRestoreScheduleJobcreated_ = false;
  bool notifyMeChanged_ = false;
  bool startMissedJobChanged_ = false;
  bool guideShown_ = false;
  bool observing_ = false;
  std::string typeTitle_;
  std::string rememberedEmail_;
  std::unique_ptr<platform::DispatchTimer> displayTimer_;
  std::unique_ptr<platform::DispatchTimer> savedNoticeTimer_;
  std::unique_ptr<platform::DispatchTimer> guideTimer_;
};

}  // namespace velmor::app
