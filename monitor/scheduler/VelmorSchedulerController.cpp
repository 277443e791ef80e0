/*
 * Applies the scheduler window's rules between three parties: the view (table, form, edit sheet),
 * the schedule store, and the run-now and stop requests. Jobs are edited by two paths: the edit
 * sheet ends in updateSchedulerEditWindow, and the form beside the table ends in saveChanges or
 * immidiatelyRunSchedule. Both build a changed copy of the selected item and hand it to the store
 * together with the old one, and go on to the cut-off and notification files once the store has
 * accepted it. Pending form edits are tracked by isScheduleChanged_, isEmailChanged_ and
 * changedItem_, and while a change flag is set a refresh leaves the form alone. A five-second
 * timer rereads the store while the window is shown, and it is stopped while the edit sheet is
 * open.
 */
#include "monitor/scheduler/VelmorSchedulerController.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QCoreApplication>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/ScheduleDates.h"
#include "common/foundation/ScheduleNotificationFiles.h"
#include "common/foundation/Settings.h"
#include "common/widgets/LoopWait.h"
#include "monitor/scheduler/SchedulerControllerDetail.h"
#include "monitor/scheduler/SchedulerWindow.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
using scheduler_detail::accountPart;
using scheduler_detail::fileExists;
using scheduler_detail::textIn;

namespace {

// Compared by value in sheetDidEnd, so a caller must pass exactly this text for the answer to
// count as a stop.
constexpr const char* kStopContext = "Stop transfer";

// Day 0 of the following month is the last day of this one, so the result relies on localDate
// carrying out-of-range fields over: (2024, 2) asks for 0 March and gives 29. December asks for
// month 13 in the same way. Noon keeps the date clear of clock changes around midnight.
int monthLength(int year, int month) {
  return ScheduleDates::fields(ScheduleDates::localDate(year, month + 1, 0, 12, 0, 0)).tm_mday;
}

// The chosen day of the month of `month`, clamped to its length, at the time of day of `timeOf`.
ScheduleDates::Time monthlyDate(ScheduleDates::Time month, int day, ScheduleDates::Time timeOf) {
  // The tm fields count years from 1900 and months from 0, hence the + 1900 and + 1. A day of 31
  // in April is clamped to 30.
  const std::tm in = ScheduleDates::fields(month);
  const std::tm at = ScheduleDates::fields(timeOf);
  const int year = in.tm_year + 1900, number = in.tm_mon + 1;
  return ScheduleDates::localDate(year, number, std::clamp(day, 1, monthLength(year, number)), at.tm_hour, at.tm_min,
                                  at.tm_sec);
}

// The machine setting "ScheduleArchiveLockSeconds": how long a change waits for the daemon, which waits for
// the archive's lock (20 seconds when unset or not a positive number).
std::chrono::milliseconds answerTimeoutSetting() {
  // The whole text must be a number from 1 to 3600. "15s" stops the parse before the end, "0" is
  // not positive, and 7200 or an overflowing value is above the limit, so each of these gives 20.
  const std::string text = Settings::shared().text("ScheduleArchiveLockSeconds", "20");
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  return std::chrono::seconds(end != text.c_str() && *end == '\0' && seconds > 0 && seconds <= 3600 ? seconds : 20);
}

}  // namespace

// The base class takes its copy of options.base before options is moved from, and the later
// members read options_ instead of the emptied parameter. The callbacks capture this, so the
// controller must stay at its address for as long as the store and runNow_ can call them.
VelmorSchedulerController::VelmorSchedulerController(Options options)
    : MonitorScheduler(options.base),
      options_(std::move(options)),
      paths_(options_.resource, options_.home),
      store_(ScheduleStore::Options{
          options_.base.archivePath.empty() ? paths_.pathForApplicationFile(SchedulerPathTable::kScheduleArchive)
                                            : options_.base.archivePath,
          options_.base.profileName, options_.sendData, options_.post,
          [this] {
            // The view is looked up at the time of the call, because the store exists before
            // loadNib has made a window and also works without one.
            if (view_) view_->reloadRows();
          },
          options_.base.trace, options_.answerTimeout ? *options_.answerTimeout : answerTimeoutSetting(),
          options_.waitWhile ? options_.waitWhile : widgets::loopWait(),
          [this](const std::string& reason) { panel(std::string(kNotSavedText) + " " + reason, "OK"); }}),
      runNow_(
          RunNowAndStop::Options{
              options_.resource ? options_.resource("UserInfoPath") : std::string(),
              platform::Paths::standardize(options_.resource ? options_.resource("SchedulerStatusInfoPath") : std::string()),
              options_.clock, options_.linkUp,
              [this] { return options_.base.sendCoreOperation && options_.base.sendCoreOperation(3); }, options_.ask,
              options_.showScheduledWindow ? options_.showScheduledWindow
                                           : [this](const std::string& text) { showInProgressMessage(text); },
              options_.resetProgressWindow, options_.base.trace},
          paths_, store_),
      nextRun_(options_.clock) {
  if (!options_.clock) options_.clock = platform::Clock::real();
}

