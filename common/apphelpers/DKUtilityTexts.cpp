#include "common/apphelpers/DKUtilityTexts.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/foundation/DKRegExpMatcher.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/RemoteFolderName.h"

namespace velmor::app::DKUtility {
namespace detail_texts {

// value / divisor to `decimals` places, halves up, in its shortest form ("2", "1.5", "1.23").
std::string quotient(unsigned __int128 value, unsigned __int128 divisor, int decimals) {
  unsigned __int128 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  unsigned __int128 q = value * scale / divisor;
  const unsigned __int128 r = value * scale % divisor;
  if (2 * r >= divisor) ++q;
  auto digits = [](unsigned __int128 n) {
    std::string s;
    do {
      s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
      n /= 10;
    } while (n > 0);
    return s;
  };
  std::string text = digits(q / scale);
  if (decimals > 0) {
    std::string frac = digits(q % scale);
    frac.insert(0, static_cast<std::size_t>(decimals) - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) text += "." + frac;
  }
  return text;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Fields {
  int year, month, day, hour, minute, second;
};

std::optional<Fields> fieldsOf(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      n = n * 10 + (text[i] - '0');
    }
    return n;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
             s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return Fields{*y, *mo, *d, *h, *mi, *s};
}

// Decodes one UTF-8 character at i (advancing i); an invalid byte is returned as U+FFFD.
UChar32 next(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  std::int32_t at = static_cast<std::int32_t>(i);
  U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? 0xFFFD : c;
}

bool isLetterOrDigit(UChar32 c) { return u_isalpha(c) || u_isdigit(c); }

}  // namespace detail_texts

using detail_texts::quotient;

std::string formatedFileSizeAsString(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "0.0 bytes";
  const std::uint64_t v = *bytes;
  if (v <= 999) return std::to_string(v) + " bytes";
  if (v <= 999'999) return quotient(v, 1000, 2) + " KB";
  if (v <= 999'999'999) return quotient(v, 1'000'000, 2) + " MB";
  return quotient(v, 1'000'000'000, 2) + " GB";
}

std::string formatedFileSizeAsStringWithDecimalTruncated(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "0.0 bytes";
  const std::uint64_t v = *bytes;
  if (v <= 1023) return std::to_string(v) + "B";
  if (v <= 1'048'575) return quotient(v, 1024, 0) + "KB";
  const bool whole = v % 1'048'576 == 0;
  if (v <= 1'073'741'823) return quotient(v, whole ? 1'048'576 : 1'024'000, 0) + "MB";
  if (v < 1'073'741'824'000ULL)
    return quotient(v, whole ? 1'073'741'824ULL : 1'048'576'000ULL, 0) + "GB";
  return quotient(v, whole ? 1'073'741'824'000ULL : 1'048'576'000'000ULL, 0) + "TB";
}

std::string formatedFileSizeInBits(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "1 B";
  // A rate of zero is no transfer: it reads "0 B", not an invented rate.
  const unsigned __int128 bits = static_cast<unsigned __int128>(*bytes) * 8;
  if (bits < 1024) return std::to_string(static_cast<std::uint64_t>(bits)) + " B";
  if (bits <= 1'048'575) return quotient(bits, 1024, 2) + " Kb";
  if (bits <= 1'073'741'823) return quotient(bits, 1'048'576, 2) + " Mb";
  return quotient(bits, 1'073'741'824, 2) + " Gb";
}

std::string timeDisplayFormatHour(int hour, int minute, int seconds) {
  auto field = [](int n) { return (n >= 0 && n <= 9 ? "0" : "") + std::to_string(n); };
  return field(hour) + ":" + field(minute) + ":" + field(seconds);
}

std::string getSessionLogDisplayTime() { return getSessionLogDisplayTime(std::chrono::system_clock::now()); }
std::string getSessionLogDisplayTime(TimePoint now) { return formatDate(now, "MMM dd, yyyy hh:mm:ss a"); }

std::optional<std::string> convertDateFormatToUnix(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto date = parseDate(*text, "MM-dd-yyyy HH:mm:ss");
  if (!date) return "0";
  return std::to_string(std::chrono::floor<std::chrono::microseconds>(date->time_since_epoch()).count());
}

std::optional<TimePoint> dateFromString(std::string_view text) {
  const auto f = detail_texts::fieldsOf(text);
  if (!f) return std::nullopt;
  // Rewritten in one fixed form, so the separators of the text do not matter.
  char fixed[32];
  std::snprintf(fixed, sizeof fixed, "%04d-%02d-%02d %02d:%02d:%02d", f->year, f->month, f->day, f->hour,
                f->minute, f->second);
  return parseDate(fixed, "yyyy-MM-dd HH:mm:ss");
}

std::optional<TimePoint> serverDateFromString(std::string_view text) {
  const auto f = detail_texts::fieldsOf(text);
  if (!f) return std::nullopt;
  const std::int64_t days =
      detail_texts::daysFromCivil(f->year, static_cast<unsigned>(f->month), static_cast<unsigned>(f->day));
  const std::int64_t seconds = days * 86400 + f->hour * 3600 + f->minute * 60 + f->second;
  return velmor::DKUtility::timePointFromSeconds(seconds);
}

int compareDate(std::string_view text, const std::string& withLMDOfFile) {
  const auto date = dateFromString(text);
  struct stat st {};
  if (!date || ::stat(withLMDOfFile.c_str(), &st) != 0) return 0;
  const auto textSeconds = std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
  const auto fileSeconds = static_cast<long long>(st.st_mtim.tv_sec);
  return textSeconds > fileSeconds ? 1 : textSeconds < fileSeconds ? -1 : 0;
}

std::string validateText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = detail_texts::next(text, i);
    if (detail_texts::isLetterOrDigit(c) || c == '_' || c == '-' || c == 0x2013) out.append(text.substr(start, i - start));
  }
  return out;
}

std::string getRemoteFolderName(std::string_view computerName) {
  if (velmor::DKUtility::isDedupServer()) return validateText(computerName);
  return velmor::getRemoteFolderName(computerName);
}

bool CompareString(std::string_view a, std::string_view withString, bool caseSensitive) {
  if (a.size() != withString.size()) return false;
  for (std::size_t i = a.size(); i-- > 0;) {
    const int x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(withString[i]);
    if (x == y) continue;
    if (!caseSensitive && (x - y == 32 || y - x == 32)) continue;
    return false;
  }
  return true;
}

int LocateCharecter(std::string_view text, char c) {
  const auto at = text.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

void parseError(std::string_view line, std::string& forVerificationFailedFile) {
  if (line.find(']') == std::string_view::npos) return;
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t close = std::min(line.find(']', at), line.size());
    if (close > at) pieces.push_back(line.substr(at, close - at));
    at = close + 1;
  }
  if (pieces.size() < 5) return;
  const std::string_view third = pieces[2];
  const auto open = third.find('[');
  forVerificationFailedFile = std::string(open == std::string_view::npos ? third : third.substr(open + 1));
}

std::string getZtsOutFileName(std::string_view line) {
  // POSIX classes in place of \w and \s; the matcher's automaton does not backtrack on long lines.
  static const DKRegExpMatcher matcher(
      "/([[:alnum:]_]+([[:space:]]|[[:alnum:]_]+)*/)*([[:alnum:]_]+([[:space:]])*[[:alnum:]_]*\\.?[[:alnum:]_]+)");
  return matcher.matchedSubstringOfString(line).value_or(std::string());
}

}  // namespace velmor::app::DKUtility
