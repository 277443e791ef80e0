// A quick reader of the log index's dates, "<month> dd, yyyy hh:mm:ss <AM/PM>" in the names of one locale
// (its abbreviated month names, in both their forms, and its day-period markers), read in the zone offset
// of now as the locale-aware reader does. It takes only texts of exactly that shape, whose fields are in
// range; for anything else it gives nullopt and the caller uses the locale-aware reader. Each thread keeps
// the names of the locales it has read. Safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class FixedDateReader {
 public:
  static std::optional<std::chrono::system_clock::time_point> read(std::string_view text, const std::string& localeId);
};

}  // namespace velmor
