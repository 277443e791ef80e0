// The monitor's scheduler in full: the store of the machine's schedules, run now and stop, the scheduler
// window with its table and its edit sheet, and the status questions of the tray. It keeps the operation
// names of the tray's calls and hands the work to ScheduleStore, RunNowAndStop and ScheduleEditSheet; the
// window itself is a SchedulerWindowView (the Qt window in the program, a recording view in tests).
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/NextRunCalculator.h"
#include "monitor/scheduler/InProgressMessageWindow.h"
#include "monitor/scheduler/MonitorScheduler.h"
#include "monitor/scheduler/RunNowAndStop.h"
#include "monitor/scheduler/ScheduleEditSheet.h"
#include "monitor/scheduler/ScheduleForm.h"
#include "monitor/scheduler/SchedulerPathTable.h"
#include "monitor/scheduler/SchedulerWindowView.h"
#include "monitor/scheduler/ScheduleStore.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::monitor {

class VelmorSchedulerController : public MonitorScheduler {
 public:
  using Item = VelmorScheduleItem;
  using Ask = std::function<int(const std::string&, const std::string&, const std::optional<std::string>&)>;

  struct Options {
    MonitorScheduler::Options base;
    // A resource key's value (the key itself when there is none), and the home folder of the profile.
    std::function<std::string(const std::string&)> resource;
    std::string home;
    std::shared_ptr<platform::Clock> clock;
    std::function<bool(const std::string&)> isZTSUser;
    std::function<bool(const nlohmann::json&, int)> sendData;
    std::function<void(const std::string&)> post;
    std::function<bool()> linkUp;
    // Modal panels (the alert panel in the program, scripted answers in tests).
    Ask ask;
    std::function<void(const std::string&)> showScheduledWindow;
    std::function<void()> resetProgressWindow;
    // How long an archive change waits for the daemon's answer; the setting "ScheduleArchiveLockSeconds"
    // when unset.
    std::optional<std::chrono::milliseconds> answerTimeout;
    // How the main thread waits for the daemon's answer to a change (ScheduleStore::Options); unset: the
    // Qt loop runs meanwhile when there is a Qt program.
    std::function<void(const std::function<bool()>&)> waitWhile;
    // Makes the window on the first loadNib; nullptr makes the Qt window.
    std::function<std::unique_ptr<SchedulerWindowView>(VelmorSchedulerController&)> makeView;
  };

  explicit VelmorSchedulerController(Options options);
  ~VelmorSchedulerController() override;

  ScheduleStore& store() { return store_; }
  RunNowAndStop& runNow() { return runNow_; }
  const NextRunCalculator& nextRun() const { return nextRun_; }
  const SchedulerPathTable& paths() const { return paths_; }
  ScheduleEditSheet& editSheet() { return sheet_; }
  SchedulerWindowView* view() { return view_.get(); }
  // The small window that says an immediate backup was scheduled (run now's message); nullptr before it
  // first shows.
  InProgressMessageWindow* inProgressMessage() const { return inProgressMessage_.get(); }
  void showInProgressMessage(const std::string& text);
  // A line of the interactive trace (the window's own steps).
  void traceLine(const std::string& line) const { trace(line); }

  // What a change the daemon did not make shows before its reason.
  static constexpr const char* kNotSavedText = "The scheduled job could not be saved.";
  // The question before a new cut-off is stored, with the picked time on the 12-hour clock.
  static std::string cutoffQuestion(std::chrono::system_clock::time_point cutoff);

  // --- Tray calls ---
  std::optional<Item> backupNow() override;
  bool setStatus(const Item& item, std::uint32_t status) override { return store_.setStatus(item, status); }
  void scheduleChangeAnswered(const nlohmann::json& data) override { store_.answered(data); }
  bool stopRunningSchedule() override;
  bool stopSchedulerSubmenu() override;
  void loadNib() override;
  void showSchedulerMainWindow() override;
  void velmorInitializeSchedulerSettings() override;
  bool schedulerSummaryWindowVisible() const override { return view_ && view_->isWindowVisible(); }
  bool isNibLoadedForUser(const std::string& user) const { return loadedUsers_.count(user) != 0; }

  // --- The window ---
  // `ReloadSchedules:`: the list from the archive; the selection follows its item.
  void reloadSchedules();
  void startRefreshTimer();
  void stopRefreshTimer();
  bool refreshTimerRuns() const { return refreshTimer_ != nullptr; }
  // `editSchedule:`, `deleteSchedule:`, the window's stop item and `stopScheduleFromMenu:`.
  void editSchedule();
  void deleteSchedule();
  bool stopFromWindow();
  bool stopScheduleFromMenu();
  // `sheetDidEnd:returnCode:contextInfo:`.
  void sheetDidEnd(int returnCode, const std::string& context);
  // `validateMenuItem:` for an item of the context menu (stop, or any other).
  bool validateMenuItem(bool stopItem) const;
  // `windowWillClose:`.
  void windowWillClose();
  std::optional<Item> selectedItem() const;

