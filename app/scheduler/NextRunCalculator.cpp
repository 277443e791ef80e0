/*
 * Turns an item's stored time into its next run by placing its time of day on today and stepping
 * forward when that moment lies before the clock's now. The frequency picks the step, while
 * selected days go to a day-by-day search instead. The clock is the object's sole state; the
 * lookup of a user's next item uses none of it and compares stored times as they are.
 */
#include "app/scheduler/NextRunCalculator.h"

#include <cstdlib>
#include <random>
#include <string>

#include "common/foundation/ScheduleDates.h"

namespace velmor::app {

// A null clock is replaced by the real one, so now() can use the pointer unchecked.
NextRunCalculator::NextRunCalculator(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

NextRunCalculator::Time NextRunCalculator::now() const { return clock_->systemNow(); }

NextRunCalculator::Time NextRunCalculator::nextTransferDate(const VelmorScheduleItem& item) const {
  const Time current = now();
  const Time at = ScheduleDates::atTimeOfDay(current, item.scheduleTime());
  switch (item.frequency()) {
    case VelmorScheduleItem::kHourly: {
      const std::tm itemFields = ScheduleDates::fields(item.scheduleTime());
      const Time thisHour = ScheduleDates::atLocalTime(current, ScheduleDates::fields(current).tm_hour,
                                                       itemFields.tm_min, itemFields.tm_sec);
      // At 14:20 an item set for minute 5 gives 14:05, which has passed, so 15:05; one for minute
      // 45 gives 14:45.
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
  // Seven days on is today's week day again: on a Monday with just Monday selected and its time
  // passed, this is next Monday's run. An empty or absent selection ends here too.
  return candidate;
}

NextRunCalculator::Time NextRunCalculator::recommendedCalendarDateForSchedule() const {
  const Time current = now();
  const Time origin = ScheduleDates::localDate(2000, 1, 1, 1, 1, 1);
  const auto minutes = static_cast<std::int32_t>(ScheduleDates::wholeMinutes(origin, current));
  // The remainder can be negative, hence abs. The seed is 0 to 12 and alone fixes both minute and
  // hour.
  const unsigned seed = static_cast<unsigned>(std::abs(minutes % 13));
  // A generator of the editor's own: the process-wide one belongs to whoever else seeds it.
  std::mt19937 generator(seed);
  int minute = static_cast<int>(generator() % 60);
  if (minute == 0) minute = 10;
  // Seeding again makes the hour start from the same draw the minute used.
  generator.seed(seed);
  int hour = static_cast<int>(generator() % 24);
  while (hour < 18) hour = static_cast<int>(generator() % 24);
  const Time evening = ScheduleDates::atLocalTime(current, hour, minute, 0);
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
    // Replacing on equal times too lets the later entry win a tie.
    if (!kept || !(kept->scheduleTime() < entry.item->scheduleTime())) kept = entry.item;
  }
  return kept;
}

}  // namespace velmor::app
