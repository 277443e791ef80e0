/*
 * Reads a date by eating the text from the front: month name, then fixed-width digits and
 * separators, then the day-period marker, any mismatch ending in nullopt. The names come from ICU
 * through a cache per thread, so no lock is needed and the symbols are not loaded for each date.
 * The checked fields become seconds by plain calendar arithmetic, and the zone offset is taken off
 * last.
 */
#include "common/foundation/FixedDateReader.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <map>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor {
namespace fixeddatedetail {

struct Names {
  std::vector<std::pair<std::string, int>> months;  // UTF-8 name, month 1-12
  std::string am, pm;
};

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// When ICU has no symbols for the locale the names stay empty, and read takes an empty AM marker
// as its sign to refuse.
Names namesOf(const std::string& localeId) {
  Names names;
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale(localeId.c_str()), status);
  if (U_FAILURE(status)) return names;
  // Some languages inflect a month's name beside a day, so both forms map to the same number.
  for (const auto context : {icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::STANDALONE}) {
    int32_t count = 0;
    const icu::UnicodeString* months = symbols.getMonths(count, context, icu::DateFormatSymbols::ABBREVIATED);
    for (int32_t i = 0; i < count && i < 12; ++i) names.months.emplace_back(utf8(months[i]), i + 1);
  }
  int32_t count = 0;
  const icu::UnicodeString* periods = symbols.getAmPmStrings(count);
  if (count >= 2) names.am = utf8(periods[0]), names.pm = utf8(periods[1]);
  return names;
}

const Names& cachedNames(const std::string& localeId) {
  thread_local std::map<std::string, Names> cache;
  auto it = cache.find(localeId);
  if (it == cache.end()) {
    // Emptied before the insertion, so the map never exceeds 17 locales. A returned reference
    // holds until a later call on this thread clears the map.
    if (cache.size() > 16) cache.clear();
    it = cache.emplace(localeId, namesOf(localeId)).first;
  }
  return it->second;
}

// Exactly `digits` ASCII digits at the front of text, taken off it.
std::optional<int> number(std::string_view& text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return value;
}

bool literal(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969, era
  // 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace fixeddatedetail

std::optional<std::chrono::system_clock::time_point> FixedDateReader::read(std::string_view text,
                                                                         const std::string& localeId) {
  using namespace fixeddatedetail;
  const Names& names = cachedNames(localeId);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos || names.am.empty()) return std::nullopt;
  const std::string_view monthName = text.substr(0, blank);
  int month = 0;
  for (const auto& [name, index] : names.months)
    if (name == monthName) {
      month = index;
      break;
    }
  // Also guards daysInMonth, which indexes its table with month - 1.
  if (month == 0) return std::nullopt;
  text.remove_prefix(blank + 1);
  const auto day = number(text, 2);
  if (!day || !literal(text, ", ")) return std::nullopt;
  const auto year = number(text, 4);
  if (!year || !literal(text, " ")) return std::nullopt;
  const auto hour = number(text, 2);
  if (!hour || !literal(text, ":")) return std::nullopt;
  const auto minute = number(text, 2);
  if (!minute || !literal(text, ":")) return std::nullopt;
  const auto second = number(text, 2);
  if (!second || !literal(text, " ")) return std::nullopt;
  bool pm = false;
  if (text == names.pm && names.pm != names.am)
    pm = true;
  else if (text != names.am)
    return std::nullopt;
  if (*day < 1 || *day > daysInMonth(*year, month) || *hour < 1 || *hour > 12 || *minute > 59 || *second > 59)
    return std::nullopt;
  // 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
  const int hour24 = *hour % 12 + (pm ? 12 : 0);
  const auto offset = DKUtility::formatZoneOffset(std::chrono::system_clock::now()).value_or(std::chrono::milliseconds(0));
  const long long seconds = daysFromCivil(*year, month, *day) * 86400LL + hour24 * 3600LL + *minute * 60LL + *second;
  const auto time = velmor::DKUtility::timePointFromSeconds(seconds);
  if (!time) return std::nullopt;
  // The fields were counted as if in UTC: with an offset of two hours, 12:00 in the text is 10:00
  // UTC. Without a known offset the text is read as UTC.
  return *time - offset;
}

}  // namespace velmor
