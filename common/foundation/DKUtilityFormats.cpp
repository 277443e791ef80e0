#include "common/foundation/DKUtilityFormats.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/ZoneOffsets.h"
#include "platform/Bundle.h"

namespace velmor::DKUtility {

namespace {

// ---- exact decimal size texts ----

enum class Rounding { up, halfUp };

// value / divisor rounded to `decimals` places, in its shortest decimal form ("2", "1.5", "0.01").
std::string decimalQuotient(unsigned __int128 value, std::uint64_t divisor, int decimals, Rounding rounding) {
  unsigned __int128 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const unsigned __int128 scaled = value * scale;
  unsigned __int128 q = scaled / divisor;
  const unsigned __int128 r = scaled % divisor;
  if (rounding == Rounding::up ? r > 0 : 2 * r >= divisor) ++q;

  auto digits = [](unsigned __int128 n) {
    std::string s;
    do {
      s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
      n /= 10;
    } while (n > 0);
    return s;
  };
  std::string text = digits(q / scale);
  std::string frac = decimals > 0 ? digits(q % scale) : std::string();
  if (decimals > 0) {
    frac.insert(0, static_cast<std::size_t>(decimals) - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) text += "." + frac;
  }
  return text;
}

struct Unit {
  unsigned __int128 limit;  // largest value shown in this unit (inclusive)
  std::uint64_t divisor;
  const char* name;
};

std::string unitText(unsigned __int128 value, const std::vector<Unit>& units, int decimals, Rounding rounding) {
  for (const Unit& unit : units) {
    if (value <= unit.limit) return decimalQuotient(value, unit.divisor, decimals, rounding) + " " + unit.name;
  }
  const Unit& last = units.back();
  return decimalQuotient(value, last.divisor, decimals, rounding) + " " + last.name;
}

constexpr unsigned __int128 kNoLimit = ~static_cast<unsigned __int128>(0);

// ---- dates ----

std::mutex gZoneMutex;
std::optional<std::string> gZoneId;
std::atomic<unsigned> gZoneGeneration{1};

std::unique_ptr<icu::TimeZone> currentZone() {
  std::lock_guard lock(gZoneMutex);
  if (gZoneId) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*gZoneId)));
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

// Building a formatter is costly, so each thread keeps one per pattern until the zone changes.
icu::SimpleDateFormat* formatterFor(std::string_view pattern) {
  struct Cache {
    unsigned generation = 0;
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formats;
  };
  thread_local Cache cache;
  const unsigned generation = gZoneGeneration.load();
  if (cache.generation != generation || cache.formats.size() > 32) {
    cache.formats.clear();
    cache.generation = generation;
  }
  if (auto it = cache.formats.find(pattern); it != cache.formats.end()) return it->second.get();

  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(
                                                            icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
                                                        icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return nullptr;
  format->adoptTimeZone(currentZone().release());
  format->setLenient(false);
  auto* raw = format.get();
  cache.formats.emplace(std::string(pattern), std::move(format));
  return raw;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Leading decimal number of a text, in the manner of a lenient numeric read; 0 when there is none.
double leadingDouble(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  return result.ec == std::errc() && std::isfinite(value) ? value : 0;
}

constexpr const char* kSessionLogTimeFormat = "LL/dd/yyyy hh:mm:ss a";

// ---- texts ----

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string lowerExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lowerAscii(name.substr(dot + 1));
}

bool extensionIn(std::string_view path, std::initializer_list<const char*> list) {
  // As lowerExtension; a short extension (every one the lists hold) is lowered on the stack, not in a new
  // string, as this runs for every file of a listing.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
  char lowered[16];
  if (ext.size() > sizeof lowered) {
    const std::string longer = lowerAscii(ext);
    return std::any_of(list.begin(), list.end(), [&](const char* e) { return longer == e; });
  }
  for (std::size_t i = 0; i < ext.size(); ++i)
    lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
  const std::string_view key(lowered, ext.size());
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return key == e; });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::uint32_t randomBelow(std::uint32_t span) {
  // Rejection sampling keeps every value equally likely.
  const std::uint32_t limit = static_cast<std::uint32_t>((std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % span));
  while (true) {
    std::uint32_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) {
      std::random_device device;
      r = device();
    }
    if (limit == 0 || r < limit) return r % span;
  }
}