// The timer's handler captures this, so it is cancelled before any member it uses is destroyed.
VelmorSchedulerController::~VelmorSchedulerController() { stopRefreshTimer(); }

void VelmorSchedulerController::showInProgressMessage(const std::string& text) {
  // Widgets only in a program with a window system; elsewhere the line goes to the trace.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    trace(text);
    return;
  }
  // Made at the first message and reused, so a later message replaces the text of the same window
  // instead of opening another.
  if (!inProgressMessage_) inProgressMessage_ = std::make_unique<InProgressMessageWindow>();
  inProgressMessage_->setTitle(DKLocalizedString("ApplicationFullName"));
  inProgressMessage_->show(text);
}

void VelmorSchedulerController::trace(const std::string& line) const {
  if (options_.base.trace) options_.base.trace(line);
}

// The default button answers 1 and the alternate 0. With no ask hook the answer is 0, so
// savePrompt then drops the edits and saveChanges turns a new cut-off off.
int VelmorSchedulerController::panel(const std::string& text, const std::string& defaultTitle,
                                     const std::optional<std::string>& alternate) const {
  return options_.ask ? options_.ask(text, defaultTitle, alternate) : 0;
}

// The file is read again at each call, so a sign-in that changed since the last one is seen. No
// file means no result, which callers treat either as a refusal or as an empty dictionary.
std::optional<platform::PlistDict> VelmorSchedulerController::loginDetails() const {
  const std::string path = pathOf(SchedulerPathTable::kLoginDetails);
  if (!fileExists(path)) return std::nullopt;
  return platform::PropertyList::readDictionary(path);
}

// --- Tray calls ---

std::optional<VelmorScheduleItem> VelmorSchedulerController::backupNow() { return runNow_.backupNow(); }

// With a window the selected row takes part and questions appear as sheets on it. Without one no
// row is passed and the questions go through panel.
bool VelmorSchedulerController::stopRunningSchedule() {
  if (view_) return stopFromWindow();
  return runNow_.stopRunningSchedule(store_.configuredSchedules(), std::nullopt,
                                     [this](const std::string& text, const std::string& def,
                                            const std::optional<std::string>& alternate) { return panel(text, def, alternate); });
}

bool VelmorSchedulerController::stopSchedulerSubmenu() { return runNow_.stopSchedulerSubmenu(); }

void VelmorSchedulerController::loadNib() {
  const std::string& user = store_.consoleUser();
  if (loadedUsers_.count(user)) return;
  std::unique_ptr<SchedulerWindowView> made =
      options_.makeView ? options_.makeView(*this) : std::make_unique<SchedulerWindow>(*this);
  // The user is recorded after the view exists, so a factory that returned nothing is tried again
  // at the next call.
  if (!made) return;
  view_ = std::move(made);
  loadedUsers_.insert(user);
  view_->reloadRows();
}

void VelmorSchedulerController::showSchedulerMainWindow() {
  trace("Start of showSchedulerMainWindow In SchedulerController");
  if (!view_) return;
  // A call while the window is already open keeps the edits the user has pending; opening it from
  // hidden starts without them.
  if (!view_->isWindowVisible()) {
    isScheduleChanged_ = false;
    isEmailChanged_ = false;
  }
  reloadSchedules();
  // The window is shown before the timer is started because startRefreshTimer does nothing while
  // the window is invisible.
  view_->showWindow();
  startRefreshTimer();
}

void VelmorSchedulerController::velmorInitializeSchedulerSettings() { store_.velmorInitializeSchedulerSettings(); }

// --- The window ---

std::optional<VelmorScheduleItem> VelmorSchedulerController::selectedItem() const {
  // Returns a copy, so the result stays usable after the store replaces its list. The bounds test
  // covers a selected row beyond the end of the list, which then counts as no selection.
  if (!view_) return std::nullopt;
  const auto row = view_->selectedRow();
  const auto& list = store_.configuredSchedules();
  if (!row || *row >= list.size()) return std::nullopt;
  return list[*row];
}

void VelmorSchedulerController::reloadSchedules() {
  // Taken before the store rereads its list, since reloading the rows resets the table and
  // afterwards the old row number may belong to another job.
  const auto before = selectedItem();
  store_.velmorInitializeSchedulerSettings();
  if (!view_) return;
  if (before) {
    // The selection follows its item, not its row: another program may have added or removed rows above.
    const auto& list = store_.configuredSchedules();
    // Owner label, schedule type and backup type together identify a job. If the job was in row 2
    // and one was added above it, the search finds it in row 3; if it is gone, this stays empty
    // and the selection is cleared.
    std::optional<std::size_t> again;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].username() == before->username() && list[i].scheduleType() == before->scheduleType() &&
          list[i].backupType() == before->backupType()) {
        again = i;
        break;
      }
    view_->selectRow(again);
  }
  // Without an earlier choice the view chose its first row itself: the form shows that row's job too.
  updateUIForSelectedItem();
}

