/*
 * Keeps the values of an edit form in step with a private copy of one schedule item, with no
 * drawing or storing of its own. open has to run first, since it replaces both the copy and the
 * control state that the other handlers build on. From then on a row click, a change of days or
 * the day pop-up moves the chosen row, the day ticks and the process-wide daily flag together,
 * because the next click on the first row reads that flag. Day ticks stay in the state and are not
 * written to the item here.
 */
#include "monitor/scheduler/ScheduleEditSheet.h"

#include "common/foundation/ScheduleDates.h"

namespace velmor::monitor {

int EditSheetState::selectedDayCount() const {
  int n = 0;
  for (const bool on : days) n += on ? 1 : 0;
  return n;
}

// Returns the indices of the ticked cells in rising order, so ticks in cells 1 and 3 give {1, 3}.
std::vector<std::int64_t> EditSheetState::selectedDays() const {
  std::vector<std::int64_t> out;
  for (std::int64_t d = 0; d < 7; ++d)
    if (days[static_cast<std::size_t>(d)]) out.push_back(d);
  return out;
}

// The flag lives outside the sheet object and open leaves it alone, so its value carries over from
// one opening to the next.
bool& ScheduleEditSheet::dailyFlag() {
  static bool flag = false;
  return flag;
}

void ScheduleEditSheet::open(const Item& item, Time now, const Stored& stored) {
  item_ = item;
  editing_ = true;
  // The day ticks must start cleared, because setDays below only sets cells and would otherwise
  // add to those of the item shown before.
  state_ = EditSheetState{};
  state_.time = item.scheduleTime();
  state_.emailOn = item.sendEmailNotification();
  state_.emails = item.emailids();
  state_.sendLogExtract = item.sendLogExtract();
  state_.notifyOnFailure = item.notifyOnFailure();
  state_.emailOptionsEnabled = state_.emailOn;
  // Stored days index a seven-cell array, so a value outside 0 to 6 is dropped.
  auto setDays = [this](const std::vector<std::int64_t>& days) {
    for (const std::int64_t d : days)
      if (d >= 0 && d < 7) state_.days[static_cast<std::size_t>(d)] = true;
  };
  // A missing list and an empty one are treated alike in the cases below.
  const std::vector<std::int64_t> own = item.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{});
  switch (item.frequency()) {
    case Item::kDaily:
      state_.rowOn = EditSheetState::kRepeatRow;
      state_.firstRowTitle = EditSheetState::kDailyTitle;
      state_.setAllDays(true);
      break;
    case Item::kSelectedDays:
      state_.rowOn = EditSheetState::kRepeatRow;
      state_.firstRowTitle = EditSheetState::kWeekDaysTitle;
      // The default goes into the copied item as well as the ticks, which also ensures that the
      // dereference on the next line finds a value.
      if (own.empty()) item_.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 2, 3, 4, 5});
      setDays(*item_.selectedDaysForSchedule());
      break;
    case Item::kWeekdays:
      state_.rowOn = EditSheetState::kRepeatRow;
      state_.firstRowTitle = EditSheetState::kWeekDaysTitle;
      if (own.empty())
        item_.setSelectedDaysForSchedule(std::vector<std::int64_t>{ScheduleDates::weekday(item.scheduleTime())});
      setDays(*item_.selectedDaysForSchedule());
      break;
    case Item::kHourly:
      state_.rowOn = EditSheetState::kHourlyRow;
      break;
    case Item::kImmediate:
      state_.rowOn = EditSheetState::kOnceRow;
      state_.timeEnabled = false;
      break;
    case Item::kMonthly:
      state_.rowOn = EditSheetState::kMonthlyRow;
      state_.monthDayEnabled = true;
      state_.monthDay = ScheduleDates::fields(item.scheduleTime()).tm_mday;
      break;
    default:
      break;
  }
  state_.cutoffOn = stored.cutoffOn;
  state_.cutoffTimeEnabled = stored.cutoffOn;
  // A saved time counts only while the cut-off is on; otherwise the picker starts at the present
  // time.
  state_.cutoff = stored.cutoffOn && stored.cutoff ? *stored.cutoff : now;
  // The job's own choices: the preference file's older switches are no job's.
  state_.desktop = item.displayDesktopNotification();
  state_.missed = item.shouldStartMissedScheduleBackup();
  // A monthly item opened on the 20th keeps the day of its own start, say 14, while an item with
  // another rule offers 20.
  if (state_.rowOn != EditSheetState::kMonthlyRow) state_.monthDay = ScheduleDates::fields(now).tm_mday;
}