std::string hex(const unsigned char* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return hex(digest, length);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// ---- sizes ----

std::string formatedFileSizeAsString(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "0.0 bytes";
  if (*bytes <= 999) return std::to_string(*bytes) + " bytes";
  return unitText(*bytes, {{999'999, 1000, "KB"}, {999'999'999, 1'000'000, "MB"}, {kNoLimit, 1'000'000'000, "GB"}}, 2,
                  Rounding::up);
}

std::string quotaUsedFormatedSizeAsString(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "0.0 bytes";
  if (*bytes <= 1023) return std::to_string(*bytes) + " bytes";
  return unitText(*bytes,
                  {{1'048'575, 1024, "KB"}, {1'073'741'823, 1'048'576, "MB"}, {kNoLimit, 1'073'741'824, "GB"}}, 2,
                  Rounding::halfUp);
}

std::string formatedFileSizeAsStringWithDecimalTruncated(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "0.0 bytes";
  const std::uint64_t value = *bytes;
  if (value <= 1023) return std::to_string(value) + " B";
  const bool thousandMegabytes = (value / 1'048'576) % 1000 == 0;
  if (value <= 1'048'575) return decimalQuotient(value, 1024, 1, Rounding::halfUp) + " KB";
  if (value <= 1'073'741'823)
    return decimalQuotient(value, thousandMegabytes ? 1'024'000 : 1'048'576, 1, Rounding::halfUp) + " MB";
  if (value < 1'073'741'824'000ULL)
    return decimalQuotient(value, thousandMegabytes ? 1'048'576'000ULL : 1'073'741'824ULL, 1, Rounding::halfUp) +
           " GB";
  return decimalQuotient(value, thousandMegabytes ? 1'048'576'000'000ULL : 1'073'741'824'000ULL, 1,
                         Rounding::halfUp) +
         " TB";
}

std::string formatedFileSizeInBits(std::optional<std::uint64_t> bytes) {
  if (!bytes || *bytes == 0) return "0 b";
  const unsigned __int128 bits = static_cast<unsigned __int128>(*bytes) * 8;
  if (bits <= 1023) return std::to_string(static_cast<std::uint64_t>(bits)) + " b";
  return unitText(bits, {{1'048'575, 1024, "Kb"}, {1'073'741'823, 1'048'576, "Mb"}, {kNoLimit, 1'073'741'824, "Gb"}},
                  2, Rounding::halfUp);
}

std::string formatedFileSizeForOutlineView(const platform::PlistValue& value) {
  double size = 0;
  if (value.isInteger() || value.isReal() || value.isBool())
    size = value.doubleValue();
  else if (!value.isNull())
    return {};
  // Correctly rounded fixed notation, as printf's "%.2lf", without its locale and stream machinery: a
  // listing formats one size per row.
  auto fixed = [](double number, int precision, std::string_view unit) {
    char text[352];
    const auto end = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, precision).ptr;
    std::string out(text, end);
    out += unit;
    return out;
  };
  if (size < 1000) return fixed(size, 0, " bytes");
  if (size < 1'000'000) return fixed(size / 1000, 2, " KB");
  if (size < 1'000'000'000) return fixed(size / 1'000'000, 2, " MB");
  return fixed(size / 1'000'000'000, 2, " GB");
}

std::uint64_t formatedFileSize(const platform::PlistValue& value) {
  if (value.isInteger()) return static_cast<std::uint64_t>(value.intValue());
  if (value.isReal()) {
    const double d = value.doubleValue();
    return d > 0 && d < 1.8e19 ? static_cast<std::uint64_t>(d) : 0;
  }
  if (const std::string* text = value.asString()) {
    std::uint64_t n = 0;
    std::size_t i = 0;
    while (i < text->size() && (*text)[i] == ' ') ++i;
    std::from_chars(text->data() + i, text->data() + text->size(), n);
    return n;
  }
  return 0;
}

// ---- dates ----

std::optional<TimePoint> timePointFromSeconds(std::int64_t seconds) {
  using Duration = TimePoint::duration;
  constexpr std::int64_t kPerSecond = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
  constexpr std::int64_t kLimit = std::numeric_limits<Duration::rep>::max() / kPerSecond;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return TimePoint(Duration(seconds * kPerSecond));
}

std::optional<TimePoint> timePointFromMilliseconds(std::int64_t milliseconds) {
  using Duration = TimePoint::duration;
  constexpr std::int64_t kPerMillisecond =
      std::chrono::duration_cast<Duration>(std::chrono::milliseconds(1)).count();
  constexpr std::int64_t kLimit = std::numeric_limits<Duration::rep>::max() / kPerMillisecond;
  if (milliseconds > kLimit || milliseconds < -kLimit) return std::nullopt;
  return TimePoint(Duration(milliseconds * kPerMillisecond));
}

std::optional<TimePoint> timePointFromMilliseconds(double milliseconds) {
  // Compared as reals first: converting a real outside the 64-bit range to an integer is undefined.
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.2e18) return std::nullopt;
  return timePointFromMilliseconds(static_cast<std::int64_t>(std::llround(milliseconds)));
}

void setFormatTimeZone(std::optional<std::string> zoneId) {
  {
    std::lock_guard lock(gZoneMutex);
    gZoneId = std::move(zoneId);
  }
  gZoneGeneration.fetch_add(1);
}

std::string formatDate(TimePoint time, std::string_view pattern) {
  icu::SimpleDateFormat* format = formatterFor(pattern);
  if (!format) return {};
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  icu::UnicodeString out;
  format->format(static_cast<UDate>(ms), out);
  return utf8(out);
}

std::optional<std::chrono::milliseconds> formatZoneOffset(TimePoint time) {
  struct Cache {
    unsigned generation = 0;
    std::unique_ptr<ZoneOffsets> offsets;
  };
  thread_local Cache cache;
  const unsigned generation = gZoneGeneration.load();
  if (cache.generation != generation || !cache.offsets) {
    std::string zoneId;
    {
      std::lock_guard lock(gZoneMutex);
      // An empty id names no zone (as for the formatters), not the local one.
      if (gZoneId) zoneId = gZoneId->empty() ? "Etc/Unknown" : *gZoneId;
    }
    cache.offsets = std::make_unique<ZoneOffsets>(zoneId);
    cache.generation = generation;
  }
  return cache.offsets->offsetAt(std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

std::optional<TimePoint> parseDate(std::string_view text, std::string_view pattern) {
  icu::SimpleDateFormat* format = formatterFor(pattern);
  if (!format || text.empty()) return std::nullopt;
  const icu::UnicodeString source = unicode(text);
  icu::ParsePosition position(0);
  const UDate date = format->parse(source, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) return std::nullopt;
  return timePointFromMilliseconds(static_cast<double>(date));
}

std::string localTimeText(TimePoint time, const char* strftimePattern) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, strftimePattern, &parts);
  return std::string(text, length);
}

std::string sessionLogTimeFormat() {
  return platform::Bundle::main().localizedValue(kSessionLogTimeFormat).value_or(kSessionLogTimeFormat);
}

std::string getSessionLogTime() { return getSessionLogTime(std::chrono::system_clock::now()); }
std::string getSessionLogTime(TimePoint now) { return formatDate(now, sessionLogTimeFormat()); }

std::string getSessionDurationWithStartDate(std::string_view start, std::string_view andEndDate) {
  const std::string format = sessionLogTimeFormat();
  const auto from = parseDate(start, format);
  const auto to = parseDate(andEndDate, format);
  long seconds = 0;
  if (from && to) seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(*to - *from).count());
  if (seconds <= 0) return "--:--:--";
  char text[64];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return text;
}

std::string getLogTime() { return getLogTime(std::chrono::system_clock::now()); }
std::string getLogTime(TimePoint now) { return formatDate(now, "LL-dd-yyyy-HH-mm-ss"); }
std::string getLogTimeWithMiliSeconds() { return getLogTimeWithMiliSeconds(std::chrono::system_clock::now()); }
std::string getLogTimeWithMiliSeconds(TimePoint now) { return formatDate(now, "LL-dd-yyyy-HH-mm-ss.SSS"); }

std::string timeDisplayFormatHour(int hour, int minute, int seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, seconds);
  return text;
}

