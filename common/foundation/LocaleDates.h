// Date texts in a given locale's language (month names, day-period symbols), in the format zone of
// DKUtilityFormats, and the question whether a locale's clock shows 24-hour time. Stateless; safe from any
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class LocaleDates {
 public:
  // The locale of the user's date and time texts: LC_ALL, else LC_TIME, else LANG ("de_DE.UTF-8" reads as
  // "de_DE"); "en_US_POSIX" when none is set or it is "C"/"POSIX".
  static std::string userLocaleId();
  // The time written with a Unicode date pattern in that locale; empty for a pattern that is no pattern.
  static std::string formatDate(std::chrono::system_clock::time_point time, std::string_view pattern,
                                const std::string& localeId);
  // A whole text read with the pattern in that locale (not leniently); nullopt when it does not parse.
  static std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text, std::string_view pattern,
                                                                      const std::string& localeId);
  // True when the locale's short time pattern has no day-period (AM/PM) field.
  static bool usesTwentyFourHourClock(const std::string& localeId);
};

}  // namespace velmor
