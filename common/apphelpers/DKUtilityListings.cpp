#include "common/apphelpers/DKUtilityListings.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"
#include "common/foundation/ZoneOffsets.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app::DKUtility {
namespace detail_listings {

constexpr ApplicationFileId kAppSettings = 112;

std::mutex formatterMutex;
std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> pacificFormatters;

icu::SimpleDateFormat* pacificFormatter(std::string_view pattern) {
  const auto found = pacificFormatters.find(pattern);
  if (found != pacificFormatters.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(std::string(pattern)),
                                                      icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return nullptr;
  made->adoptTimeZone(icu::TimeZone::createTimeZone("America/Los_Angeles"));
  made->setLenient(false);
  return pacificFormatters.emplace(std::string(pattern), std::move(made)).first->second.get();
}

bool isServiceFile(std::string_view name) {
  return name == "filelist_final.ldb" || name == "filelist.ldb" || name == "Encrypted_Data" ||
         name == "backup_restore_logs_do_not_delete" ||
         (name.size() >= 8 && name.substr(name.size() - 8) == ".idxlist");
}

// Hidden names are shown only when the settings say so; without the settings file they are shown.
bool hidesHiddenNames() {
  const std::string path = VDSupportFileManager::vdFileManager().pathForApplicationFile(kAppSettings);
  const auto settings = platform::PropertyList::readDictionary(path);
  if (!settings) return false;
  const auto account = settings->find(User::sharedUser().userName());
  const platform::PlistDict* entry = account == settings->end() ? nullptr : account->second.asDict();
  if (!entry) return true;
  const auto flag = entry->find("ShowHiddenFilesKey ");
  return flag == entry->end() || !flag->second.boolValue();
}

// ---- the service's fixed date forms without a formatter ----
// Only texts whose reading is plain are read here (two-digit fields, four-digit years, English names as the
// service writes them, the day of the week matching); any other text, and any date within a day of a change
// of offset, goes to the formatter, so both ways give the same answers.

struct WallTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of a Gregorian date, and back (civil-calendar arithmetic on 400-year eras).
std::int64_t daysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

WallTime wallTimeOf(std::int64_t seconds) {
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  WallTime wall;
  wall.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  wall.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  wall.year = static_cast<int>(yearOfEra + era * 400 + (wall.month <= 2 ? 1 : 0));
  wall.hour = static_cast<int>(rest / 3600);
  wall.minute = static_cast<int>(rest / 60 % 60);
  wall.second = static_cast<int>(rest % 60);
  return wall;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isPlain(const WallTime& w) {
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (w.year < 1900 || w.year > 9999 || w.month < 1 || w.month > 12 || w.day < 1) return false;
  const int monthDays = kMonthDays[w.month - 1] + (w.month == 2 && isLeapYear(w.year) ? 1 : 0);
  return w.day <= monthDays && w.hour <= 23 && w.minute <= 59 && w.second <= 59;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "HH:mm:ss" at the given place.
bool clockAt(std::string_view text, std::size_t at, WallTime& wall) {
  return at + 8 <= text.size() && text[at + 2] == ':' && text[at + 5] == ':' && digitsAt(text, at, 2, wall.hour) &&
         digitsAt(text, at + 3, 2, wall.minute) && digitsAt(text, at + 6, 2, wall.second);
}

// "yyyy/MM/dd HH:mm:ss"
std::optional<WallTime> readNumericForm(std::string_view text) {
  WallTime wall;
  if (text.size() != 19 || text[4] != '/' || text[7] != '/' || text[10] != ' ' || !digitsAt(text, 0, 4, wall.year) ||
      !digitsAt(text, 5, 2, wall.month) || !digitsAt(text, 8, 2, wall.day) || !clockAt(text, 11, wall))
    return std::nullopt;
  return wall;
}

// Three letters as one number: a name is found among others by comparing numbers.
constexpr std::uint32_t threeLetters(std::string_view text) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 | static_cast<unsigned char>(text[2]);
}

// "EEE MMM dd HH:mm:ss yyyy", as "Mon Jul 01 23:30:00 2024"
std::optional<WallTime> readOlderForm(std::string_view text) {
  static constexpr std::uint32_t kDays[] = {threeLetters("Sun"), threeLetters("Mon"), threeLetters("Tue"),
                                            threeLetters("Wed"), threeLetters("Thu"), threeLetters("Fri"),
                                            threeLetters("Sat")};
  static constexpr std::uint32_t kMonths[] = {threeLetters("Jan"), threeLetters("Feb"), threeLetters("Mar"),
                                              threeLetters("Apr"), threeLetters("May"), threeLetters("Jun"),
                                              threeLetters("Jul"), threeLetters("Aug"), threeLetters("Sep"),
                                              threeLetters("Oct"), threeLetters("Nov"), threeLetters("Dec")};
  WallTime wall;
  if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ' ||
      !digitsAt(text, 8, 2, wall.day) || !clockAt(text, 11, wall) || !digitsAt(text, 20, 4, wall.year))
    return std::nullopt;
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), threeLetters(text.substr(4, 3)));
  const auto weekday = std::find(std::begin(kDays), std::end(kDays), threeLetters(text));
  if (month == std::end(kMonths) || weekday == std::end(kDays)) return std::nullopt;
  wall.month = static_cast<int>(month - std::begin(kMonths)) + 1;
  if (!isPlain(wall)) return std::nullopt;
  const std::int64_t days = daysFromCivil(wall.year, wall.month, wall.day);
  if ((days % 7 + 11) % 7 != weekday - std::begin(kDays)) return std::nullopt;  // 1970-01-01 was a Thursday
  return wall;
}