void VelmorSchedulerController::startRefreshTimer() {
  // Calling this again while the timer runs changes nothing, so each path that ends an edit can
  // call it without checking.
  if (refreshTimer_ || !view_ || !view_->isWindowVisible()) return;
  refreshTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  refreshTimer_->setEventHandler([this] { reloadSchedules(); });
  // The first reload comes after five seconds, not at once; showSchedulerMainWindow has just
  // reloaded by itself.
  refreshTimer_->setTimer(std::chrono::seconds(5), std::chrono::seconds(5));
  refreshTimer_->resume();
}

void VelmorSchedulerController::stopRefreshTimer() {
  if (!refreshTimer_) return;
  refreshTimer_->cancel();
  refreshTimer_.reset();
}

void VelmorSchedulerController::editSchedule() {
  // Cleared first, so an earlier edit's answer cannot reach this one through one of the early
  // returns.
  shouldEditOnceJob_ = false;
  const auto item = selectedItem();
  if (!item) {
    // With an empty list there is nothing to select, so no message is shown.
    if (!store_.configuredSchedules().empty() && view_)
      view_->alertSheet("Select the scheduled job that you wish to edit.", "OK", std::nullopt);
    return;
  }
  // A reload during the edit could move or clear the selection under the sheet. Both ways of
  // ending the sheet, update and cancel, start the timer again.
  stopRefreshTimer();
  // Kept as the job was when the sheet opened: updateSchedulerEditWindow uses it to find the
  // stored job and passes it to the store as the item being replaced.
  openedItem_ = *item;
  if (item->status() == Item::kInProgress) {
    view_->alertSheet("You cannot edit a scheduled job which is currently in progress.", "OK", std::nullopt);
    return;
  }
  if (item->frequency() == Item::kImmediate) {
    // The count includes the item itself, so more than 1 means the same velmorUserName has at
    // least one further job, of whatever frequency. An immediate and a daily job give 2 and set
    // the flag.
    const auto same = std::count_if(store_.configuredSchedules().begin(), store_.configuredSchedules().end(),
                                    [&](const Item& other) { return other.velmorUserName() == item->velmorUserName(); });
    shouldEditOnceJob_ = same > 1;
  }
  setScheduledJobFields();
  if (!shouldEditOnceJob_) trace("Exit of editSchedule In SchedulerController");
}

// "No" is the default button of the question and answers 1, "Yes" is the alternate and answers 0,
// so the deletion follows 0. The row may be dereferenced there because an item is found only
// through a selected row.
void VelmorSchedulerController::deleteSchedule() {
  trace("Start of deleteSchedule In SchedulerController");
  const auto row = view_ ? view_->selectedRow() : std::nullopt;
  const auto item = selectedItem();
  if (!item) {
    if (!store_.configuredSchedules().empty()) panel("Select a scheduled job that you wish to delete.", "OK");
  } else if (item->status() == Item::kInProgress) {
    panel("You cannot delete a scheduled job which is in progress.", "OK");
    return;
  } else if (panel("Are you sure you wish to delete the Scheduled job?", "No", std::string("Yes")) == 0) {
    // The daemon clears the scheduler state's mark of a pending immediate backup when none waits any more.
    store_.velmorDeleteSchedulerDeatilsAtIndices({*row});
  }
  trace("Exit of deleteSchedule In SchedulerController");
}

bool VelmorSchedulerController::stopFromWindow() {
  if (!view_) return false;
  return runNow_.stopRunningSchedule(
      store_.configuredSchedules(), view_->selectedRow(),
      [this](const std::string& text, const std::string& def, const std::optional<std::string>& alternate) {
        return view_->alertSheet(text, def, alternate);
      });
}

bool VelmorSchedulerController::stopScheduleFromMenu() { return runNow_.stopScheduleFromMenu(selectedItem()); }

// Any other context, and the alternate button, is ignored.
void VelmorSchedulerController::sheetDidEnd(int returnCode, const std::string& context) {
  if (context == kStopContext && returnCode == 1) runNow_.sendStopRequest();
}

bool VelmorSchedulerController::validateMenuItem(bool stopItem) const {
  const auto item = selectedItem();
  if (!item) return false;
  // The other items follow the form's day cells, which no administrator lock disables here.
  return stopItem ? item->status() == Item::kInProgress : true;
}

void VelmorSchedulerController::windowWillClose() {
  savePrompt();
  stopRefreshTimer();
}

