#include "daemon/remote/ConsoleTimeTexts.h"

#include <cstdio>
#include <random>
#include <sstream>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/NextRunCalculator.h"

namespace velmor::daemon {
namespace time_texts_detail {

using TimePoint = ConsoleTimeTexts::TimePoint;
namespace chr = std::chrono;

constexpr std::string_view kDateTime = "yyyy-MM-dd HH:mm:ss";

struct Civil {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

Civil civilOf(TimePoint time) {
  Civil c;
  const std::string text = velmor::DKUtility::formatDate(time, kDateTime);
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second);
  return c;
}

// The instant of a local calendar date and time. A time that the clock skips (the spring change) is read
// as the same wall-clock time an hour later, as calendars do.
TimePoint instantOf(Civil c) {
  // Normalise the date through the civil calendar first (day 32 → the next month's first).
  const chr::year_month_day ymd{
      chr::sys_days{chr::year{c.year} / chr::month{static_cast<unsigned>(c.month)} / 1} +
      chr::days{c.day - 1}};
  char text[64];
  auto parse = [&](int hour) {
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hour, c.minute,
                  c.second);
    return velmor::DKUtility::parseDate(text, kDateTime);
  };
  if (const auto exact = parse(c.hour)) return *exact;
  if (c.hour < 23)
    if (const auto later = parse(c.hour + 1)) return *later;
  return chr::system_clock::time_point(chr::sys_days{ymd}) + chr::hours(c.hour) + chr::minutes(c.minute) +
         chr::seconds(c.second);
}

// Whole minutes from `from` to `to`, rounded toward zero.
std::int64_t wholeMinutes(TimePoint from, TimePoint to) {
  return chr::duration_cast<chr::minutes>(to - from).count();
}

std::string colonRebuild(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(':', start);
    const std::string_view part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += part.empty() ? std::string("00") : std::string(part);
    out += ":";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out.pop_back();
  return out;
}

// The rules' calendar: the date formats' zone.
class FormatsCalendar : public NextRunCalculator::Calendar {
 public:
  TimePoint atTimeOfDay(TimePoint day, TimePoint timeOf) const override {
    Civil c = civilOf(day);
    const Civil at = civilOf(timeOf);
    c.hour = at.hour;
    c.minute = at.minute;
    c.second = at.second;
    return instantOf(c);
  }
  TimePoint atMinuteOfHour(TimePoint now, TimePoint timeOf) const override {
    Civil c = civilOf(now);
    const Civil at = civilOf(timeOf);
    c.minute = at.minute;
    c.second = at.second;
    return instantOf(c);
  }
  TimePoint addDays(TimePoint time, int days) const override { return ConsoleTimeTexts::addDays(time, days); }
  int weekday(TimePoint time) const override { return ConsoleTimeTexts::weekday(time); }
};

const FormatsCalendar kCalendar;

}  // namespace time_texts_detail

namespace ttd = time_texts_detail;

