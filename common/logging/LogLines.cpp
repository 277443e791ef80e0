#include "common/logging/LogLines.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DKLogger.h"
#include "platform/Bundle.h"

namespace velmor::LogLines {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string applicationNameLower() { return lowerAscii(DKLocalizedString("ApplicationName")); }

}  // namespace

const std::string& dateText(TimePoint time, std::string_view pattern) {
  // The patterns end at whole seconds, so each thread keeps the text of the last second it wrote: most
  // lines then skip the formatter. A change of the format zone shows from the next second on.
  struct Last {
    std::int64_t second = INT64_MIN;
    std::string pattern;
    std::string text;
  };
  thread_local Last last;
  const auto second = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  if (second != last.second || pattern != last.pattern) {
    last.text = DKUtility::formatDate(time, pattern);
    last.second = second;
    last.pattern.assign(pattern);
  }
  return last.text;
}

std::string localizedPattern(std::string_view key) {
  if (auto value = platform::Bundle::main().localizedValue(key)) return std::move(*value);
  return std::string(key);
}

std::string traceLine(std::string_view date, std::string_view message) {
  std::string line;
  line.reserve(date.size() + message.size() + 5);
  line.append(date).append(" : ").append(message).append(" \n");
  return line;
}

std::string keyedSessionLine(std::string_view date, std::string_view message) {
  std::string line;
  line.reserve(date.size() + message.size() + 19);
  line.append("Information : ").append(date).append(" : ").append(message).append(" \n");
  return line;
}

std::string sessionLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  return line;
}

std::string replaceIgnoringCase(std::string_view text, std::string_view target, std::string_view replacement) {
  if (target.empty() || text.size() < target.size()) return std::string(text);
  const std::string needle = lowerAscii(target);
  auto same = [](char a, char b) { return lower(a) == b; };
  std::string out;
  std::size_t copied = 0;
  auto from = text.begin();
  for (;;) {
    const auto hit = std::search(from, text.end(), needle.begin(), needle.end(), same);
    if (hit == text.end()) break;
    const auto at = static_cast<std::size_t>(hit - text.begin());
    if (out.empty()) out.reserve(text.size() + replacement.size());
    out.append(text.substr(copied, at - copied)).append(replacement);
    copied = at + needle.size();
    from = text.begin() + static_cast<std::ptrdiff_t>(copied);
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view target) {
  const auto same = [](char a, char b) { return lower(a) == lower(b); };
  return !target.empty() && std::search(text.begin(), text.end(), target.begin(), target.end(), same) != text.end();
}

// The same as replaceIgnoringCase, in place: a text without the target is left as it is, uncopied.
void replaceIgnoringCaseIn(std::string& text, std::string_view target, std::string_view replacement) {
  if (containsIgnoringCase(text, target)) text = replaceIgnoringCase(text, target, replacement);
}

}  // namespace

std::string rewriteUserName(std::string line) {
  const auto& names = DKLogger::userNames();
  replaceIgnoringCaseIn(line, names.mapped, names.actual);
  return line;
}

std::string rewriteProductWord(std::string line) {
  // Most lines hold no "::dunmeer"; the name is looked up only for those that do.
  if (line.find("::") == std::string::npos || !containsIgnoringCase(line, "::dunmeer")) return line;
  return replaceIgnoringCase(line, "::dunmeer", "::" + applicationNameLower());
}

std::string rewriteLine(std::string line) { return rewriteProductWord(rewriteUserName(std::move(line))); }

void rewriteLineAt(std::string& text, std::size_t from) {
  const std::string_view line = std::string_view(text).substr(from);
  const auto& names = DKLogger::userNames();
  if (!containsIgnoringCase(line, names.mapped) &&
      (line.find("::") == std::string_view::npos || !containsIgnoringCase(line, "::dunmeer")))
    return;
  std::string rewritten = rewriteLine(std::string(line));
  text.resize(from);
  text.append(rewritten);
}

std::string rewriteSyncLine(std::string line) {
  line = rewriteProductWord(std::move(line));
  line = replaceIgnoringCase(line, "in dunmeer", "in " + applicationNameLower());
  line = rewriteUserName(std::move(line));
  if (DKLocalizedString("ApplicationName") == "Dunmeer") line = replaceIgnoringCase(line, "velmor", "dunmeer");
  return line;
}

std::string rewriteCleanupLine(std::string line, std::string_view user) {
  return rewriteProductWord(replaceIgnoringCase(line, user, user));
}

std::size_t utf16Length(std::string_view text) {
  // Each lead byte starts a character (one unit) and four-byte characters take a second unit, eight bytes
  // at a time: a continuation byte is 10xxxxxx, a four-byte lead 1111xxxx (bit 7 of each byte tested).
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((w & kHigh) == 0) {
      units += 8;
      continue;
    }
    const std::uint64_t continuation = w & ~(w << 1) & kHigh;
    const std::uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
    units += 8 - static_cast<std::size_t>(std::popcount(continuation)) +
             static_cast<std::size_t>(std::popcount(fourByteLead));
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string utf16Tail(std::string_view text, std::size_t units) {
  std::size_t taken = 0;
  std::size_t start = text.size();
  // Walk back character by character, counting the units of each whole character.
  std::size_t i = text.size();
  while (i > 0) {
    std::size_t lead = i - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const std::size_t cost = static_cast<unsigned char>(text[lead]) >= 0xF0 ? 2 : 1;
    if (taken + cost > units) break;
    taken += cost;
    start = lead;
    i = lead;
  }
  return std::string(text.substr(start));
}

}  // namespace velmor::LogLines