namespace {

std::optional<std::int64_t> unixSeconds(std::string_view text) {
  const auto date = parseDate(text, "MM-dd-yyyy HH:mm:ss");
  if (!date) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
}

// The plain "MM-dd-yyyy HH:mm:ss" form with minutes and seconds in range: its minutes and seconds.
std::optional<int> secondsIntoHour(std::string_view text) {
  if (text.size() != 19 || text[2] != '-' || text[5] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  for (const std::size_t at : {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15, 17, 18})
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
  const int minutes = (text[14] - '0') * 10 + (text[15] - '0');
  const int seconds = (text[17] - '0') * 10 + (text[18] - '0');
  if (minutes > 59 || seconds > 59) return std::nullopt;
  return minutes * 60 + seconds;
}

}  // namespace

std::string convertDateFormatToUnix(std::string_view text) { return std::to_string(unixSecondsOfDateFormat(text)); }

std::int64_t unixSecondsOfDateFormat(std::string_view text) {
  // Lists of many files repeat the same hours: the hour's start is read once (by the full parser, in the
  // zone in force) and the minutes and seconds are added to it. That holds only for an hour of one offset:
  // where its first and last seconds are not 3,599 s apart, or either is no time, the zone changes within
  // it (by half an hour in some zones, or with a time given twice or not at all), and each text of that
  // hour goes to the full parser, as does any other text.
  struct HourCache {
    unsigned generation = 0;
    std::string hour;
    std::optional<std::int64_t> start;
    bool oneOffset = false;
  };
  thread_local HourCache cache;
  const auto within = secondsIntoHour(text);
  const auto fullParse = [&] { return unixSeconds(text).value_or(0); };
  if (!within) return fullParse();
  const unsigned generation = gZoneGeneration.load();
  const std::string_view hour = text.substr(0, 13);
  if (cache.generation != generation || cache.hour != hour) {
    cache.generation = generation;
    cache.hour.assign(hour);
    cache.start = unixSeconds(std::string(hour) + ":00:00");
    const auto last = unixSeconds(std::string(hour) + ":59:59");
    cache.oneOffset = cache.start && last && *last - *cache.start == 3599;
  }
  return cache.oneOffset ? *cache.start + *within : fullParse();
}

std::string convertDateFormatToGMT(std::string_view seconds) {
  const auto time = timePointFromMilliseconds(std::floor(leadingDouble(seconds) * 1000));
  return time ? formatDate(*time, "MM-dd-yyyy HH:mm:ss") : std::string();
}

bool compareDates(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return false;
  return leadingDouble(*a) / 1e9 == leadingDouble(*b) / 1e9;
}

// ---- texts and numbers ----

bool isStringContainsKeyString(std::string_view text, std::string_view key) {
  return !key.empty() && text.find(key) != std::string_view::npos;
}

bool isStringContainsKeyStringCaseInsesitive(std::string_view text, std::string_view key) {
  if (text.empty() || key.empty()) return false;
  icu::UnicodeString haystack = unicode(text);
  icu::UnicodeString needle = unicode(key);
  haystack.foldCase();
  needle.foldCase();
  return haystack.indexOf(needle) >= 0;
}

bool isStringMatchesPattern(std::string_view text, std::string_view pattern) {
  const std::string t(text), p(pattern);
  return ::fnmatch(p.c_str(), t.c_str(), FNM_CASEFOLD) == 0;
}

bool isEmailID(std::string_view text) {
  const auto parts = split(text, '@');
  if (parts.size() != 2) return false;
  const auto domain = split(parts[1], '.');
  return domain.size() >= 2 && !domain[0].empty();
}

bool isValidEmailID(std::string_view text) {
  if (!isEmailID(text)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || c == '.' || c == '-' || c == '_' || c == '@';
  });
}