// --- The edit sheet ---

void VelmorSchedulerController::setScheduledJobFields() {
  const auto item = selectedItem();
  if (!item || !view_) return;
  // The sheet's state is filled before the view opens it, because the dialog shows that state. The
  // job's stored cut-off and notification choices are passed in along with it.
  sheet_.open(*item, options_.clock->systemNow(), storedOptions(*item));
  view_->openEditSheet();
}

// Returns false when the e-mail addresses are refused, which leaves the sheet open for correction.
// Every other path closes the sheet and returns true, also when the store refused the change, so
// true does not mean that something was stored.
bool VelmorSchedulerController::updateSchedulerEditWindow() {
  trace("Start of updateSchedulerEditWindow In SchedulerController");
  const auto details = loginDetails().value_or(platform::PlistDict{});
  // This refers into sheet_, so what is needed from it is read before finish() closes the sheet.
  // The copy in edited serves after that.
  const EditSheetState& state = sheet_.state();
  auto finish = [this] {
    if (view_) view_->closeEditSheet();
    sheet_.close();
    shouldEditOnceJob_ = false;
    startRefreshTimer();
  };
  if (!state.rowOn) {
    // No repeat rule: the item goes, unless it started meanwhile. The archive's item is the opened one's
    // job (owner label, kind and backup type), not merely the account's first of the same rule: an
    // account's online and local backups often share a rule.
    if (openedItem_) {
      for (const Item& stored : store_.velmorSchedulerDetailsForAllUsers().value_or(std::vector<Item>{})) {
        if (stored.frequencyString() != openedItem_->frequencyString() || stored.username() != openedItem_->username() ||
            stored.scheduleType() != openedItem_->scheduleType() || stored.backupType() != openedItem_->backupType())
          continue;
        // The status comes from the item just read, not from openedItem_, which may be older than
        // the start of a run. A running job stays, and the sheet closes all the same.
        if (stored.status() != Item::kInProgress) store_.velmorDeleteSchedulerDeatils(stored);
        // One matching job at most is removed, and the loop must not go on over a list that the
        // store has just changed.
        break;
      }
    }
    finish();
    trace("Exit of updateSchedulerEditWindow In SchedulerController");
    return true;
  }
  store_.velmorInitializeSchedulerSettings();
  Item edited = sheet_.item();
  edited.setSendEmailNotification(state.emailOn);
  edited.setEmailids(state.emails);
  // True when an immediate job of an account with several jobs gets a repeating rule. The
  // account's immediate items are then replaced together instead of updating the opened one alone.
  const bool replacesOnceItems = shouldEditOnceJob_ && state.rowOn != EditSheetState::kOnceRow;

  const std::string multiple = pathOf(SchedulerPathTable::kMultiplePCState);
  if (fileExists(multiple)) {
    platform::PlistDict entry;
    if (const auto settings = platform::PropertyList::readDictionary(multiple)) {
      // The settings are keyed by the account part of the name. An account without an entry, or
      // with an entry of another type, leaves the dictionary empty and the item's destination as
      // it was.
      auto it = settings->find(accountPart(edited.velmorUserName()));
      if (it != settings->end() && it->second.asDict()) entry = *it->second.asDict();
    }
    if (entry.count("EnableMultipleMacBackupKey")) {
      const std::string folder = textIn(entry, "MultipleMacFolderName");
      // The folder is used when the switch is "1" and a name is present; "1" with an empty name
      // falls back to the standard destination, as "0" does.
      edited.setDestination(textIn(entry, "EnableMultipleMacBackupKey") == "1" && !folder.empty() ? folder : "MyDunmeer");
    }
  }
  // A name the item already has is kept. Otherwise the login details supply it under
  // "quotaServerName", and failing that under a key that is itself the account's user name, hence
  // the nested lookup.
  if (edited.quotaServername().empty()) {
    if (details.count("quotaServerName"))
      edited.setQuotaServerName(textIn(details, "quotaServerName"));
    else
      edited.setQuotaServerName(textIn(details, textIn(details, "DunmeerUserName")));
  }

  // Read once, so the weekday, the start time and the test for a past date below all work from the
  // same moment.
  const auto now = options_.clock->systemNow();
  const auto weekdayOf = [](ScheduleDates::Time t) {
    return std::vector<std::int64_t>{ScheduleDates::weekday(t)};
  };
  switch (*state.rowOn) {
    case EditSheetState::kRepeatRow:
      // The first row stands for two rules, and its title tells which: daily, or chosen weekdays.
      if (state.firstRowTitle == EditSheetState::kDailyTitle) {
        // A daily job carries no weekdays, so those left from an earlier rule are cleared.
        edited.setSelectedDaysForSchedule(std::vector<std::int64_t>{});
        edited.setFrequency(Item::kDaily);
        edited.setScheduleTime(nextRun_.nextscheduleDateForDailySchedule(state.time));
      } else {
        edited.setFrequency(Item::kSelectedDays);
        // With no days chosen in the sheet the item keeps the days it had.
        if (!sheet_.mSelectedDaysForSchedule().empty()) edited.setSelectedDaysForSchedule(state.selectedDays());
        // The next chosen day is looked for from the picked time, not the item's old one: a day found
        // from a later old time would get the picked time in the past.
        Item picked = edited;
        picked.setScheduleTime(state.time);
        edited.setScheduleTime(nextRun_.nextScheduleTransferDate(picked, state.time));
      }
      break;
    case EditSheetState::kHourlyRow:
      // The weekday is that of the moment 45 seconds ahead, so an edit on Monday at 23:59:30 is
      // filed under Tuesday.
      edited.setSelectedDaysForSchedule(weekdayOf(now + std::chrono::seconds(45)));
      edited.setScheduleTime(nextRun_.nextscheduleDateForHourlySchedule(state.time));
      break;
    case EditSheetState::kOnceRow:
      if (edited.scheduleTimeSettings() == EditSheetState::kOnceRow) {
        const auto soon = ScheduleDates::wholeSeconds(now + std::chrono::seconds(30));
        // Day and time come from the same moment so that they agree across midnight: at 23:59:40
        // on Monday the start is 00:00:10 and the day is Tuesday.
        edited.setSelectedDaysForSchedule(weekdayOf(soon));
        edited.setScheduleTime(soon);
      }
      break;
    case EditSheetState::kMonthlyRow: {
      edited.setFrequency(Item::kMonthly);
      const auto soon = now + std::chrono::seconds(45);
      edited.setSelectedDaysForSchedule(weekdayOf(soon));
      // The chosen day, clamped to the month, so the 31st never spills into the next month.
      auto date = monthlyDate(soon, state.monthDay, state.time);
      if (date < now) {
        // tm_mon counts from 0, so + 2 is the next month. For day 31 at 14:00, on 30 April at
        // 15:00 the first try is 30 April 14:00, which is past, and month 3 + 2 gives 31 May
        // 14:00. In December it asks for month 13, which localDate has to carry into January. The
        // first of the month is passed so that the step itself cannot run past a short month.
        const std::tm in = ScheduleDates::fields(soon);
        date = monthlyDate(ScheduleDates::localDate(in.tm_year + 1900, in.tm_mon + 2, 1, 12, 0, 0), state.monthDay,
                           state.time);
      }
      edited.setScheduleTime(date);
      break;
    }
    default:
      break;
  }
  edited.setSendLogExtract(state.sendLogExtract);
  edited.setNotifyOnFailure(state.notifyOnFailure);
  edited.setShouldStartMissedScheduleBackup(state.missed);
  edited.setDisplayDesktopNotification(state.desktop);

  // Checked before the store is touched, so a refusal leaves the archive, the preferences and the
  // typed values as they were.
  if (edited.sendEmailNotification()) {
    if (edited.emailids().empty()) {
      panel("Enter an email address to receive the email notification", "OK");
      return false;
    }
    if (!validAddresses(edited.emailids())) return false;
  }

  trace("Updating Existing Schedule");
  // Stays false when there is neither a group to replace nor an opened item, and the edit then
  // ends like one the store refused.
  bool stored = false;
  if (replacesOnceItems) {
    stored = store_.replaceImmediateItems(edited.velmorUserName(), edited);
  } else if (openedItem_) {
    stored = store_.velmorUpdateSchedule(edited, *openedItem_);
  }
  if (!stored) {
    // Refused (the item changed elsewhere, or the archive could not be written): nothing more changes.
    finish();
    return true;
  }
  // Written once the store has taken the item, so a refused edit does not leave preferences or a
  // cut-off that belong to it.
  writePreferences(edited);
  writeCutoff(edited, state.cutoffOn, state.cutoff);
  // The daemon takes the e-mail choices of a job from the notification file, not from the item.
  // The two exclusive boxes carry the "when" choice; with neither ticked the stored one stays.
  if (scheduler_detail::labelIsOwnedBy(edited.username(), store_.consoleUser())) {
    bool storedOn = false;
    std::string storedEmails;
    // Filled from the file first, because writeNotification needs a value even when neither box is
    // ticked. The stored switch and addresses read with it are not used; the sheet's own replace
    // them.
    int tag = 0;
    readNotification(&edited, storedOn, storedEmails, tag);
    if (state.notifyAlways) tag = 0;
    else if (state.notifyOnFailure) tag = 1;
    writeNotification(&edited, edited.sendEmailNotification(), edited.emailids(), tag);
  }
  // An immediate job that now waits: the daemon marks it in the scheduler state.
  finish();
  if (edited.frequency() == Item::kImmediate) store_.checkExistanceOfOnceForSameUser(edited);
  trace("Exit of updateSchedulerEditWindow In SchedulerController");
  return true;
}

