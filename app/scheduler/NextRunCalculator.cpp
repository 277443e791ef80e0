#include "app/scheduler/NextRunCalculator.h"

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "common/foundation/ScheduleDates.h"

namespace velmor::app {
namespace next_run_detail {

using Time = NextRunCalculator::Time;

// The local date of `day` at hour:minute:second.
Time atLocalTime(Time day, int hour, int minute, int second) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(day);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

std::tm localFieldsOf(Time t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

}  // namespace next_run_detail

NextRunCalculator::NextRunCalculator(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

NextRunCalculator::Time NextRunCalculator::now() const { return clock_->systemNow(); }

NextRunCalculator::Time NextRunCalculator::nextTransferDate(const VelmorScheduleItem& item) const {
  const Time current = now();
  const Time at = ScheduleDates::atTimeOfDay(current, item.scheduleTime());
  switch (item.frequency()) {
    case VelmorScheduleItem::kHourly: {
      const std::tm itemFields = next_run_detail::localFieldsOf(item.scheduleTime());
      const std::tm nowFields = next_run_detail::localFieldsOf(current);
      const Time thisHour =
          next_run_detail::atLocalTime(current, nowFields.tm_hour, itemFields.tm_min, itemFields.tm_sec);
      return thisHour < current ? ScheduleDates::addHours(thisHour, 1) : thisHour;
    }
    case VelmorScheduleItem::kDaily:
      return at < current ? ScheduleDates::addDays(at, 1) : at;
    case VelmorScheduleItem::kWeekdays:
      return at < current ? ScheduleDates::addDays(at, 7) : at;
    case VelmorScheduleItem::kMonthly:
      return at < current ? ScheduleDates::addMonths(at, 1) : at;
    case VelmorScheduleItem::kSelectedDays:
      return nextScheduleDateForSelectedDays(item);
    default:
      return at;
  }
}

NextRunCalculator::Time NextRunCalculator::nextScheduleDateForSelectedDays(const VelmorScheduleItem& item) const {
  const Time current = now();
  Time candidate = ScheduleDates::atTimeOfDay(current, item.scheduleTime());
  const auto& days = item.selectedDaysForSchedule();
  for (int step = 0; step < 7; ++step) {
    if (days) {
      for (const std::int64_t day : *days) {
        if (ScheduleDates::weekday(candidate) == day && ScheduleDates::wholeMinutes(candidate, current) < 1)
          return candidate;
      }
    }
    candidate = ScheduleDates::addDays(candidate, 1);
  }
  return candidate;
}

NextRunCalculator::Time NextRunCalculator::recommendedCalendarDateForSchedule() const {
  const Time current = now();
  std::tm base{};
  base.tm_year = 100;
  base.tm_mon = 0;
  base.tm_mday = 1;
  base.tm_hour = 1;
  base.tm_min = 1;
  base.tm_sec = 1;
  base.tm_isdst = -1;
  const Time origin = std::chrono::system_clock::from_time_t(std::mktime(&base));
  const auto minutes = static_cast<std::int32_t>(ScheduleDates::wholeMinutes(origin, current));
  const unsigned seed = static_cast<unsigned>(std::abs(minutes % 13));
  // A generator of the editor's own: the process-wide one belongs to whoever else seeds it.
  std::mt19937 generator(seed);
  int minute = static_cast<int>(generator() % 60);
  if (minute == 0) minute = 10;
  generator.seed(seed);
  int hour = static_cast<int>(generator() % 24);
  while (hour < 18) hour = static_cast<int>(generator() % 24);
  const Time evening = next_run_detail::atLocalTime(current, hour, minute, 0);
  return evening < current ? ScheduleDates::addDays(evening, 1) : evening;
}

std::optional<VelmorScheduleItem> NextRunCalculator::getNextScheduleForUser(
    const ScheduleArchive::Entries& entries, std::string_view user, std::string_view consoleUser) {
  const std::string key = user.find(": ") != std::string_view::npos
                              ? std::string(user)
                              : std::string(user) + ": " + std::string(consoleUser);
  std::optional<VelmorScheduleItem> kept;
  for (const auto& entry : entries) {
    if (!entry.item) continue;
    const std::string& name = entry.item->username();
    if (name != key && name != user) continue;
    if (!kept || !(kept->scheduleTime() < entry.item->scheduleTime())) kept = entry.item;
  }
  return kept;
}

}  // namespace velmor::app
