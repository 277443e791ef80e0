/*
 * Works out when a schedule item runs next, suggests an evening time for a new schedule, and picks
 * or merges entries of a schedule archive. The static helpers take the present time and a Calendar
 * as arguments, so their rules do not depend on the machine's clock; the member methods read the
 * clock once or more and pass in the local calendar. Searches over selected week days end in
 * firstSelectedDay, which starts from a candidate date that its callers prepare. The boundary at
 * the current minute differs between methods, so compare them before changing one.
 */
#include "common/foundation/NextRunCalculator.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "common/foundation/ScheduleDates.h"

namespace velmor {
namespace {

using Time = NextRunCalculator::Time;

// December passes month 13 here, so this relies on localDate carrying over into the next year.
int daysInMonth(int year, int month) {
  // Day 0 of the next month is this month's last day.
  const Time last = ScheduleDates::localDate(year, month + 1, 0, 12, 0, 0);
  return ScheduleDates::fields(last).tm_mday;
}

// The item's day of the month (the month's last day when shorter) in the month of `month`, at the item's
// time of day.
Time onOwnDay(Time month, Time item) {
  // An item dated the 31st gives the 30th in April, since min(31, 30) is 30; the item itself keeps
  // its 31.
  const std::tm in = ScheduleDates::fields(month);
  const std::tm own = ScheduleDates::fields(item);
  const int year = in.tm_year + 1900, number = in.tm_mon + 1;
  return ScheduleDates::localDate(year, number, std::min(own.tm_mday, daysInMonth(year, number)), own.tm_hour,
                                  own.tm_min, own.tm_sec);
}

class LocalCalendar : public NextRunCalculator::Calendar {
 public:
  Time atTimeOfDay(Time day, Time timeOf) const override { return ScheduleDates::atTimeOfDay(day, timeOf); }
  // The hour comes from now, the minute and second from timeOf.
  Time atMinuteOfHour(Time now, Time timeOf) const override {
    const std::tm at = ScheduleDates::fields(timeOf);
    return ScheduleDates::atLocalTime(now, ScheduleDates::fields(now).tm_hour, at.tm_min, at.tm_sec);
  }
  Time addDays(Time t, int n) const override { return ScheduleDates::addDays(t, n); }
  int weekday(Time t) const override { return ScheduleDates::weekday(t); }
};

// Stands in for an item without selected days; firstSelectedDay then matches nothing and returns
// its start moved on by seven days.
const NextRunCalculator::Days kNoDays;

}  // namespace

const NextRunCalculator::Calendar& NextRunCalculator::Calendar::local() {
  static const LocalCalendar calendar;
  return calendar;
}

// With now at 14:40 and timeOf at minute 15, 14:15 has passed and the result is 15:15. A run due
// exactly now is returned as it is.
NextRunCalculator::Time NextRunCalculator::hourlyRun(const Calendar& calendar, Time now, Time timeOf) {
  const Time thisHour = calendar.atMinuteOfHour(now, timeOf);
  return thisHour < now ? ScheduleDates::addHours(thisHour, 1) : thisHour;
}

NextRunCalculator::Time NextRunCalculator::dailyRun(const Calendar& calendar, Time now, Time timeOf) {
  const Time at = calendar.atTimeOfDay(now, timeOf);
  return at < now ? calendar.addDays(at, 1) : at;
}

// Tries seven days beginning with `from`; a candidate less than a whole minute past still counts.
// If none fits, the seventh step has reached the same week day a week later. With only Monday
// selected, now Monday 10:00 and from Monday 09:00, the first pass is too late, the other six are
// other days, and next Monday 09:00 is returned.
NextRunCalculator::Time NextRunCalculator::firstSelectedDay(const Calendar& calendar, Time now, Time from,
                                                            const Days& days) {
  Time candidate = from;
  for (int pass = 0; pass < 7; ++pass) {
    for (const std::int64_t day : days)
      if (calendar.weekday(candidate) == day && ScheduleDates::wholeMinutes(candidate, now) < 1) return candidate;
    candidate = calendar.addDays(candidate, 1);
  }
  return candidate;
}

// A start at least a whole day old is brought to today at timeOf; one that is minutes or hours old
// moves on by one day; a start still ahead is kept, so no earlier day is considered.
NextRunCalculator::Time NextRunCalculator::selectedDayFromStart(const Calendar& calendar, Time now, Time start,
                                                                Time timeOf, const Days& days) {
  Time candidate = start;
  if (ScheduleDates::wholeDays(candidate, now) >= 1)
    candidate = calendar.atTimeOfDay(now, timeOf);
  else if (ScheduleDates::wholeMinutes(candidate, now) > 0)
    candidate = calendar.addDays(candidate, 1);
  return firstSelectedDay(calendar, now, candidate, days);
}

NextRunCalculator::NextRunCalculator(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

NextRunCalculator::Time NextRunCalculator::now() const { return clock_->systemNow(); }

NextRunCalculator::Time NextRunCalculator::nextTransferDate(const VelmorScheduleItem& item) const {
  const Time current = now();
  const Time at = ScheduleDates::atTimeOfDay(current, item.scheduleTime());
  switch (item.frequency()) {
    case VelmorScheduleItem::kHourly:
      return hourlyRun(Calendar::local(), current, item.scheduleTime());
    case VelmorScheduleItem::kDaily:
      return dailyRun(Calendar::local(), current, item.scheduleTime());
    case VelmorScheduleItem::kWeekdays: {
      // The item keeps its week day.
      const int own = ScheduleDates::weekday(item.scheduleTime());
      Time next = at;
      // Landing on the right week day is not enough when its time has passed: an item for
      // Wednesday 09:00, asked on Wednesday at 10:00, takes seven more steps. The limit of 14 only
      // guards against an endless loop.
      for (int step = 0; step < 14 && (ScheduleDates::weekday(next) != own || next < current); ++step)
        next = ScheduleDates::addDays(next, 1);
      return next;
    }
    case VelmorScheduleItem::kMonthly: {
      // The item keeps its day of the month.
      const Time thisMonth = onOwnDay(current, item.scheduleTime());
      if (!(thisMonth < current)) return thisMonth;
      const std::tm in = ScheduleDates::fields(current);
      // Counting from the first of the next month avoids skipping a short one: after a run on 31
      // January the month passed is February, and the item's 31 is cut to its last day.
      return onOwnDay(ScheduleDates::localDate(in.tm_year + 1900, in.tm_mon + 2, 1, 12, 0, 0), item.scheduleTime());
    }
    case VelmorScheduleItem::kSelectedDays:
      return nextScheduleDateForSelectedDays(item);
    default:
      return at;
  }
}

NextRunCalculator::Time NextRunCalculator::nextScheduleDateForSelectedDays(const VelmorScheduleItem& item) const {
  const Time current = now();
  const auto& days = item.selectedDaysForSchedule();
  return firstSelectedDay(Calendar::local(), current, ScheduleDates::atTimeOfDay(current, item.scheduleTime()),
                          days ? *days : kNoDays);
}

NextRunCalculator::Time NextRunCalculator::nextscheduleDateForDailySchedule(Time picked) const {
  const Time current = now();
  const Time today = ScheduleDates::atTimeOfDay(current, picked);
  // A time picked for 09:00 stays today up to 09:00:59 and moves to tomorrow from 09:01:00.
  return current >= today + std::chrono::minutes(1) ? ScheduleDates::addDays(today, 1) : today;
}

bool NextRunCalculator::currentDayIndexExsistsInTheSelectedArray(const VelmorScheduleItem& item) const {
  const auto& days = item.selectedDaysForSchedule();
  if (!days) return false;
  const int today = ScheduleDates::weekday(now());
  return std::find(days->begin(), days->end(), today) != days->end();
}

NextRunCalculator::Time NextRunCalculator::nextScheduleTransferDate(const VelmorScheduleItem& item, Time picked) const {
  const Time current = now();
  const Time today = ScheduleDates::atTimeOfDay(current, picked);
  // Exactly one minute past still counts as today here, unlike in
  // nextscheduleDateForDailySchedule.
  if (currentDayIndexExsistsInTheSelectedArray(item) && !(current > today + std::chrono::minutes(1))) return today;
  // Only the day of the search result is used; the time of day comes from picked, not from the
  // item.
  return ScheduleDates::atTimeOfDay(nextScheduleDateFromTheSelectedDaysArray(item), picked);
}

NextRunCalculator::Time NextRunCalculator::nextScheduleDateFromTheSelectedDaysArray(const VelmorScheduleItem& item) const {
  const Time current = now();
  const Time own = ScheduleDates::wholeSeconds(item.scheduleTime());
  Time start = ScheduleDates::atTimeOfDay(current, own);
  // While today's time is still ahead, the search starts from the item's stored date, so a date in
  // the future is respected. A stored date of yesterday 15:00, seen at 10:00, is 19 hours old, so
  // selectedDayFromStart adds one day and arrives at today 15:00.
  if (ScheduleDates::wholeMinutes(start, current) < 0) start = own;
  const auto& days = item.selectedDaysForSchedule();
  return selectedDayFromStart(Calendar::local(), current, start, own, days ? *days : kNoDays);
}

// Also true for a time anywhere in the future; it turns false once picked is a full minute old.
bool NextRunCalculator::oneMinuteGapWithTheCurrentTime(Time picked) const {
  return picked + std::chrono::minutes(1) > now();
}

NextRunCalculator::Time NextRunCalculator::nextscheduleDateForHourlySchedule(Time picked) const {
  // The replacement is one hour from now, so the minute of picked is not kept.
  return oneMinuteGapWithTheCurrentTime(picked) ? picked : ScheduleDates::addHours(now(), 1);
}

NextRunCalculator::Time NextRunCalculator::recommendedCalendarDateForSchedule() const {
  const Time current = now();
  const Time origin = ScheduleDates::localDate(2000, 1, 1, 1, 1, 1);
  const auto minutes = static_cast<std::int32_t>(ScheduleDates::wholeMinutes(origin, current));
  // The seed lies between 0 and 12 and changes with the minute, so the suggestion varies among a
  // few evening times and repeats for the same seed.
  const unsigned seed = static_cast<unsigned>(std::abs(minutes % 13));
  // A generator of the editor's own: the process-wide one belongs to whoever else seeds it.
  std::minstd_rand generator(seed);
  int minute = static_cast<int>(generator() % 60);
  if (minute == 0) minute = 10;
  // Seeding again makes the hour start from the same first number as the minute. With seed 1 that
  // number is 48271: minute 31, hour 7. Hours below 18 are drawn again, and the next number gives
  // 18, so the suggestion is 18:31.
  generator.seed(seed);
  int hour = static_cast<int>(generator() % 24);
  while (hour < 18) hour = static_cast<int>(generator() % 24);
  const Time evening = ScheduleDates::atLocalTime(current, hour, minute, 0);
  return evening < current ? ScheduleDates::addDays(evening, 1) : evening;
}

std::optional<VelmorScheduleItem> NextRunCalculator::getNextScheduleForUser(
    const ScheduleArchive::Entries& entries, std::string_view user, std::string_view consoleUser) {
  // A user text that already contains ": " is taken as the full key; otherwise the console user is
  // appended. Items stored under the bare user text match as well.
  const std::string key = user.find(": ") != std::string_view::npos
                              ? std::string(user)
                              : std::string(user) + ": " + std::string(consoleUser);
  std::optional<VelmorScheduleItem> kept;
  for (const auto& entry : entries) {
    if (!entry.item) continue;
    const std::string& name = entry.item->username();
    if (name != key && name != user) continue;
    // Keeps the earliest schedule time; of equal times, the later entry in the list wins.
    if (!kept || !(kept->scheduleTime() < entry.item->scheduleTime())) kept = entry.item;
  }
  return kept;
}

std::optional<VelmorScheduleItem> NextRunCalculator::nextScheduledItem(const ScheduleArchive::Entries& entries) const {
  const Time current = now();
  std::optional<std::int64_t> fewest;
  for (const auto& entry : entries) {
    if (!entry.item || entry.item->frequency() == VelmorScheduleItem::kImmediate) continue;
    const std::int64_t minutes = ScheduleDates::wholeMinutes(current, entry.item->scheduleTime());
    // Overdue items have negative counts and so come first: of -5 and 20 minutes, -5 is kept.
    if (!fewest || minutes < *fewest) fewest = minutes;
  }
  if (!fewest) return std::nullopt;
  for (const auto& entry : entries)
    if (entry.item && ScheduleDates::wholeMinutes(current, entry.item->scheduleTime()) == *fewest) return entry.item;
  return std::nullopt;
}

// Joins the account's immediate items into one entry at the end of the list, made from the first
// of them with the latest schedule time among them. Returns false with the list untouched when
// there are none or one is in progress; a single item still moves to the end and gives true.
bool NextRunCalculator::mergeImmediateItems(ScheduleArchive::Entries& entries, std::string_view account) {
  std::vector<std::size_t> considered;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& item = entries[i].item;
    if (item && item->velmorUserName() == account && item->frequency() == VelmorScheduleItem::kImmediate)
      considered.push_back(i);
  }
  if (considered.empty()) return false;
  for (const std::size_t i : considered)
    if (entries[i].item->status() == VelmorScheduleItem::kInProgress) return false;
  ScheduleArchive::Entry kept = entries[considered.front()];
  for (std::size_t k = 1; k < considered.size(); ++k)
    if (entries[considered[k]].item->scheduleTime() > kept.item->scheduleTime())
      kept.item->setScheduleTime(entries[considered[k]].item->scheduleTime());
  // Erasing from the highest index down keeps the remaining ones valid: with 1 and 4, removing 1
  // first would shift the other entry to 3.
  for (auto it = considered.rbegin(); it != considered.rend(); ++it)
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*it));
  entries.push_back(std::move(kept));
  return true;
}

}  // namespace velmor
