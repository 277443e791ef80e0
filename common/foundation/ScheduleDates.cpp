/*
 * Does calendar arithmetic by splitting a time into local fields, changing them and having mktime
 * build the new time. Whole-unit differences and addHours() use elapsed time instead, so a clock
 * change shows in them. Results that pass through the fields lose their fraction of a second.
 */
#include "common/foundation/ScheduleDates.h"

#include <ctime>

namespace velmor {
namespace schedule_dates_detail {

using Clock = std::chrono::system_clock;

std::tm localFields(ScheduleDates::Time t) {
  // Cut to seconds first, because to_time_t may round instead of truncating.
  const std::time_t seconds = Clock::to_time_t(ScheduleDates::wholeSeconds(t));
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

ScheduleDates::Time fromFields(std::tm fields) {
  // The flag still describes the date the fields came from. Left in place, a summer time moved
  // into winter could come out an hour off.
  fields.tm_isdst = -1;
  // mktime also carries fields that are out of range: 32 January becomes 1 February.
  const std::time_t seconds = std::mktime(&fields);
  return Clock::from_time_t(seconds);
}

// The month counts from 0 as in std::tm, but the year is the full one. 2000 is a leap year, 1900
// is not.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 1 && leap ? 29 : kDays[month];
}

}  // namespace schedule_dates_detail
using namespace schedule_dates_detail;

ScheduleDates::Time ScheduleDates::wholeSeconds(Time t) {
  // floor goes toward the past before 1970 too: -0.5 s becomes -1 s, where duration_cast would
  // give 0.
  return std::chrono::floor<std::chrono::seconds>(t);
}

std::int64_t ScheduleDates::wholeMinutes(Time from, Time to) {
  return std::chrono::duration_cast<std::chrono::minutes>(to - from).count();
}

std::int64_t ScheduleDates::wholeDays(Time from, Time to) {
  // A day is 86400 elapsed seconds here, so midnight to midnight over a 23-hour day counts as 0.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count() / 86400;
}

ScheduleDates::Time ScheduleDates::addDays(Time t, int n) {
  std::tm fields = localFields(t);
  // The day may leave the month in either direction; fromFields() carries it over.
  fields.tm_mday += n;
  return fromFields(fields);
}

ScheduleDates::Time ScheduleDates::addHours(Time t, int n) { return wholeSeconds(t) + std::chrono::hours(n); }

ScheduleDates::Time ScheduleDates::addMonths(Time t, int n) {
  std::tm fields = localFields(t);
  // Months since 1900 as one number. November 2026 plus 3 is 126 * 12 + 10 + 3 = 1525, which
  // splits into year 127 and month 1, February 2027.
  const int total = fields.tm_year * 12 + fields.tm_mon + n;
  fields.tm_year = total / 12;
  fields.tm_mon = total % 12;
  const int last = daysInMonth(fields.tm_year + 1900, fields.tm_mon);
  // Without this cut mktime would carry 31 January plus one month into March.
  if (fields.tm_mday > last) fields.tm_mday = last;
  return fromFields(fields);
}

ScheduleDates::Time ScheduleDates::atTimeOfDay(Time day, Time timeOf) {
  std::tm date = localFields(day);
  const std::tm clock = localFields(timeOf);
  date.tm_hour = clock.tm_hour;
  date.tm_min = clock.tm_min;
  date.tm_sec = clock.tm_sec;
  return fromFields(date);
}

ScheduleDates::Time ScheduleDates::atLocalTime(Time day, int hour, int minute, int second) {
  std::tm date = localFields(day);
  date.tm_hour = hour;
  date.tm_min = minute;
  date.tm_sec = second;
  return fromFields(date);
}

ScheduleDates::Time ScheduleDates::localDate(int year, int month, int day, int hour, int minute, int second) {
  std::tm date{};
  // std::tm counts years from 1900 and months from 0.
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_hour = hour;
  date.tm_min = minute;
  date.tm_sec = second;
  return fromFields(date);
}

std::tm ScheduleDates::fields(Time t) { return localFields(t); }

std::string ScheduleDates::describe(Time t) {
  const std::tm local = localFields(t);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(buffer, n);
}

int ScheduleDates::weekday(Time t) { return localFields(t).tm_wday; }

}  // namespace velmor