// Two digits of a value below 100.
void putTwoDigits(char*& out, int value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
}

constexpr std::size_t kListingDateSize = 19;  // "yyyy/MM/dd HH:mm:ss"

// The local text of a plain Pacific date written to out; false where the formatter must answer.
bool plainLocalListingDate(std::string_view text, std::string_view pattern, char (&out)[kListingDateSize]) {
  std::optional<WallTime> read;
  if (pattern == "yyyy/MM/dd HH:mm:ss") read = readNumericForm(text);
  else if (pattern == "EEE MMM dd HH:mm:ss yyyy") read = readOlderForm(text);
  if (!read || !isPlain(*read)) return false;
  const std::int64_t wallSeconds =
      daysFromCivil(read->year, read->month, read->day) * 86400 + read->hour * 3600 + read->minute * 60 + read->second;
  thread_local ZoneOffsets pacific("America/Los_Angeles");
  const auto instant = pacific.instantOfWallTime(wallSeconds * 1000);
  if (!instant) return false;
  // A date the system clock cannot hold is the formatter's to refuse.
  const auto time = velmor::DKUtility::timePointFromMilliseconds(*instant);
  if (!time) return false;
  const auto offset = velmor::DKUtility::formatZoneOffset(*time);
  if (!offset) return false;
  const std::int64_t localMs = *instant + offset->count();
  if (localMs % 1000 != 0) return false;  // an offset with milliseconds: let the formatter write it
  const WallTime local = wallTimeOf(localMs / 1000);
  if (local.year < 1000 || local.year > 9999) return false;
  char* at = out;
  putTwoDigits(at, local.year / 100), putTwoDigits(at, local.year % 100), *at++ = '/';
  putTwoDigits(at, local.month), *at++ = '/', putTwoDigits(at, local.day), *at++ = ' ';
  putTwoDigits(at, local.hour), *at++ = ':', putTwoDigits(at, local.minute), *at++ = ':';
  putTwoDigits(at, local.second);
  return true;
}

std::string snapshotFile() { return platform::Paths::standardize(DKLocalizedString("snapShotStatusDetails")); }

}  // namespace detail_listings

std::optional<velmor::DKUtility::TimePoint> pacificDate(std::string_view text, std::string_view pattern) {
  std::lock_guard lock(detail_listings::formatterMutex);
  icu::SimpleDateFormat* formatter = detail_listings::pacificFormatter(pattern);
  if (!formatter) return std::nullopt;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(std::string(text));
  icu::ParsePosition position(0);
  const UDate date = formatter->parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  // A date too far from 1970 for the system clock is a damaged one.
  return velmor::DKUtility::timePointFromMilliseconds(static_cast<double>(date));
}

