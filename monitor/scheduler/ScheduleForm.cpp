/*
 * Converts between a schedule item and plain form values, with no state kept between calls. fill
 * builds a fresh form from an item, and apply later lays the edited form over a copy of an item.
 * The form's emailEnabled and repeatEdited decide which parts apply may overwrite, so both must be
 * right before it runs.
 */
#include "monitor/scheduler/ScheduleForm.h"

#include "monitor/scheduler/SchedulerControllerDetail.h"

namespace velmor::monitor {

int ScheduleFormState::dayCount() const {
  int n = 0;
  for (const bool on : days) n += on ? 1 : 0;
  return n;
}

std::vector<std::int64_t> ScheduleFormState::selectedDays() const {
  std::vector<std::int64_t> out;
  for (std::int64_t d = 0; d < 7; ++d)
    if (days[static_cast<std::size_t>(d)]) out.push_back(d);
  return out;
}

// Immediate wins when both boxes are on.
std::optional<std::uint32_t> ScheduleForm::frequencyFor(bool immediate, bool daily, int dayCount) {
  if (immediate) return Item::kImmediate;
  if (!daily) return std::nullopt;
  return dayCount == 7 ? Item::kDaily : Item::kSelectedDays;
}

const char* ScheduleForm::dailyTitle(int dayCount) {
  return dayCount == 0 || dayCount == 7 ? "Daily schedule" : "Week-Day(s)";
}

ScheduleFormState ScheduleForm::fill(const Item& item, const std::string& consoleUser) {
  ScheduleFormState form;
  form.time = item.scheduleTime();
  form.immediate = item.frequency() == Item::kImmediate;
  form.daily = !form.immediate;
  if (item.frequency() == Item::kSelectedDays) {
    for (const std::int64_t d : item.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{}))
      if (d >= 0 && d < 7) form.days[static_cast<std::size_t>(d)] = true;
    // A list without a usable day leaves the daily box off.
    form.daily = form.dayCount() > 0;
  } else if (form.daily) {
    form.days.fill(true);
  }
  // When the label belongs to another user the e-mail fields keep their defaults, and apply skips
  // them, so the item's addresses are not blanked.
  form.emailEnabled = scheduler_detail::labelIsOwnedBy(item.username(), consoleUser);
  if (form.emailEnabled) {
    form.emailOn = item.sendEmailNotification();
    form.emails = item.emailids();
    form.notifyTag = item.notifyMe() == 1 ? 1 : 0;
  }
  form.desktop = item.notifyOnFailure();
  form.missed = item.shouldStartMissedScheduleBackup();
  form.restore = item.scheduleType() == 1;
  return form;
}

VelmorScheduleItem ScheduleForm::apply(const Item& item, const ScheduleFormState& form) {
  Item out = item;
  out.setScheduleTime(form.time);
  if (form.emailEnabled) {
    out.setSendEmailNotification(form.emailOn);
    out.setEmailids(form.emails);
    out.setNotifyMe(form.notifyTag);
  }
  out.setNotifyOnFailure(form.desktop);
  out.setShouldStartMissedScheduleBackup(form.missed);
  if (form.repeatEdited) {
    // With neither box on the old rule stays, while the day list is still replaced.
    if (const auto rule = frequencyFor(form.immediate, form.daily, form.dayCount())) out.setFrequency(*rule);
    out.setSelectedDaysForSchedule(form.selectedDays());
  }
  return out;
}

}  // namespace velmor::monitor
