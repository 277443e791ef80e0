/*
 * Formats and parses date texts with ICU patterns, finds the user's locale in the environment and
 * inspects a locale's short time pattern. Formatting builds a fresh ICU formatter on each call,
 * while parsing reuses formatters from a per-thread map, so no formatter is shared between
 * threads. Both work in a fixed offset from DKUtility::formatZoneOffset, or zero when it gives
 * none: formatting asks for the offset at the formatted time, parsing for the offset at the
 * present moment.
 */
#include "common/foundation/LocaleDates.h"

#include <unicode/dtfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/simpletz.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor {

std::string LocaleDates::userLocaleId() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the next name is tried.
    if (!value || !*value) continue;
    std::string id = value;
    if (const std::size_t cut = id.find_first_of(".@"); cut != std::string::npos) id.resize(cut);
    // This ends the search instead of trying the next name: LC_ALL=C with LANG=de_DE gives
    // "en_US_POSIX", not "de_DE".
    if (id.empty() || id == "C" || id == "POSIX") break;
    return id;
  }
  return "en_US_POSIX";
}

std::string LocaleDates::formatDate(std::chrono::system_clock::time_point time, std::string_view pattern,
                                    const std::string& localeId) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(
                                   icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
                               icu::Locale(localeId.c_str()), status);
  if (U_FAILURE(status)) return {};
  // The same zone as every other date text of the program.
  const auto offset = DKUtility::formatZoneOffset(time).value_or(std::chrono::milliseconds(0));
  // The formatter takes ownership of the zone, so the bare new needs no delete.
  format.adoptTimeZone(new icu::SimpleTimeZone(static_cast<int32_t>(offset.count()), "format zone"));
  // Floor rounds towards the past before 1970 too: half a millisecond before the epoch becomes -1,
  // not 0.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  icu::UnicodeString out;
  format.format(static_cast<UDate>(ms), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::optional<std::chrono::system_clock::time_point> LocaleDates::parseDate(std::string_view text,
                                                                            std::string_view pattern,
                                                                            const std::string& localeId) {
  // Building a formatter costs far more than a parse, so each thread keeps one per pattern and locale.
  struct Cached {
    std::unique_ptr<icu::SimpleDateFormat> format;
    // In milliseconds. The start value of -1 differs from an offset of zero, so a new entry gets
    // its zone set even then.
    std::int64_t offset = -1;
  };
  thread_local std::map<std::string, Cached> formats;
  const std::string key = std::string(pattern) + '\n' + localeId;
  auto it = formats.find(key);
  if (it == formats.end()) {
    // Reached only on a miss, with `it` at the end and set again by the emplace below, so clearing
    // leaves no iterator in use.
    if (formats.size() > 32) formats.clear();
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        icu::Locale(localeId.c_str()), status);
    if (U_FAILURE(status)) return std::nullopt;
    format->setLenient(false);
    it = formats.emplace(key, Cached{std::move(format)}).first;
  }
  // Read in the zone of now; dates an hour off around a change of daylight saving time sort the same.
  const auto offset = DKUtility::formatZoneOffset(std::chrono::system_clock::now()).value_or(std::chrono::milliseconds(0));
  if (it->second.offset != offset.count()) {
    it->second.format->adoptTimeZone(new icu::SimpleTimeZone(static_cast<int32_t>(offset.count()), "format zone"));
    it->second.offset = offset.count();
  }
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  const UDate date = it->second.format->parse(input, position);
  // The parse may stop early without an error, so the end position is checked too: with
  // "yyyy-MM-dd", "2024-01-05x" stops at 10 of 11 and is refused.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return velmor::DKUtility::timePointFromMilliseconds(static_cast<double>(date));
}

bool LocaleDates::usesTwentyFourHourClock(const std::string& localeId) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale(localeId.c_str())));
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (!simple) return false;
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  // Letters inside quotes are literal text, not fields.
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    // A doubled quote, which stands for a literal one, flips the flag twice and so leaves it as it
    // was.
    if (c == u'\'') quoted = !quoted;
    else if (!quoted && (c == u'a' || c == u'b' || c == u'B')) return false;
  }
  return true;
}

}  // namespace velmor
