/*
 * Builds one settings dictionary for an older backup from several property lists, and picks its
 * utility, proxy file and hidden-files flag. Files under the profile's home are read through
 * ProfileFileReader with the profile, the daemon's own directly by path. A source with no
 * configured path or no file is skipped, so callers must expect keys to be absent. Nothing is kept
 * between calls.
 */
#include "daemon/legacy/LegacyPreferences.h"

#include <sys/stat.h>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace legacy_preferences_detail {

// lstat looks at the name itself, so a link whose target is gone still counts as present.
bool preferenceFileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Answers a copy, so the result outlives the temporary dictionary callers pass in.
std::optional<platform::PlistValue> entryOf(const std::optional<platform::PlistDict>& file, std::string_view key) {
  if (!file) return std::nullopt;
  const auto found = file->find(std::string(key));
  if (found == file->end()) return std::nullopt;
  return found->second;
}

}  // namespace legacy_preferences_detail

using namespace legacy_preferences_detail;

platform::PlistDict LegacyPreferences::getPreferencesSettingForUser(const OperationProfile& profile,
                                                                    std::string_view account,
                                                                    std::string_view userName, LegacyKind kind) {
  platform::PlistDict preferences;
  if (const auto path = ConfiguredPath::forKey("MonitorUserDefaultsFile", {profile.home})) {
    const auto entry = entryOf(ProfileFileReader::readDictionary(profile, *path), account);
    // This assignment replaces the whole dictionary, so it has to come before the keys set below,
    // which overwrite the entry's own keys of the same name.
    if (entry && entry->asDict()) preferences = *entry->asDict();
  }
  // The account becomes part of the path, so its name is checked first; a bad name skips this step
  // alone.
  if (isValidAccountName(account)) {
    if (const auto path = ConfiguredPath::forKey("CDPFilePath", {account}); path && preferenceFileExists(*path)) {
      if (const auto cdp = platform::PropertyList::readDictionary(*path))
        preferences["CDPState"] = *cdp;
      else
        preferences["CDPState"] = platform::PlistDict{{"Enabled", "0"}, {"Username", std::string(account)}};
    }
  }
  if (const auto path = ConfiguredPath::forKey("MultiplePCStateFilePath"); path && preferenceFileExists(*path)) {
    if (const auto entry = entryOf(platform::PropertyList::readDictionary(*path), account))
      preferences["MultipleMacState"] = *entry;
  }
  if (const auto path = ConfiguredPath::forKey("DeamonPreferencePath")) {
    if (const auto file = platform::PropertyList::readDictionary(*path)) {
      // The value has two shapes: online with userName "ann" gives the "ann" entry if there is
      // one, otherwise the dictionary of all entries.
      const auto entry = kind == LegacyKind::online ? entryOf(file, userName) : std::nullopt;
      preferences["daemonPreference"] = entry ? *entry : platform::PlistValue(*file);
    }
  }
  return preferences;
}

std::string LegacyPreferences::executableKey(int accountType, bool isZTSUser, LegacyKind kind) {
  // The account type wins over the rest: type 2 with a local backup gives "ExecuterPathDedupZTS",
  // type 0 gives "ExecuterPathZTS".
  if (accountType == 1 || accountType == 2) return "ExecuterPathDedupZTS";
  return isZTSUser || kind == LegacyKind::local ? "ExecuterPathZTS" : "ExecuterPath";
}

std::string LegacyPreferences::executablePath(int accountType, bool isZTSUser, LegacyKind kind) {
  return DKLocalizedString(executableKey(accountType, isZTSUser, kind));
}

std::optional<std::string> LegacyPreferences::proxySettingsFile(bool isZTSUser) {
  if (!isZTSUser) return std::nullopt;
  return ConfiguredPath::forKey("ProxySetting");
}

bool LegacyPreferences::EnableExcludeHiddenFiles(const OperationProfile& profile, std::string_view userName) {
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile.home});
  if (!path) return false;
  const auto entry = entryOf(ProfileFileReader::readDictionary(profile, *path), userName);
  if (!entry) return false;
  const platform::PlistValue* flag = entry->find("enableExcludeHiddenFilesKey");
  return flag && flag->boolValue();
}

}  // namespace velmor::daemon