ConsoleTimeTexts::ConsoleTimeTexts(std::function<TimePoint()> now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

ConsoleTimeTexts::Days ConsoleTimeTexts::getDaysFromServerUI(std::string_view freq) {
  Days days;
  for (const char c : freq) days.push_back(c >= '0' && c <= '9' ? (c - '0') - 1 : -1);
  return days;
}

ConsoleTimeTexts::Repeat ConsoleTimeTexts::repeatFromFreq(std::string_view freq) {
  Repeat repeat;
  const Days days = getDaysFromServerUI(freq);
  repeat.rule = days.size() == 7 ? Daily : days.size() > 7 ? Immediate : SelectedDays;
  repeat.setsDays = freq != "Immediate";
  if (repeat.setsDays) repeat.days = days;
  return repeat;
}

std::optional<ConsoleTimeTexts::TimePoint> ConsoleTimeTexts::dateFormatterIgnoreTimeZone(
    std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string date, time;
  if (!(words >> date >> time)) return std::nullopt;
  return velmor::DKUtility::parseDate(date + " " + time, ttd::kDateTime);
}

std::optional<ConsoleTimeTexts::TimePoint> ConsoleTimeTexts::readTimeText(
    std::string_view text, std::initializer_list<std::string_view> patterns, bool underscoresAreDashes) {
  std::string read(text);
  if (underscoresAreDashes)
    for (char& c : read)
      if (c == '_') c = '-';
  for (const std::string_view pattern : patterns) {
    if (pattern.find('Z') != std::string_view::npos) {
      if (!velmor::DKUtility::parseDate(read, pattern)) continue;
      if (const auto local = dateFormatterIgnoreTimeZone(read)) return local;
      continue;
    }
    if (const auto date = velmor::DKUtility::parseDate(read, pattern)) return date;
  }
  if (text.empty()) return std::nullopt;
  return velmor::DKUtility::parseDate(ttd::colonRebuild(text), "HH:mm:ss");
}

ConsoleTimeTexts::TimePoint ConsoleTimeTexts::todayAtTime(TimePoint time) const {
  return ttd::kCalendar.atTimeOfDay(now(), time);
}

ConsoleTimeTexts::TimePoint ConsoleTimeTexts::addDays(TimePoint time, int days) {
  ttd::Civil c = ttd::civilOf(time);
  c.day += days;
  return ttd::instantOf(c);
}

ConsoleTimeTexts::TimePoint ConsoleTimeTexts::addMonths(TimePoint time, int months) {
  ttd::Civil c = ttd::civilOf(time);
  const int index = c.year * 12 + (c.month - 1) + months;
  c.year = index / 12;
  c.month = index % 12 + 1;
  // The last day of a shorter month stands in for a day it lacks (31 January → 28 or 29 February).
  const auto last = std::chrono::year_month_day_last{
      std::chrono::year{c.year} / std::chrono::month{static_cast<unsigned>(c.month)} / std::chrono::last};
  c.day = std::min<int>(c.day, static_cast<int>(static_cast<unsigned>(last.day())));
  return ttd::instantOf(c);
}

int ConsoleTimeTexts::weekday(TimePoint time) {
  const ttd::Civil c = ttd::civilOf(time);
  const std::chrono::sys_days day{std::chrono::year{c.year} /
                                  std::chrono::month{static_cast<unsigned>(c.month)} /
                                  std::chrono::day{static_cast<unsigned>(c.day)}};
  return static_cast<int>(std::chrono::weekday{day}.c_encoding());
}

ConsoleTimeTexts::TimePoint ConsoleTimeTexts::nextTransferDate(TimePoint time, std::uint32_t frequency,
                                                               const Days& daysArray) const {
  const TimePoint current = now();
  const TimePoint base = todayAtTime(time);
  switch (frequency) {
    case Hourly:
      return NextRunCalculator::hourlyRun(ttd::kCalendar, current, time);
    case Daily:
      return NextRunCalculator::dailyRun(ttd::kCalendar, current, time);
    case Weekdays:
      // A week on: the item then keeps that week day, as the scheduler runs it.
      return base >= current ? base : addDays(base, 7);
    case Monthly:
      return base >= current ? base : addMonths(base, 1);
    case SelectedDays:
      return *nextScheduleDateForSelectedDays(time, daysArray);
    default:
      return base;
  }
}

std::optional<ConsoleTimeTexts::TimePoint> ConsoleTimeTexts::nextScheduleDateForSelectedDays(
    std::optional<TimePoint> time, const Days& daysArray) const {
  if (!time) return std::nullopt;
  return NextRunCalculator::firstSelectedDay(ttd::kCalendar, now(), todayAtTime(*time), daysArray);
}

std::optional<ConsoleTimeTexts::TimePoint> ConsoleTimeTexts::nextScheduleDateFromTheSelectedDaysArray(
    std::optional<TimePoint> date, const Days& daysArray) const {
  if (!date) return std::nullopt;
  const TimePoint current = now();
  const TimePoint start =
      ttd::wholeMinutes(*date, current) >= 0 ? todayAtTime(*date) : ttd::instantOf(ttd::civilOf(*date));
  return NextRunCalculator::selectedDayFromStart(ttd::kCalendar, current, start, *date, daysArray);
}

ConsoleTimeTexts::TimePoint ConsoleTimeTexts::recommendedCalendarDateForSchedule() const {
  const TimePoint current = now();
  const TimePoint epoch = ttd::instantOf(ttd::Civil{2000, 1, 1, 1, 1, 1});
  const std::int64_t minutes = std::llabs(ttd::wholeMinutes(epoch, current));
  const auto seed = static_cast<std::minstd_rand::result_type>(minutes % 13 + 1);
  // A generator of its own: the process-wide one is left alone.
  std::minstd_rand minuteDraw(seed);
  int minute = static_cast<int>(minuteDraw() % 60);
  if (minute == 0) minute = 10;
  std::minstd_rand hourDraw(seed);
  int hour = static_cast<int>(hourDraw() % 24);
  while (hour < 18) hour = static_cast<int>(hourDraw() % 24);
  ttd::Civil c = ttd::civilOf(current);
  c.hour = hour;
  c.minute = minute;
  c.second = 0;
  const TimePoint candidate = ttd::instantOf(c);
  return candidate < current ? addDays(candidate, 1) : candidate;
}

}  // namespace velmor::daemon
