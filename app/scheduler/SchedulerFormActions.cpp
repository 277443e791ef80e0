// The schedule editor's form: loading it from the list and the settings files, the type choice with the
// plan rules, the schedule controls' actions with their questions while a scheduled job runs, the
// notification and cut-off controls, the administrator's locks.
#include <QTime>
#include <ctime>

#include "app/scheduler/SchedulerController.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace form_actions_detail {

constexpr const char* kOnlinePlanRefusal = "Online backup is not part of your plan. Upgrade to back up online.";
constexpr const char* kUnlimitedPlanRefusal = "Scheduled online backups are not available for this account.";

// A key's position in the returned list is the index of its flag in lockSchedulerDetails, so both
// lists must keep the same order. Any tag but the local one gets the DB keys.
std::array<const char*, SchedulerForm::kLockCount> lockKeys(int tag) {
  if (tag == ScheduleFormState::kLocal) return {"nxttrftimeLB", "freqLB", "cutoffLB", "emailLB", "desknotiLB", "missschLB"};
  return {"nxttrftimeDB", "freqDB", "cutoffDB", "emailDB", "desknotiDB", "missschDB"};
}

}  // namespace form_actions_detail

using namespace form_actions_detail;

// --- Locks ---

bool SchedulerController::lockFileExists() const {
  // An empty path and a file that does not read as a dictionary both count as no lock file. The
  // keys inside do not matter: a file whose flags are all false still gives true.
  const std::string path = files().lockFile;
  return !path.empty() && platform::PropertyList::readDictionary(path).has_value();
}

// Returns whether the lock file could be read, not whether a control is locked; setSchedulerUI
// opens the start time itself when the answer is false. Without a file the method leaves before
// applyLocks.
bool SchedulerController::lockSchedulerDetails() {
  const std::string path = files().lockFile;
  const auto locks = path.empty() ? std::nullopt : platform::PropertyList::readDictionary(path);
  if (!locks) return false;
  std::array<bool, SchedulerForm::kLockCount> on{};
  const int tag = form().selectedTag();
  // Network-drive schedules are never locked.
  if (tag != ScheduleFormState::kNetworkDrive) {
    const auto keys = lockKeys(tag);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto it = locks->find(keys[i]);
      on[i] = it != locks->end() && it->second.boolValue();
    }
  }
  form().applyLocks(on);
  return true;
}

void SchedulerController::enableStartTimeUnlessLocked() {
  if (!lockFileExists()) form().setStartTimeEnabled(true);
}

void SchedulerController::resetUI() {
  if (!form_) return;
  form_->setAllEnabled();
  form_->hideLocks();
}

// --- Loading the form ---

void SchedulerController::setSchedulerUI(const Items& items) {
  SchedulerForm& f = form();
  if (isRestoreTab_) {
    setRestoreScheduleerUI();
    return;
  }
  f.setRestoreTexts(false);
  f.resetSchedulerUI();
  f.setCutoffControlsShown(true);
  f.setStartImmediately(false);
  if (!lockSchedulerDetails()) f.setStartTimeEnabled(true);
  Items kept;
  const bool storage = account().isStorageService;
  // Only a storage-service account has its list cut down to the chosen type; for other accounts
  // every item goes on to the form.
  for (const auto& item : items)
    if (!storage || item.backupType() == static_cast<std::uint32_t>(f.selectedTag())) kept.push_back(item);
  f.resetSchedulerUI();
  loadNotificationControls(kept);
  // Restore items are skipped. With several backup items the start time of the last one stays,
  // because each pass overwrites the one before.
  for (const auto& item : kept) {
    if (item.scheduleType() != 0) continue;
    f.setStartTime(item.scheduleTime());
    setCutOffUI();
    setDaysUI(item);
  }
  if (kept.empty() && !isDirtyWindow_) f.setStartImmediately(false);
  setCutOffUI();
  setNotifyMeToolTip();
}

