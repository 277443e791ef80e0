// The web console's schedule texts turned into schedule values: the week-day string of "freq", time texts
// read by lists of date patterns, and the next run of a repeat rule (the hourly, daily and selected-day
// rules are the editors' own, stepped on this calendar). Dates are calendar dates in the date formats'
// zone (the local one unless set otherwise); days and months are added on the calendar, so a run keeps its
// wall-clock time across a daylight-saving change. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class ConsoleTimeTexts {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Days = std::vector<std::int64_t>;
  // Repeat rules of a schedule item.
  enum Rule : std::uint32_t {
    Immediate = 0,
    Hourly = 1,
    Daily = 2,
    Weekdays = 3,
    Monthly = 4,
    SelectedDays = 5
  };

  // now: empty means the system clock.
  explicit ConsoleTimeTexts(std::function<TimePoint()> now = {});

  // Each character's digit value minus 1 (Sunday 0 … Saturday 6); a non-digit gives -1.
  static Days getDaysFromServerUI(std::string_view freq);
  // The repeat rule of a freq text: seven days daily, more immediate, fewer the selected days.
  struct Repeat {
    Rule rule = Immediate;
    Days days;
    bool setsDays = false;  // false for "Immediate": the item's days stay
  };
  static Repeat repeatFromFreq(std::string_view freq);

  // The date and time digits of "date time [zone]" read as local time, the zone ignored.
  static std::optional<TimePoint> dateFormatterIgnoreTimeZone(std::string_view text);
  // A console time text read with the patterns in turn, then the colon rebuild ("10::" is 10:00:00). A zone
  // pattern only tests the text: its date comes from dateFormatterIgnoreTimeZone. nullopt when nothing reads
  // it.
  static std::optional<TimePoint> readTimeText(std::string_view text,
                                               std::initializer_list<std::string_view> patterns,
                                               bool underscoresAreDashes);

  // Today's date at the time of day of the given date.
  TimePoint todayAtTime(TimePoint time) const;
  TimePoint nextTransferDate(TimePoint time, std::uint32_t frequency, const Days& daysArray) const;
  std::optional<TimePoint> nextScheduleDateForSelectedDays(std::optional<TimePoint> time,
                                                           const Days& daysArray) const;
  std::optional<TimePoint> nextScheduleDateFromTheSelectedDaysArray(std::optional<TimePoint> date,
                                                                    const Days& daysArray) const;
  // An evening run time (18:00 to 23:59) today, or tomorrow when it has passed.
  TimePoint recommendedCalendarDateForSchedule() const;

  // Calendar steps in the formats' zone.
  static TimePoint addDays(TimePoint time, int days);
  static TimePoint addMonths(TimePoint time, int months);
  // 0 Sunday … 6 Saturday.
  static int weekday(TimePoint time);

  TimePoint now() const { return now_(); }

 private:
  std::function<TimePoint()> now_;
};

}  // namespace velmor::daemon