std::string removePrefixedZeroesFromString(std::string_view text) {
  const std::size_t first = text.find_first_not_of('0');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::optional<std::string> appendZeroesToString(std::string_view text) {
  const std::size_t length = static_cast<std::size_t>(unicode(text).countChar32());
  if (length >= 20) return std::nullopt;
  return std::string(20 - length, '0') + std::string(text);
}

int randomNumberBetween(int min, int maxNumber) {
  const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(maxNumber) - min + 1);
  const std::uint32_t offset = span == 0 ? randomBelow(0xFFFFFFFFu) : randomBelow(span);
  return static_cast<int>(static_cast<std::uint32_t>(min) + offset);
}

// ---- image and video names ----

bool isSupportedImage(std::string_view path) {
  return extensionIn(path, {"tif", "tiff", "bmp", "dib", "rle", "gif", "jpg", "jpeg", "jpe", "jfif", "png", "jp2",
                            "psd", "tga"});
}

bool isSupportedImageFile(std::string_view path, bool isVideoFile) {
  if (isVideoFile)
    return extensionIn(path, {"wmv", "avi", "mov", "mpeg", "mpg", "flv", "3gp", "3gpp", "mp4", "m4v"});
  return extensionIn(path, {"tif", "tiff", "bmp", "dib", "rle", "gif", "jpg", "jpeg", "jpe", "jfif", "png"});
}

