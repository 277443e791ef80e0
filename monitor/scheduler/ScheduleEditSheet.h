// The edit sheet's rules, free of Qt: the state of its controls (the four repeat rows, the day picker, the
// day of the month, the start time, the e-mail, cut-off, desktop and missed-job options) and how each
// action changes it and the edited item. The Qt sheet shows this state and forwards its clicks; the
// controller stores the item when the person presses "Update". Main thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::monitor {

struct EditSheetState {
  using Time = std::chrono::system_clock::time_point;
  // The rows of the repeat matrix and their tags: 0 daily or week days, 1 hourly, 2 once, 3 monthly (tag 4).
  enum Row { kRepeatRow = 0, kHourlyRow = 1, kOnceRow = 2, kMonthlyRow = 3 };
  static constexpr const char* kDailyTitle = "Daily Schedule";
  static constexpr const char* kWeekDaysTitle = "Week-Day(s)";

  std::optional<int> rowOn;
  std::string firstRowTitle = kDailyTitle;
  std::array<bool, 7> days{};
  int monthDay = 1;
  bool monthDayEnabled = false;
  Time time;
  bool timeEnabled = true;
  // The desktop box, the address field, the cut-off box and the e-mail box.
  bool optionsEnabled = true;
  bool emailOn = false;
  std::string emails;
  bool emailOptionsEnabled = false;
  bool sendLogExtract = false;
  bool notifyOnFailure = false;
  bool notifyAlways = false;
  bool cutoffOn = false;
  Time cutoff;
  bool cutoffTimeEnabled = false;
  bool desktop = false;
  bool missed = false;

  int selectedDayCount() const;
  std::vector<std::int64_t> selectedDays() const;
  void setAllDays(bool on) { days.fill(on); }
};

class ScheduleEditSheet {
 public:
  using Item = VelmorScheduleItem;
  using Time = EditSheetState::Time;

  // The saved cut-off the sheet opens with (the desktop and missed-job boxes are the item's own).
  struct Stored {
    bool cutoffOn = false;
    std::optional<Time> cutoff;
  };

  // `setScheduledJobFields:`: the sheet on item, at now.
  void open(const Item& item, Time now, const Stored& stored);
  // `updateScheduleTimeSettings:` with the clicked row.
  void clickRow(int row, Time now);
  // `stateDidChange` of the day picker, after state().days changed.
  void daysChanged();
  // `popupButtonWillPop:`.
  void popupWillPop();
  // `dayPopupSelected:` with the chosen day of the month.
  void dayPopupSelected(int day);
  // The e-mail box was ticked or cleared.
  void setEmailOn(bool on);
  // `enableTimeControls`; clears the pop-up flag.
  bool enableTimeControls();

  EditSheetState& state() { return state_; }
  const EditSheetState& state() const { return state_; }
  Item& item() { return item_; }
  const Item& item() const { return item_; }
  const std::vector<std::int64_t>& mSelectedDaysForSchedule() const { return selectedDays_; }
  bool isEditingSchedule() const { return editing_; }
  void close() { editing_ = false; }

  // `flagForChangingtheDailyRadioButton`, one per process.
  static bool& dailyFlag();

 private:
  void applyEnabledStates();

  EditSheetState state_;
  Item item_;
  std::vector<std::int64_t> selectedDays_;
  bool popupOpened_ = false;
  bool editing_ = false;
};

}  // namespace velmor::monitor
