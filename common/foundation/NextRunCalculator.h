// The schedule editors' next-run times, in the local time zone on the program's clock: the next run of an
// item after an edit, the next run on selected week days, the runs of a time picked in an edit sheet, the
// suggested evening start of a first schedule, the next scheduled event of a user or of the machine, and
// the merge of one account's immediate items. The application's and the monitor's editors share it, so
// both write the same times. No Qt and no state beyond the clock; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/Clock.h"

namespace velmor {

class NextRunCalculator {
 public:
  using Time = std::chrono::system_clock::time_point;
  using Days = std::vector<std::int64_t>;

  // The calendar the repeat rules step on: the local one for the editors; the daemon's console texts use
  // the calendar of their date formats.
  class Calendar {
   public:
    virtual ~Calendar() = default;
    // The date of `day` at the time of day of `timeOf`.
    virtual Time atTimeOfDay(Time day, Time timeOf) const = 0;
    // The hour of `now` at the minute and second of `timeOf`.
    virtual Time atMinuteOfHour(Time now, Time timeOf) const = 0;
    // The same time of day, n calendar days later.
    virtual Time addDays(Time t, int n) const = 0;
    // 0 Sunday ... 6 Saturday.
    virtual int weekday(Time t) const = 0;
    // The local calendar (ScheduleDates).
    static const Calendar& local();
  };

  // --- The repeat rules on a calendar, as of `now` ---
  // Hourly: this hour at the minute and second of timeOf, the next hour once that is before now.
  static Time hourlyRun(const Calendar& calendar, Time now, Time timeOf);
  // Daily: today at timeOf, a day later once that is before now.
  static Time dailyRun(const Calendar& calendar, Time now, Time timeOf);
  // The first of `from` and the six days after it that is one of the days and whose time has not passed by
  // a whole minute; from plus seven days when none is.
  static Time firstSelectedDay(const Calendar& calendar, Time now, Time from, const Days& days);
  // From a start date: today at timeOf when the start lies a whole day or more before now, a day later when
  // it lies a whole minute or more before; then the first selected day from there.
  static Time selectedDayFromStart(const Calendar& calendar, Time now, Time start, Time timeOf, const Days& days);

  explicit NextRunCalculator(std::shared_ptr<platform::Clock> clock);

  Time now() const;
  // By frequency: hourly this hour (else the next) at the item's minute and second; daily today at its
  // time of day, a day later when that is before now; weekdays on the item's own week day and monthly on
  // its own day of the month (the month's last day when shorter), the next such date not before now;
  // selected days as below; immediate (and anything else) today at its time of day, also when passed.
  Time nextTransferDate(const VelmorScheduleItem& item) const;
  // The first of today and the next six days that is a selected week day and whose time has not passed
  // by a whole minute; today plus seven days when none is.
  Time nextScheduleDateForSelectedDays(const VelmorScheduleItem& item) const;
  // --- Times picked in an edit sheet (only their time of day counts) ---
  // Today at the picked time, or tomorrow once now has reached that time plus one minute.
  Time nextscheduleDateForDailySchedule(Time picked) const;
  // Today at the picked time when today is one of the item's days and now is not later than that time
  // plus one minute; otherwise nextScheduleDateFromTheSelectedDaysArray's day at the picked time.
  Time nextScheduleTransferDate(const VelmorScheduleItem& item, Time picked) const;
  // Today's week day is one of the item's days (false for none).
  bool currentDayIndexExsistsInTheSelectedArray(const VelmorScheduleItem& item) const;
  // The next of the item's week days from its own time: today at that time (or the time itself when it
  // lies a minute or more ahead), moved a day on when a whole minute has passed; then the first of seven
  // days on one of the item's days; the start plus seven days when none is.
  Time nextScheduleDateFromTheSelectedDaysArray(const VelmorScheduleItem& item) const;
  // The picked time plus one minute is later than now.
  bool oneMinuteGapWithTheCurrentTime(Time picked) const;
  // The picked time, or now plus one hour once the picked time plus a minute has passed.
  Time nextscheduleDateForHourlySchedule(Time picked) const;

  // An evening time between 18:01 and 23:59 spread over computers by the minute of the call (13 seeds),
  // today or, when it has passed, tomorrow.
  Time recommendedCalendarDateForSchedule() const;
  // The item of the user (an account name, or an owner key) with the earliest next run; among equal times
  // the later one in the archive.
  static std::optional<VelmorScheduleItem> getNextScheduleForUser(const ScheduleArchive::Entries& entries,
                                                                  std::string_view user,
                                                                  std::string_view consoleUser);
  // The item that comes next over the machine: among the items that do not run immediately, the one with
  // the fewest whole minutes from now to its time (an overdue one first, the daemon starts it next); the
  // first item of the archive with that count, of any rule. nullopt with no such item.
  std::optional<VelmorScheduleItem> nextScheduledItem(const ScheduleArchive::Entries& entries) const;
  // One waiting immediate item per account: unless one of the account's immediate items runs, the first is
  // kept with the latest time of them all and moved to the end, the others removed. true when the entries
  // changed.
  static bool mergeImmediateItems(ScheduleArchive::Entries& entries, std::string_view account);

 private:
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor
