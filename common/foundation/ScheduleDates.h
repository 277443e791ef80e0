// Local-calendar arithmetic of the schedules, shared by the daemon's watcher and the schedule editor:
// differences in whole units truncated toward zero, week days from 0 = Sunday, and dates rebuilt from
// their fields (so "plus one day" keeps the time of day across a clock change). Local dates go through
// localtime_r and mktime with the daylight flag left to the system. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace velmor {

class ScheduleDates {
 public:
  using Time = std::chrono::system_clock::time_point;

  // Whole minutes (days) from `from` to `to`, truncated toward zero: negative when `to` lies before.
  static std::int64_t wholeMinutes(Time from, Time to);
  static std::int64_t wholeDays(Time from, Time to);
  // The same local time of day, n calendar days later (n may be negative).
  static Time addDays(Time t, int n);
  // n hours later.
  static Time addHours(Time t, int n);
  // n calendar months later at the same time of day; a day past the month's end becomes its last day.
  static Time addMonths(Time t, int n);
  // The local date of `day` at the local time of day of `timeOf`.
  static Time atTimeOfDay(Time day, Time timeOf);
  // The local date of `day` at hour:minute:second.
  static Time atLocalTime(Time day, int hour, int minute, int second);
  // The local time of year-month-day hour:minute:second (month 1 to 12).
  static Time localDate(int year, int month, int day, int hour, int minute, int second);
  // The local calendar fields of the time.
  static std::tm fields(Time t);
  // 0 Sunday ... 6 Saturday, in local time.
  static int weekday(Time t);
  // "2026-12-17 09:30:00 +0100", for trace lines.
  static std::string describe(Time t);
  // The time cut to whole seconds.
  static Time wholeSeconds(Time t);
};

}  // namespace velmor
