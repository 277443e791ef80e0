// What the older operations read of the account's settings: the preferences dictionary of the backups,
// the storage utility they run and whether hidden files are left out. Files in the profile's home are read
// as the root daemon may (no link followed, the user's own); the daemon's own files by path. Stateless;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/LegacyKind.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyPreferences {
 public:
  // The monitor's entry of the account, then "CDPState" (an unreadable file gives {"Enabled": "0",
  // "Username"}), "MultipleMacState" and "daemonPreference": for an online backup the daemon preference
  // file's entry of userName (the whole file when it has none), for a local backup the whole file.
  static platform::PlistDict getPreferencesSettingForUser(const OperationProfile& profile, std::string_view account,
                                                          std::string_view userName, LegacyKind kind);

  // The resource key of the utility: "ExecuterPathDedupZTS" for account types 1 and 2, else
  // "ExecuterPathZTS" for a storage-service account (always for a local backup) and "ExecuterPath".
  static std::string executableKey(int accountType, bool isZTSUser, LegacyKind kind);
  static std::string executablePath(int accountType, bool isZTSUser, LegacyKind kind);
  // The proxy settings file, for storage-service accounts only (rsync accounts get no proxy).
  static std::optional<std::string> proxySettingsFile(bool isZTSUser);

  // "enableExcludeHiddenFilesKey" of the userName entry of the application's settings; NO when missing.
  static bool EnableExcludeHiddenFiles(const OperationProfile& profile, std::string_view userName);
};

}  // namespace velmor::daemon