// Reads the current user's list itself instead of using the items given to setSchedulerUI, and
// takes a schedule type other than 0 as a restore. The cut-off controls hidden here are shown
// again by setSchedulerUI for backups.
void SchedulerController::setRestoreScheduleerUI() {
  SchedulerForm& f = form();
  f.resetSchedulerUI();
  f.setCutoffControlsShown(false);
  f.setRestoreTexts(true);
  f.setStartImmediately(false);
  Items restores;
  for (const auto& item : velmorSchedulerDetailsForCurrentUser())
    if (item.scheduleType() != 0) restores.push_back(item);
  loadNotificationControls(restores);
  for (const auto& item : restores) {
    f.setStartTime(item.scheduleTime());
    setDaysUI(item);
  }
}

// Takes the first source that has something: the saved controls, then the first shown item, then
// defaults. Values from an item are also written by writeNotificationDetails once the form is
// filled. The defaults switch on only the desktop and missed-schedule boxes and leave email and
// the notify choice as the caller's reset left them.
void SchedulerController::loadNotificationControls(const Items& shown) {
  SchedulerForm& f = form();
  const ScheduleAccount current = account();
  const auto controls = notificationFiles().notificationControls(f.selectedTag(), isRestoreTab_, current.userName);
  if (controls) {
    f.setEmail(controls->emailOn, controls->addresses);
    f.setEmailControlsEnabled(controls->emailOn);
    f.setDesktop(controls->desktopOn);
    f.setMissed(controls->missedOn);
    f.setNotifyTag(controls->notifyTag);
    return;
  }
  if (!shown.empty()) {
    const Item& first = shown.front();
    f.setEmail(first.sendEmailNotification(), first.emailids());
    f.setEmailControlsEnabled(first.sendEmailNotification());
    f.setDesktop(first.displayDesktopNotification());
    f.setMissed(first.shouldStartMissedScheduleBackup());
    f.setNotifyTag(first.notifyOnFailure() ? 1 : 0);
    writeNotificationDetails();
    return;
  }
  f.setDesktop(true);
  f.setMissed(true);
}

// Locks go on before the cut-off values because the last step reads whether the cut-off box is
// enabled: with the cut-off on but its box disabled, the time field is disabled too. Without saved
// controls nothing is touched.
void SchedulerController::setCutOffUI() {
  const auto cutoff = notificationFiles().cutoffControls(form().selectedTag());
  if (!cutoff) return;
  lockSchedulerDetails();
  form().setCutoff(cutoff->on);
  if (cutoff->time) form().setCutoffTime(*cutoff->time);
  form().setCutoffTimeEnabled(cutoff->on && form().cutoffBox()->isEnabled());
}

void SchedulerController::setNotifyMeToolTip() {
  form().setNotifyHelpToolTip(QString::fromStdString(
      notificationFiles().failureToolTip(account().userName, form().emailChecked(), text("ApplicationName"))));
}

// A daily, hourly or monthly item checks all days and gets title 7. A selected-days item with
// three days clears the boxes, checks those three and gets title 3; one without days ends with
// title 0 and none checked. An immediate item leaves the day boxes and title as they are.
void SchedulerController::setDaysUI(const Item& item) {
  SchedulerForm& f = form();
  const auto frequency = item.frequency();
  if (frequency == Item::kDaily || frequency == Item::kHourly || frequency == Item::kMonthly) {
    // Shown as every day; the list keeps the item's own frequency until a schedule control is edited.
    f.resetAllDays(true);
    f.setDailyJobTitle(7);
    f.setStartImmediately(false);
    return;
  }
  if (frequency == Item::kImmediate) {
    f.setStartImmediately(true);
    // The start time is closed only for an immediate item of the mode on screen, type 1 on the
    // restore tab and type 0 otherwise, and only without a lock file.
    const bool ofMode = item.scheduleType() == (isRestoreTab_ ? 1u : 0u);
    if (ofMode && !lockFileExists()) f.setStartTimeEnabled(false);
    return;
  }
  f.setStartImmediately(false);
  enableStartTimeUnlessLocked();
  const auto& days = item.selectedDaysForSchedule();
  f.setDailyJobTitle(days ? static_cast<int>(days->size()) : 0);
  f.resetAllDays(false);
  if (days)
    for (const auto day : *days) f.setDayChecked(static_cast<int>(day), true);
}

// --- Type choice and the other screens' entry points ---

void SchedulerController::captureTypeTitle() { typeTitle_ = form().typePopUp()->currentText().toStdString(); }