bool isSupportedImageFile(std::string_view path, const std::optional<std::vector<std::string>>& withExtensions) {
  if (!withExtensions) return false;
  const std::string ext = lowerExtension(path);
  return std::find(withExtensions->begin(), withExtensions->end(), ext) != withExtensions->end();
}

// ---- digests, encodings and file data ----

std::string md5HashOfFilePath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  Md5 whole;
  // Not blocking at the open, so a pipe or device put at the path can never hold the caller; only a
  // regular file, as it is once open, is read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Md5().hexDigest();
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Md5().hexDigest();
    }
    whole.update(buffer, static_cast<std::size_t>(n));
  }
  return whole.hexDigest();
}

std::string md5HashOfString(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  Md5 md5;
  md5.update(text.data(), text.size());
  return md5.hexDigest();
}

std::optional<nlohmann::json> getObjectFromJSONString(std::string_view text) {
  auto value = BoundedJson::value(text);
  if (!value || !(value->is_object() || value->is_array())) return std::nullopt;
  return value;
}

std::string getJSONstringFromObject(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string getBase64EncodedStringFromString(std::string_view text) {
  if (text.empty()) return {};
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/';
    if (c == '=') {
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;  // a foreign character, or data after padding
    }
  }
  if (padding > 2) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::optional<nlohmann::json> getBase64DecodedObjectFromString(std::string_view text) {
  const auto bytes = base64Decode(text);
  if (!bytes) return nlohmann::json(std::string(text));
  return getObjectFromJSONString(*bytes);
}

std::optional<std::vector<std::uint8_t>> dataWithContentsOfFile(const std::string& path, std::int64_t atOffset,
                                                              std::size_t withSize) {
  if (atOffset < 0) return std::nullopt;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  // The buffer grows with what the file holds, so a large count on a small file costs nothing.
  std::vector<std::uint8_t> data;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > atOffset)
    data.reserve(std::min<std::uint64_t>(withSize, static_cast<std::uint64_t>(info.st_size - atOffset)));
  std::uint8_t buffer[64 * 1024];
  off_t position = static_cast<off_t>(atOffset);
  while (data.size() < withSize) {
    const std::size_t want = std::min(sizeof buffer, withSize - data.size());
    const ssize_t n = ::pread(fd.get(), buffer, want, position);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    data.insert(data.end(), buffer, buffer + n);
    position += n;
  }
  return data;
}

std::optional<std::vector<std::uint8_t>> dataWithContentsOfFile(const std::string& path, std::size_t withSize) {
  return dataWithContentsOfFile(path, 0, withSize);
}

}  // namespace velmor::DKUtility
