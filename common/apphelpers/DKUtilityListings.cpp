#include "common/apphelpers/DKUtilityListings.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <mutex>

#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"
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

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(separator, at);
    pieces.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return pieces;
    at = next + separator.size();
  }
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
  return velmor::DKUtility::TimePoint(std::chrono::milliseconds(static_cast<std::int64_t>(date)));
}

std::vector<RemoteEntry> parseOutput(std::string_view reply) {
  const bool hideHidden = detail_listings::hidesHiddenNames();
  std::vector<RemoteEntry> entries;
  for (const std::string_view record : detail_listings::split(reply, "||")) {
    if (record.empty()) continue;
    const auto slashes = record.find("//");
    if (slashes == std::string_view::npos) continue;
    const auto fields = detail_listings::split(record.substr(slashes + 2), "|");
    if (fields.size() != 4) continue;
    const std::string name = platform::Paths::lastComponent("/" + std::string(fields[0]));
    if (name.empty() || detail_listings::isServiceFile(name) || (hideHidden && name.front() == '.')) continue;
    const auto date = pacificDate(fields[2], "EEE MMM dd HH:mm:ss yyyy");
    entries.push_back({{"FileName", name},
                       {"FileSize", std::string(fields[1])},
                       {"FileModificationDate", date ? formatDate(*date, "yyyy/MM/dd HH:mm:ss") : std::string()},
                       {"FileType", !fields[3].empty() && fields[3].front() == '4' ? "D" : "F"}});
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