  // --- The form ---
  ScheduleFormState& form() { return form_; }
  std::chrono::system_clock::time_point now() const { return options_.clock->systemNow(); }
  // `updateUIForSelectedItem`: the form shows the selected item (nothing changes while its edits wait).
  void updateUIForSelectedItem();
  // A deferred control changed: the schedule part (repeat: the daily box, a day or the immediate box), or
  // the e-mail part.
  void scheduleSettingsChanged(bool repeat);
  void emailSettingsChanged() { isEmailChanged_ = true; }
  // The cut-off box or time changed: stored for the job's target with the next save.
  void cutoffSettingsChanged() {
    form_.cutoffChanged = true;
    scheduleSettingsChanged(false);
  }
  // The tip of the "when to notify" choice: the signed-in account's failure threshold while e-mail is on.
  std::string notifyToolTip() const;
  // `saveChanges:`: true when the pending edits were stored (or there were none).
  bool saveChanges();
  // The save prompt before the selection moves and when the window closes.
  void savePrompt();
  // `ImmidiatelyRunSchedule:` with the immediate box's state after the click: applies at once (the job
  // becomes immediate, or goes when the box is cleared; a running job is stopped after its question).
  bool immidiatelyRunSchedule(bool on);
  bool isScheduleChanged() const { return isScheduleChanged_; }
  bool isEmailChanged() const { return isEmailChanged_; }

  static constexpr const char* kStopAndDeleteQuestion =
      "Scheduled job is in progress. Would you like to stop it and delete the job?";
  static constexpr const char* kModifyQuestion =
      "Scheduled job is in progress. Modifying the Scheduler parameters will interrupt the job and it will restart "
      "only at the modified time.\n\nWould you like to proceed?";
  static constexpr const char* kStopAndStartImmediateQuestion =
      "Scheduled job is in progress. Would you like to stop it and start an immediate backup?";
  static constexpr const char* kPlanRefusal =
      "Your current plan does not allow data backup for this computer. Contact Dunmeer support for details.";

  // --- The edit sheet ---
  // `setScheduledJobFields:`.
  void setScheduledJobFields();
  // `updateSchedulerEditWindow:`: true when the sheet closed.
  bool updateSchedulerEditWindow();
  void cancelSchedulerEditWindow();
  bool shouldEditOnceJob() const { return shouldEditOnceJob_; }
  const std::optional<Item>& scheduleItemOfSelectedIndex() const { return openedItem_; }

 private:
  int panel(const std::string& text, const std::string& defaultTitle,
            const std::optional<std::string>& alternate = std::nullopt) const;
  void trace(const std::string& line) const;
  std::string pathOf(int id) const { return paths_.pathForApplicationFile(id); }
  std::optional<platform::PlistDict> loginDetails() const;
  // The signed-in account by the login details ("Username" for a storage-service account, else
  // "VelmorUsername"); "" without details.
  std::string signedInAccount() const;
  // The item that stands for the signed-in account's online backup while no row is chosen.
  Item signedInOnlineBackup() const;
  ScheduleEditSheet::Stored storedOptions(const Item& item) const;
  void writePreferences(const Item& item) const;
  // The account's cut-off file (the daemon reads it when a scheduled backup runs), "" when unknown.
  std::string cutoffFile(const Item& item) const;
  // The sheet's cut-off switch and time for the item's target, sent for the daemon to store.
  void writeCutoff(const Item& item, bool on, std::chrono::system_clock::time_point at) const;
  // The notification file of the item's account, or of the signed-in account without one; "" when unknown.
  std::string notificationFile(const Item* item) const;
  // The e-mail switch, addresses and "when" choice of the item's kind (the online kind without an item):
  // read when the file has them; written with every other key of the file kept.
  void readNotification(const Item* item, bool& emailOn, std::string& emails, int& notifyTag) const;
  void writeNotification(const Item* item, bool emailOn, const std::string& emails, int notifyTag) const;

  Options options_;
  // Before the store: the store's first reload tells the (absent) view.
  std::unique_ptr<SchedulerWindowView> view_;
  SchedulerPathTable paths_;
  ScheduleStore store_;
  RunNowAndStop runNow_;
  NextRunCalculator nextRun_;
  ScheduleEditSheet sheet_;
  std::set<std::string> loadedUsers_;
  std::unique_ptr<platform::DispatchTimer> refreshTimer_;
  std::optional<Item> openedItem_;
  bool shouldEditOnceJob_ = false;
  bool validAddresses(const std::string& emails) const;
  bool createNewScheduleFromUI();
  // `createNewScheduleFromUIBeforeDeleteWithSelectedSchdule:`: item as a fresh waiting job.
  Item freshCopy(const Item& item) const;
  // Clears the change flags and the item whose edits were pending.
  void dropEdits();

  ScheduleFormState form_;
  std::unique_ptr<InProgressMessageWindow> inProgressMessage_;
  std::optional<Item> changedItem_;
  bool isScheduleChanged_ = false;
  bool isEmailChanged_ = false;
};

}  // namespace velmor::monitor
