// The scheduler window's form beside the table, free of Qt: its controls' values (start time, the daily
// box with seven day cells, "start immediately", cut-off, e-mail, desktop and missed-job options), how an item
// fills them, and which repeat rule they give. The form knows immediate, daily and selected days; an item
// with another rule shows as daily and keeps its rule and days unless the repeat controls are edited.
// Main thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::monitor {

struct ScheduleFormState {
  using Time = std::chrono::system_clock::time_point;

  Time time;
  bool daily = false;
  std::array<bool, 7> days{};
  bool immediate = false;
  bool emailOn = false;
  std::string emails;
  // When to notify: 0 after every job, 1 only when the job failed.
  int notifyTag = 0;
  // The e-mail part is usable (an item of another local user keeps it disabled and empty).
  bool emailEnabled = true;
  bool desktop = false;
  bool missed = false;
  // The cut-off of a backup's target (kept in the account's cut-off file, not in the item).
  bool cutoffOn = false;
  Time cutoff;
  bool cutoffChanged = false;
  // The job restores (its texts say so; restores have no cut-off).
  bool restore = false;
  // The daily box, a day cell or the immediate box changed since the form was filled.
  bool repeatEdited = false;

  int dayCount() const;
  std::vector<std::int64_t> selectedDays() const;
};

class ScheduleForm {
 public:
  using Item = VelmorScheduleItem;

  // The repeat rule of the boxes: immediate 0; daily with seven days 2, with one to six 5; nullopt when
  // neither box is on (the item is removed instead).
  static std::optional<std::uint32_t> frequencyFor(bool immediate, bool daily, int dayCount);
  // The title of the daily box for that many days: "Daily schedule" for none or seven, else "Week-Day(s)".
  static const char* dailyTitle(int dayCount);

  // `setUIForSelectedItem:`: the form shows item (consoleUser: the local user this monitor serves).
  static ScheduleFormState fill(const Item& item, const std::string& consoleUser);
  // The item with the form's values: time, options, and (only when the repeat controls were edited) the
  // rule and days. The caller sets the next run.
  static Item apply(const Item& item, const ScheduleFormState& form);
};

}  // namespace velmor::monitor