void ScheduleEditSheet::clickRow(int row, Time now) {
  bool& flag = dailyFlag();
  switch (row) {
    case EditSheetState::kRepeatRow:
      if (state_.firstRowTitle == EditSheetState::kDailyTitle) {
        // The row stays on; a second click clears the days again.
        const bool all = !flag;
        state_.rowOn = EditSheetState::kRepeatRow;
        state_.setAllDays(all);
        flag = all;
        item_.setFrequency(Item::kDaily);
        item_.setScheduleTime(now);
      } else {
        // Coming from single week days, the first click ticks all seven and sets the flag, so the
        // next click takes the branch above and clears them.
        state_.firstRowTitle = EditSheetState::kDailyTitle;
        state_.rowOn = EditSheetState::kRepeatRow;
        state_.setAllDays(true);
        flag = true;
      }
      break;
    case EditSheetState::kHourlyRow:
      state_.rowOn = row;
      item_.setFrequency(Item::kHourly);
      item_.setScheduleTime(now);
      state_.setAllDays(false);
      flag = false;
      break;
    case EditSheetState::kOnceRow:
      state_.rowOn = row;
      item_.setFrequency(Item::kImmediate);
      item_.setScheduleTime(now);
      state_.setAllDays(false);
      flag = false;
      break;
    case EditSheetState::kMonthlyRow:
      state_.rowOn = row;
      item_.setFrequency(Item::kMonthly);
      state_.setAllDays(false);
      flag = false;
      break;
    // An unknown row leaves before the item's settings or the enabled states are touched.
    default:
      return;
  }
  item_.setScheduleTimeSettings(static_cast<std::uint32_t>(row));
  applyEnabledStates();
}

// Derives the enabled states from rowOn, so it must run after the row has changed. The test for a
// chosen row is needed for the time: an empty optional also differs from kOnceRow and would enable
// it.
void ScheduleEditSheet::applyEnabledStates() {
  const bool any = state_.rowOn.has_value();
  state_.timeEnabled = any && state_.rowOn != EditSheetState::kOnceRow;
  state_.optionsEnabled = any;
  state_.emailOptionsEnabled = any && state_.emailOn;
  state_.cutoffTimeEnabled = any && state_.cutoffOn;
  state_.monthDayEnabled = any && state_.rowOn == EditSheetState::kMonthlyRow;
}

// Lets the ticks choose the row: seven give the daily title, three give the week-day title, and
// none leaves no row on.
void ScheduleEditSheet::daysChanged() {
  state_.monthDayEnabled = false;
  const int n = state_.selectedDayCount();
  if (n == 7) {
    state_.rowOn = EditSheetState::kRepeatRow;
    state_.firstRowTitle = EditSheetState::kDailyTitle;
    dailyFlag() = true;
  } else if (n > 0) {
    // The daily flag can stay as it is, since with this title the next row click sets it anyway.
    state_.firstRowTitle = EditSheetState::kWeekDaysTitle;
    state_.rowOn = EditSheetState::kRepeatRow;
    selectedDays_ = state_.selectedDays();
  } else {
    state_.firstRowTitle = EditSheetState::kDailyTitle;
    state_.rowOn.reset();
    dailyFlag() = false;
  }
  const bool enabled = state_.rowOn.has_value();
  state_.timeEnabled = enabled && state_.rowOn != EditSheetState::kOnceRow;
  state_.optionsEnabled = enabled;
  state_.emailOptionsEnabled = enabled && state_.emailOn;
  if (!enabled) state_.monthDayEnabled = false;
}

void ScheduleEditSheet::popupWillPop() {
  state_.rowOn = EditSheetState::kMonthlyRow;
  state_.setAllDays(false);
  dailyFlag() = false;
  popupOpened_ = true;
}

void ScheduleEditSheet::dayPopupSelected(int day) {
  // Only the day is replaced: 5 March 09:30 with day 20 becomes 20 March 09:30. The added 1900 and
  // 1 turn the tm fields into a calendar year and month.
  const std::tm at = ScheduleDates::fields(state_.time);
  state_.monthDay = day;
  item_.setScheduleTime(
      ScheduleDates::localDate(at.tm_year + 1900, at.tm_mon + 1, day, at.tm_hour, at.tm_min, at.tm_sec));
}

void ScheduleEditSheet::setEmailOn(bool on) {
  state_.emailOn = on;
  state_.emailOptionsEnabled = on && state_.optionsEnabled;
  item_.setSendEmailNotification(on);
}

bool ScheduleEditSheet::enableTimeControls() {
  // The flag is read and cleared before the first return, so one opening of the pop-up counts for
  // one call, whichever row is on.
  const bool opened = popupOpened_;
  popupOpened_ = false;
  if (state_.rowOn == EditSheetState::kRepeatRow) return true;
  if (state_.rowOn == EditSheetState::kHourlyRow) return true;
  if (state_.rowOn == EditSheetState::kOnceRow) return false;
  return state_.rowOn == EditSheetState::kMonthlyRow || opened;
}

}  // namespace velmor::monitor