// Pending edits are settled first, since reloadForm would drop them. Then come the plan rules,
// which go back to the local type and leave; only a permitted choice reaches the reload and the
// new title.
void SchedulerController::backupSetSelection() {
  SchedulerForm& f = form();
  if (isDirtyWindow_) {
    // Any answer but Yes drops the edits, and so does a host that returns the default 0.
    if (ask("Do you want to save the changes?", {"Yes", "No"}) == 1)
      saveChanges();
    else
      startImmediateJobButtonchanged_ = false;
    isDirtyWindow_ = false;
  }
  const ScheduleAccount current = account();
  if (current.planType == "MobileOnly" && f.selectedTag() == ScheduleFormState::kOnline) {
    if (ask(kOnlinePlanRefusal, {"Upgrade", "Close"}) == 1) host_->upgrade();
    f.selectTag(ScheduleFormState::kLocal);
    return;
  }
  if (current.planType == "Unlimited" && !current.unlimitedAccess) {
    ask(kUnlimitedPlanRefusal, {"OK"});
    f.selectTag(ScheduleFormState::kLocal);
    return;
  }
  reloadForm();
  // Read after the reload, so the days are those of the newly chosen type. None or seven checked
  // days give the daily title; one to six, for example three, give the week-day title.
  const auto days = f.checkedDays();
  f.dailyBox()->setText(days.empty() || days.size() == 7 ? QStringLiteral("&Daily schedule")
                                                         : QStringLiteral("Week-&Day(s)"));
  captureTypeTitle();
  host_->setSearchPlaceholder("Search your account");
}

void SchedulerController::SelectOnlineMenuItem(int tag) {
  form().selectTag(tag);
  reloadForm();
}

void SchedulerController::hideBackButton() {
  form().setBackButtonShown(false);
  SelectOnlineMenuItem(ScheduleFormState::kOnline);
}

void SchedulerController::showBackupButton() {
  form().setBackButtonShown(true);
  SelectOnlineMenuItem(ScheduleFormState::kLocal);
}

void SchedulerController::backToLocalBackupTab() {
  hideBackButton();
  host_->displayLocalBackupView();
}

void SchedulerController::loadBackupType(bool privateCloud) {
  // Kept without regard to the restore tab, so that setIsRestoreTab can bring the menu back to
  // this state later.
  typeMenuShown_ = account().isStorageService && !privateCloud;
  form().setTypeMenuShown(typeMenuShown_ && !isRestoreTab_);
  setNotifyMeToolTip();
}

void SchedulerController::setIsRestoreTab(bool value) {
  // Must run before isRestoreTab_ is overwritten, since only the step from restore to backup
  // brings the type menu back.
  if (isRestoreTab_ && !value && form_) form_->setTypeMenuShown(typeMenuShown_);
  isRestoreTab_ = value;
}

void SchedulerController::showRestoreSchedule() {
  isRestoreTab_ = true;
  form().setTypeMenuShown(false);
  UpdateSchedulerTab();
}

void SchedulerController::displaySchedulerGuide(bool show) {
  if (guideShown_ || !show) {
    hideSchedulerGuide();
    return;
  }
  SchedulerForm& f = form();
  f.setGuideShown(SchedulerForm::kStartTimeGuide, true);
  f.setGuideShown(SchedulerForm::kDaysGuide, true);
  if (!isRestoreTab_) f.setGuideShown(SchedulerForm::kCutoffGuide, true);
  guideShown_ = true;
  guideTimer_ = makeTimer(std::chrono::seconds(10), [this] { hideSchedulerGuide(); }, false);
}

void SchedulerController::hideSchedulerGuide() {
  if (form_) form_->hideGuides();
}

// --- Schedule controls ---

bool SchedulerController::belongsToForm(const Item& running) const {
  // A running item concerns the form only while its modified value is 0 and it matches the mode on
  // screen. For backups the backup type must also equal the chosen tag, so a running backup of
  // type 1 does not concern a form with tag 2.
  if (running.status() != Item::kInProgress || running.modified() != 0) return false;
  if (isRestoreTab_) return running.scheduleType() == 1;
  return running.scheduleType() == 0 && running.backupType() == static_cast<std::uint32_t>(form_->selectedTag());
}