// Takes the text apart at commas and tests each part exactly as it stands, blanks included.
// "a,b,c" is tested as "a", "b" and "c"; the part with no comma after it is the last and ends the
// loop. The first bad part shows one message and stops the check.
bool VelmorSchedulerController::validAddresses(const std::string& emails) const {
  for (std::size_t start = 0;;) {
    const auto comma = emails.find(',', start);
    const std::string part = emails.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!DKUtility::isEmailID(part)) {
      panel("Provide a valid email address", "OK");
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// --- The form ---

void VelmorSchedulerController::updateUIForSelectedItem() {
  const auto item = selectedItem();
  // Pending edits are not overwritten by a refresh.
  if (isScheduleChanged_ || isEmailChanged_) return;
  if (item && changedItem_ && changedItem_->username() == item->username() &&
      changedItem_->backupType() == item->backupType())
    return;
  form_ = item ? ScheduleForm::fill(*item, store_.consoleUser()) : ScheduleFormState{};
  if (!item) form_.time = nextRun_.recommendedCalendarDateForSchedule();
  // The current time is a placeholder that is replaced below when a cut-off is stored for the job.
  form_.cutoff = now();
  // Without a chosen row the form stands for the signed-in account's online backup, cut-off included.
  const auto stored = storedOptions(item ? *item : signedInOnlineBackup());
  form_.cutoffOn = stored.cutoffOn;
  if (stored.cutoff) form_.cutoff = *stored.cutoff;
  // The e-mail choices the daemon uses are the notification file's (another user's job keeps them hidden).
  if (!item || form_.emailEnabled)
    readNotification(item ? &*item : nullptr, form_.emailOn, form_.emails, form_.notifyTag);
  if (view_) view_->refreshForm();
}

// Called when a control of the form changes. The first change fixes which job the edits belong to;
// later ones do not move it.
void VelmorSchedulerController::scheduleSettingsChanged(bool repeat) {
  isScheduleChanged_ = true;
  // Lets saveChanges tell a repeat rule the user has cleared, which deletes the job, from one that
  // was not touched.
  if (repeat) form_.repeatEdited = true;
  if (!changedItem_) changedItem_ = selectedItem();
}

void VelmorSchedulerController::savePrompt() {
  if (isScheduleChanged_ &&
      panel("Do you want to save the changes?", "Yes", std::string("No")) == 1)
    saveChanges();
  // Whatever the answer, the pending edits go.
  dropEdits();
}

// The values in form_ stay as edited; they are replaced at the next updateUIForSelectedItem, which
// no longer returns early once the flags are clear. Callers therefore drop the edits first and
// refresh second.
void VelmorSchedulerController::dropEdits() {
  isScheduleChanged_ = false;
  isEmailChanged_ = false;
  changedItem_.reset();
}

// Builds the signed-in account's first online backup job from the form. False means refused or not
// stored; true is also returned when the account already has jobs and nothing was added.
bool VelmorSchedulerController::createNewScheduleFromUI() {
  const auto details = loginDetails();
  if (!details) return false;
  const std::string account = textIn(*details, "Username");
  if (runNow_.planIsReadOnly(account)) {
    panel(kPlanRefusal, "OK");
    // Unticks the box again, since no job stands behind it.
    form_.daily = false;
    if (view_) view_->refreshForm();
    return false;
  }
  // The account's first item only: with items of its own, the form shows them and nothing is added.
  if (!store_.velmorSchedulerDetailsForUser(account + ": " + store_.consoleUser()).empty()) {
    trace("The account has scheduled jobs already; none is created from the form");
    return true;
  }
  const std::string velmorName = textIn(*details, "VelmorUsername");
  const bool storage = options_.isZTSUser && options_.isZTSUser(account);
  Item item(form_.time);
  item.setScheduleType(0);
  item.setBackupType(0);
  item.setDisplayDesktopNotification(true);
  item.setVelmorUserName(velmorName);
  // The label has the form "account: console user", and accountPart takes its first half for the
  // set's path below. Which name serves as the account depends on the isZTSUser hook.
  item.setUsername((storage ? velmorName : textIn(*details, "DunmeerUserName")) + ": " + store_.consoleUser());
  item.setProfileName(store_.consoleUser());
  item.setPassword("");
  item.setUserAtServer(textIn(*details, "UserAtServer"));
  item.setServerName(textIn(*details, "serverName"));
  // The daemon keeps no job without the full path of its set.
  const std::string setFormat = pathOf(SchedulerPathTable::kBackupSet);
  // The test for an empty text comes first because front() may not be called on an empty string. A
  // relative path is refused as well.
  if (setFormat.empty() || setFormat.front() != '/') {
    trace("The account's backup set has no place here; no schedule is created from the form");
    return false;
  }
  item.setProcessReferenceFile(platform::format(setFormat, accountPart(item.username())));
  item.setSSL("YES");
  item.setSendEmailNotification(form_.emailOn);
  item.setEmailids(form_.emails);
  item.setNotifyMe(form_.notifyTag);
  item.setNotifyOnFailure(form_.desktop);
  item.setShouldStartMissedScheduleBackup(form_.missed);
  item.setSelectedDaysForSchedule(form_.selectedDays());
  if (const auto rule = ScheduleForm::frequencyFor(form_.immediate, form_.daily, form_.dayCount()))
    item.setFrequency(*rule);
  item.setQuotaServerName(textIn(*details, "quotaServername"));
  // Computed last, from the item with its rule, days and time of day already in place.
  item.setScheduleTime(nextRun_.nextTransferDate(item));
  return store_.velmoraddSchedulerDetails(item);
}

// Stores the form's pending edits in the selected job, creates one when no row is selected, or
// deletes the job when its rule was cleared. A refused address or a failed store keeps the edits
// pending so the user can try again; a "No" to a question about a running job drops them and shows
// the job as stored.
bool VelmorSchedulerController::saveChanges() {
  // The addresses are checked before anything is applied, so a refusal keeps every pending edit.
  if ((isEmailChanged_ || isScheduleChanged_) && form_.emailEnabled && form_.emailOn) {
    if (form_.emails.empty()) {
      panel("Enter an email address to receive the email notification", "OK");
      return false;
    }
    // The form takes ";" between addresses as "," (the field shows it so) and blanks before an address.
    const bool valid = ScheduleNotificationFiles::emailsAreValid(form_.emails, true);
    // Refreshed before the verdict is used, so the field shows the addresses in their adjusted
    // form even when they are refused.
    if (view_) view_->refreshForm();
    if (!valid) {
      panel("Please enter valid email address", "OK");
      return false;
    }
  }
  // A new cut-off may stop a job before it ends: asked before anything is stored; Cancel stores it off.
  if (form_.cutoffChanged && form_.cutoffOn &&
      panel(cutoffQuestion(form_.cutoff), "OK", std::string("Cancel")) != 1) {
    // The rest of the save goes on. cutoffChanged stays set, so the cut-off is written below as
    // off.
    form_.cutoffOn = false;
    form_.cutoff = now();
  }
  const auto item = selectedItem();
  bool stored = true;
  if (isScheduleChanged_ || isEmailChanged_) {
    // Having no rule is not enough to delete: an e-mail change to a job whose rule these controls
    // do not express would otherwise remove it. The user must have changed the repeat controls as
    // well.
    const bool remove = !ScheduleForm::frequencyFor(form_.immediate, form_.daily, form_.dayCount()) && form_.repeatEdited;
    if (!item) {
      if (isScheduleChanged_ && (form_.daily || form_.immediate)) stored = createNewScheduleFromUI();
    } else if (item->status() == Item::kInProgress && isScheduleChanged_) {
      if (remove) {
        if (panel(kStopAndDeleteQuestion, "Yes", std::string("No")) != 1) {
          dropEdits();
          updateUIForSelectedItem();
          return false;
        }
        stored = store_.removeSchduleJobsForUser(item->username(), static_cast<int>(item->scheduleType()),
                                                 static_cast<int>(item->backupType()));
      } else {
        if (panel(kModifyQuestion, "Yes", std::string("No")) != 1) {
          dropEdits();
          updateUIForSelectedItem();
          return false;
        }
        stored = store_.velmorUpdateSchedule(freshCopy(ScheduleForm::apply(*item, form_)), *item);
      }
      // The running backup is told to stop after the archive has changed. If the store refused,
      // the run goes on and its job is untouched.
      if (stored) runNow_.sendStopRequest();
    } else if (remove) {
      stored = store_.removeSchduleJobsForUser(item->username(), static_cast<int>(item->scheduleType()),
                                               static_cast<int>(item->backupType()));
    } else {
      Item updated = ScheduleForm::apply(*item, form_);
      // The new rule or time makes the old next run invalid, so it is worked out again from the
      // changed item.
      updated.setScheduleTime(nextRun_.nextTransferDate(updated));
      stored = store_.velmorUpdateSchedule(updated, *item);
    }
  }
  if (!stored) return false;
  // Uses the item taken before the store changed, so the cut-off still goes to the right job
  // although the selection may differ by now.
  if (form_.cutoffChanged) writeCutoff(item ? *item : signedInOnlineBackup(), form_.cutoffOn, form_.cutoff);
  if ((isEmailChanged_ || isScheduleChanged_) && form_.emailEnabled)
    writeNotification(item ? &*item : nullptr, form_.emailOn, form_.emails, form_.notifyTag);
  // Must come before the reload, because with a flag still set the form would keep the edited
  // values instead of the stored ones.
  dropEdits();
  reloadSchedules();
  updateUIForSelectedItem();
  if (options_.post) options_.post("updateSchedularUI");
  return true;
}

VelmorScheduleItem VelmorSchedulerController::freshCopy(const Item& item) const {
  // A fresh waiting copy takes a running item's place; the daemon starts it at its next run.
  Item fresh = item;
  fresh.setStatus(Item::kScheduled);
  fresh.setModified(0);
  fresh.setDestination(Item().destination());
  fresh.setDisplayDesktopNotification(true);
  // Follows the status reset, so the next run is worked out for a waiting job and not for the one
  // in progress.
  fresh.setScheduleTime(nextRun_.nextTransferDate(fresh));
  return fresh;
}

// Turns the immediate job on or off straight from the form's box, without waiting for a save.
// Turning it on replaces the selected job's rule, or creates a job when no row is selected;
// turning it off deletes the selected job. The result tells whether the store took the change.
bool VelmorSchedulerController::immidiatelyRunSchedule(bool on) {
  const auto item = selectedItem();
  auto refused = [this] {
    panel(kPlanRefusal, "OK");
    if (view_) view_->refreshForm();
    return false;
  };
  auto showItemAgain = [this] {
    dropEdits();
    updateUIForSelectedItem();
    return false;
  };
  // An item without an owner label has nothing to look up in the store and counts as removed.
  auto remove = [this](const Item& it) {
    return it.username().empty() ||
           store_.removeSchduleJobsForUser(it.username(), static_cast<int>(it.scheduleType()),
                                           static_cast<int>(it.backupType()));
  };
  if (!item) {
    const auto details = loginDetails();
    if (runNow_.planIsReadOnly(details ? textIn(*details, "Username") : std::string())) {
      form_.immediate = false;
      return refused();
    }
    // The form is filled before createNewScheduleFromUI, which builds the job from form_.
    // Immediate excludes the daily and weekday rules, so those are cleared.
    form_.immediate = on;
    form_.daily = false;
    form_.days.fill(false);
    form_.time = now();
    form_.repeatEdited = true;
    // With no row selected there is no job to remove, so unticking changes the form alone.
    if (!on) {
      if (view_) view_->refreshForm();
      return true;
    }
    const bool stored = createNewScheduleFromUI();
    dropEdits();
    reloadSchedules();
    return stored;
  }
  if (item->backupType() == 0 && runNow_.planIsReadOnly(accountPart(item->username()))) {
    // Puts the box back to its state before the click. The plan is checked here for backup type 0
    // and not for the others.
    form_.immediate = !on;
    return refused();
  }
  // A run counts here while modified is 0, the value freshCopy gives a new copy.
  const bool running = item->status() == Item::kInProgress && item->modified() == 0;
  const bool immediate = item->frequency() == Item::kImmediate;
  form_.immediate = on;
  form_.daily = false;
  form_.days.fill(false);
  form_.repeatEdited = true;
  bool stored = false;
  // Four cases follow. Unticking a running immediate job, and ticking a running job of another
  // rule, ask first and stop the run once the store has changed. Unticking in any other case
  // deletes the job without a question, and what remains, including ticking a running immediate
  // job, updates it to start from now.
  if (running && immediate && !on) {
    if (panel(kStopAndDeleteQuestion, "Yes", std::string("No")) != 1) return showItemAgain();
    stored = remove(*item);
    if (stored) runNow_.sendStopRequest();
  } else if (running && !immediate && on) {
    if (panel(kStopAndStartImmediateQuestion, "Yes", std::string("No")) != 1) return showItemAgain();
    form_.time = now();
    stored = store_.velmorUpdateSchedule(freshCopy(ScheduleForm::apply(*item, form_)), *item);
    if (stored) runNow_.sendStopRequest();
  } else if (!on) {
    stored = remove(*item);
  } else {
    form_.time = now();
    Item updated = ScheduleForm::apply(*item, form_);
    updated.setScheduleTime(nextRun_.nextTransferDate(updated));
    stored = store_.velmorUpdateSchedule(updated, *item);
  }
  dropEdits();
  reloadSchedules();
  updateUIForSelectedItem();
  return stored;
}

void VelmorSchedulerController::cancelSchedulerEditWindow() {
  trace("Start of cancelSchedulerEditWindow");
  // The view's sheet closes first, then the list is reread to catch up on the time the timer stood
  // still. The timer starts again last, after the sheet's state is closed.
  if (view_) view_->closeEditSheet();
  reloadSchedules();
  sheet_.close();
  shouldEditOnceJob_ = false;
  trace("Exit of cancelSchedulerEditWindow");
  startRefreshTimer();
}

}  // namespace velmor::monitor