std::optional<std::string> localListingDate(std::string_view text, std::string_view pattern) {
  char plain[detail_listings::kListingDateSize];
  if (detail_listings::plainLocalListingDate(text, pattern, plain)) return std::string(plain, sizeof plain);
  const auto date = pacificDate(text, pattern);
  if (!date) return std::nullopt;
  return formatDate(*date, "yyyy/MM/dd HH:mm:ss");
}

bool toLocalListingDate(std::string& text, std::string_view pattern) {
  char plain[detail_listings::kListingDateSize];
  if (detail_listings::plainLocalListingDate(text, pattern, plain)) {
    text.assign(plain, sizeof plain);  // a text of the numeric form is as long: its storage serves again
    return true;
  }
  auto local = localListingDate(text, pattern);
  if (!local) return false;
  text = std::move(*local);
  return true;
}

std::vector<RemoteEntry> parseOutput(std::string_view reply) {
  const bool hideHidden = detail_listings::hidesHiddenNames();
  std::vector<RemoteEntry> entries;
  for (std::size_t at = 0, next = 0; at <= reply.size(); at = next + 2) {
    next = std::min(reply.find("||", at), reply.size());
    const std::string_view record = reply.substr(at, next - at);
    if (record.empty()) continue;
    const auto slashes = record.find("//");
    if (slashes == std::string_view::npos) continue;
    // Exactly four "|" fields: name, size, date, mode.
    std::string_view fields[4];
    std::size_t count = 0;
    std::string_view rest = record.substr(slashes + 2);
    for (;;) {
      const std::size_t bar = rest.find('|');
      if (count == 4) {
        count = 5;
        break;
      }
      fields[count++] = rest.substr(0, bar);
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (count != 4) continue;
    // The last component of "/" and the name: "/" for a name of slashes only.
    std::string_view path = fields[0];
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string name = path.empty() ? std::string("/") : platform::Paths::lastComponent(path);
    if (name.empty() || detail_listings::isServiceFile(name) || (hideHidden && name.front() == '.')) continue;
    // "." and ".." name the folder and its parent, not items in it; a control character is no name.
    if (name == "." || name == ".." ||
        std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
      continue;
    auto date = localListingDate(fields[2], "EEE MMM dd HH:mm:ss yyyy");
    using Field = RemoteEntry::Field;
    RemoteEntry& entry = entries.emplace_back();
    entry.set(Field::FileModificationDate, date ? std::move(*date) : std::string());
    entry.set(Field::FileName, std::move(name));
    entry[Field::FileSize] = fields[1];
    entry[Field::FileType] = !fields[3].empty() && fields[3].front() == '4' ? "D" : "F";
  }
  return entries;
}

std::optional<platform::PlistDict> GetUserDefaultsForRsyncUser(std::string_view user) {
  if (user.empty()) return std::nullopt;
  auto prefs = platform::PropertyList::readDictionary(
      platform::Paths::standardize(DKLocalizedString("ApplicationPreferenceFile")));
  if (!prefs) return std::nullopt;
  const auto entry = prefs->find(std::string(user));
  if (entry == prefs->end()) return std::nullopt;
  const platform::PlistDict* fields = entry->second.asDict();
  if (fields && fields->count("RsyncSettingsRetrieved")) return std::nullopt;
  return prefs;
}

bool SetSnapShotStatusTo(bool flag, std::string_view forUser) {
  const std::string path = detail_listings::snapshotFile();
  platform::PlistDict list = platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{});
  list[std::string(forUser)] = platform::PlistValue(platform::PlistDict{{"ShowSnapshotsKey ", flag}});
  return platform::PropertyList::writeFile(path, platform::PlistValue(list), 0600);
}

bool FetchSnapshotStatusForUser(std::string_view user) {
  const auto list = platform::PropertyList::readDictionary(detail_listings::snapshotFile());
  if (!list) return false;
  const auto entry = list->find(std::string(user));
  const platform::PlistDict* fields = entry == list->end() ? nullptr : entry->second.asDict();
  const auto flag = fields ? fields->find("ShowSnapshotsKey ") : platform::PlistDict::const_iterator();
  return fields && flag != fields->end() && flag->second.boolValue();
}

}  // namespace velmor::app::DKUtility