// The question comes before the form or the list is changed, so that any answer but Yes can put
// the saved state back with reloadForm. After Yes the changes are handed to interrupt as its
// follow-up; with no such job they run at once. No checked day means removing the schedule instead
// of updating it.
void SchedulerController::getSelectedDays() {
  isDirtyWindow_ = true;
  SchedulerForm& f = form();
  const int n = static_cast<int>(f.checkedDays().size());
  const auto running = getRunningScheduleOfCurrentUser();
  const auto settle = [&] {
    f.setDailyJobTitle(n);
    if (f.dailyChecked()) f.setStartImmediately(false);
    enableStartTimeUnlessLocked();
  };
  if (running && belongsToForm(*running) &&
      (running->frequency() == Item::kImmediate || running->frequency() == Item::kDaily ||
       running->frequency() == Item::kSelectedDays)) {
    if (ask(kQ1, {"Yes", "No"}) != 1) {
      reloadForm();
      return;
    }
    // The follow-up refers to locals of this method, so it must not be kept beyond this call.
    interrupt(*running, [&] {
      settle();
      if (n == 0) {
        removeSchduleJobsForUser(running->username(), static_cast<int>(running->scheduleType()));
      } else {
        updateSchedulerDetails();
        displayNextSchedule();
      }
    });
    return;
  }
  settle();
  if (n != 0)
    updateSchedulerDetails();
  else if (running)
    removeSchduleJobsForUser(running->username(), static_cast<int>(running->scheduleType()));
  else
    removeSchduleJobsForUser(account().userName + ": " + account().consoleUser);
}

void SchedulerController::setDailyJob() {
  isDirtyWindow_ = true;
  SchedulerForm& f = form();
  const bool daily = f.dailyChecked();
  const auto running = getRunningScheduleOfCurrentUser();
  const bool belongs = running && belongsToForm(*running);
  if (belongs && !daily) {
    if (ask(kQ2, {"Yes", "No"}) != 1) {
      reloadForm();
      return;
    }
    f.dailyBox()->setText(QStringLiteral("&Daily schedule"));
    f.resetAllDays(false);
    enableStartTimeUnlessLocked();
    // With start-immediately still on, control leaves this branch for the shared end, which calls
    // updateSchedulerDetails instead of interrupting the job.
    if (!f.startImmediately()) {
      interrupt(*running, {});
      return;
    }
  } else if (belongs && daily) {
    if (ask(kQ1, {"Yes", "No"}) != 1) {
      reloadForm();
      return;
    }
    interrupt(*running, [&] {
      f.dailyBox()->setText(QStringLiteral("&Daily schedule"));
      f.resetAllDays(true);
      enableStartTimeUnlessLocked();
      f.setStartImmediately(false);
      updateSchedulerDetails();
      displayNextSchedule();
    });
    return;
  }
  f.dailyBox()->setText(QStringLiteral("&Daily schedule"));
  f.resetAllDays(daily);
  f.setStartTimeEnabled(true);
  if (daily) f.setStartImmediately(false);
  // A schedule remains only if the daily box or start-immediately is on. Otherwise jobs are
  // removed by the running item's user and type, or by the owner key when nothing runs.
  if (daily || f.startImmediately())
    updateSchedulerDetails();
  else if (running)
    removeSchduleJobsForUser(running->username(), static_cast<int>(running->scheduleType()));
  else
    removeSchduleJobsForUser(account().ownerKey());
}

// Start-immediately and the day schedule exclude each other, so clearSchedule unchecks the days in
// both directions. Switching on over a running job of this form replaces it after kQ1; switching
// off asks kQ2 only if that job is itself immediate. Other cases go through without a question.
void SchedulerController::immidiatelyRunSchedule() {
  isDirtyWindow_ = true;
  startImmediateJobButtonchanged_ = true;
  SchedulerForm& f = form();
  const bool on = f.startImmediately();
  const auto running = getRunningScheduleOfCurrentUser();
  const bool belongs = running && belongsToForm(*running);
  const bool locked = lockFileExists();
  const auto clearSchedule = [&] {
    f.setDailyChecked(false);
    f.resetAllDays(false);
    if (!locked) {
      f.setCutoffTimeEnabled(true);
      f.setStartTimeEnabled(true);
    }
  };
  if (on && belongs) {
    // The running job stops and an immediate job takes its place.
    if (ask(kQ1, {"Yes", "No"}) != 1) {
      reloadForm();
      return;
    }
    interrupt(*running, [&] {
      clearSchedule();
      f.setStartTime(nextRun_.now());
      updateSchedulerDetails();
      displayNextSchedule();
    });
    return;
  }
  if (!on && belongs && running->frequency() == Item::kImmediate) {
    if (ask(kQ2, {"Yes", "No"}) != 1) {
      reloadForm();
      return;
    }
    clearSchedule();
    displayNextSchedule();
    interrupt(*running, {});
    return;
  }
  clearSchedule();
  if (on) {
    f.setStartTime(nextRun_.now());
    // clearSchedule has just opened the start time; it closes again because an immediate job takes
    // the current time set above.
    if (!locked) f.setStartTimeEnabled(false);
    updateSchedulerDetails();
    return;
  }
  if (!locked) f.setStartTimeEnabled(true);
  if (running)
    removeSchduleJobsForUser(running->username(), static_cast<int>(running->scheduleType()));
  else
    removeSchduleJobsForUser(account().ownerKey());
}

// A running daily or selected-days job of this form is interrupted after kQ1 before the edit is
// applied. A running immediate job of the chosen backup type makes the edit revert. Otherwise the
// edit is applied at once.
void SchedulerController::editSchedule() {
  isDirtyWindow_ = true;
  const auto running = getRunningScheduleOfCurrentUser();
  if (running && belongsToForm(*running) &&
      (running->frequency() == Item::kDaily || running->frequency() == Item::kSelectedDays)) {
    if (ask(kQ1, {"Yes", "No"}) != 1) {
      reloadForm();
      return;
    }
    interrupt(*running, [&] {
      updateSchedulerDetails();
      displayNextSchedule();
    });
    return;
  }
  if (running && running->backupType() == static_cast<std::uint32_t>(form().selectedTag()) &&
      running->frequency() == Item::kImmediate) {
    // The time of a running immediate job stays.
    reloadForm();
    return;
  }
  updateSchedulerDetails();
}

// --- Notification and cut-off controls ---

void SchedulerController::emailTextBegan() { rememberedEmail_ = form().emailText(); }

void SchedulerController::emailTextChanged() {
  // Stopping before starting makes the timer's wait count from the latest change to the text.
  stopSchduleJobDisplayTimer();
  startSchduleJobDisplayTimer();
  if (form().emailText() != rememberedEmail_) isDirtyWindow_ = true;
}

void SchedulerController::sendEmailNotificationButtonStateToggle() {
  isDirtyWindow_ = true;
  form().setEmailControlsEnabled(form().emailChecked());
  setNotifyMeToolTip();
  captureTypeTitle();
}

void SchedulerController::notifyMe() {
  isDirtyWindow_ = true;
  captureTypeTitle();
}

void SchedulerController::editNotifyMeOnDesktop() {
  isDirtyWindow_ = true;
  notifyMeChanged_ = true;
  captureTypeTitle();
}

void SchedulerController::editStartMissedScheduleJob() {
  isDirtyWindow_ = true;
  startMissedJobChanged_ = true;
  captureTypeTitle();
}

void SchedulerController::editCutOffTime() {
  if (form().cutoffChecked()) isDirtyWindow_ = true;
}

void SchedulerController::enableCutoffTime() {
  isDirtyWindow_ = true;
  if (isScheduleBackupInProgress() && scheduleOperationType() == 1) return;
  SchedulerForm& f = form();
  if (!f.cutoffChecked()) return;
  f.setCutoffTimeEnabled(true);
  const std::string question = platform::format(
      "You have set '%@' as the cut-off time for the scheduled backup operation. This may terminate the scheduled "
      "job before it completes.\n\n",
      f.cutoffPicker()->time().toString(f.cutoffPicker()->displayFormat()).toStdString());  // as the field shows it
  if (ask(question, {"OK", "Cancel"}) == 1) {
    captureTypeTitle();
  } else {
    // Any answer but OK takes the check mark back off; the window stays marked as edited.
    f.setCutoff(false);
  }
}

}  // namespace velmor::app
