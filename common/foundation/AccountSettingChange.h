// A desktop program's change of an account setting that only the daemon writes, because the file that holds
// it is root's: the bandwidth limits (the account's entry of the daemon's preference file), the cut-off of
// scheduled backups (the account's notification file in the state folder), continuous protection (the
// account's protection file), the computer's folder (the account's entry of the machine's computer-folder
// file: the folder's name on the server and the local backup's volume) and the low-battery stop of scheduled
// backups (the account's entry of the machine's battery file), the account's quota figures as the service
// gave them to the application (the account's quota cache in the state folder) and the machine's proxy (the
// proxy settings file in the state folder, which every program reads; the proxy's password stays in the
// keychain item of the user who set it, so that user's profile is the change's, and its account may be
// empty when nobody is signed in). The client-link message "AccountSettingChange" carries {requestId,
// profileName, userName, setting, values}; the daemon answers "AccountSettingChangeResult" {requestId,
// setting, result: "saved" or "refused", reason}. fromData is the one check of a change's values: each
// setting takes only its own keys, of their own type and range, so nothing else reaches root's files.
// Values; stateless, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/PlistValue.h"

namespace velmor {

struct AccountSettingChange {
  static constexpr const char* kType = "AccountSettingChange";
  static constexpr const char* kResultType = "AccountSettingChangeResult";

  enum class Setting { bandwidth, cutoff, continuousProtection, computerFolder, battery, quota, proxy };

  // The bandwidth keys: the switch of the in-use and idle limits, the limit while it is off, and the two
  // limits while it is on; each limit a whole percentage from 1 to 100.
  static constexpr const char* kThrottleOn = "EnableBandwidthThrottleKey";
  static constexpr const char* kThrottle = "BandwidthThrottleKey";
  static constexpr const char* kThrottleInUse = "BandwidthThrottleAutoPauseKey";
  static constexpr const char* kThrottleIdle = "BandwidthThrottleForIdleKey";
  static constexpr int kLeastPercent = 1;
  static constexpr int kMostPercent = 100;
  // The quota keys, in MB as the quota cache keeps them; the largest figure taken.
  static constexpr const char* kQuotaTotal = "TOTALQUOTASIZE";
  static constexpr const char* kQuotaUsed = "USEDQUOTASIZE";
  static constexpr double kMostQuotaMB = 1e12;
  // The proxy keys, as the proxy settings file keeps them.
  static constexpr const char* kProxyEnable = "ProxyEnable";
  static constexpr const char* kProxyAuthEnable = "ProxyAuthEnable";
  static constexpr const char* kProxyAddress = "ProxyAddress";
  static constexpr const char* kProxyPort = "ProxyPort";
  static constexpr const char* kProxyUserName = "ProxyUserName";

  std::int64_t requestId = 0;
  std::string profileName;
  std::string userName;
  Setting setting = Setting::bandwidth;
  // As stored: booleans, whole numbers, texts and dates (sent as seconds since 1970).
  platform::PlistDict values;

  static std::string_view nameOf(Setting setting);

  // Bandwidth: any of the four keys above. Cut-off: "EnableCutoffTimeKey", "LocalEnableCutoffTimeKey" or
  // "NetworkDriveEnableCutoffTimeKey" (booleans) and their "...CutoffTimeKey" times. Continuous
  // protection: "Enabled" ("1" or "0") and "Frequency" (minutes: "1", "10", "30" or "60"). Computer
  // folder: "EnableMultipleMacBackupKey" ("1" or "0"), "MultipleMacFolderName" and "LocalBackupPath"
  // (each one plain path component of at most 255 bytes). Battery: "batteryButtonStatus" and
  // "batteryStepper" (0 or 1) and "batteryPercent" (a whole percentage from 1 to 100). Quota: both
  // "TOTALQUOTASIZE" (above 0) and "USEDQUOTASIZE" (0 or more), numbers of MB up to kMostQuotaMB.
  // Proxy: the whole file's keys: "ProxyEnable" (0 none, 1 by hand, 2 the desktop's) and "ProxyAuthEnable"
  // (0 or 1) always; with a proxy its "ProxyAddress" and "ProxyPort" (texts, see isProxyHost and
  // isProxyPort), and with authentication on too its "ProxyUserName" (isProxyUserName); no other key.
  static AccountSettingChange bandwidth(std::string profile, std::string account, platform::PlistDict values);
  static AccountSettingChange cutoff(std::string profile, std::string account, platform::PlistDict values);
  static AccountSettingChange continuousProtection(std::string profile, std::string account, bool on,
                                                   std::string_view frequency);
  static AccountSettingChange computerFolder(std::string profile, std::string account, platform::PlistDict values);
  static AccountSettingChange battery(std::string profile, std::string account, platform::PlistDict values);
  static AccountSettingChange quota(std::string profile, std::string account, double totalMB, double usedMB);
  static AccountSettingChange proxy(std::string profile, std::string account, platform::PlistDict values);

  nlohmann::json message() const;
  // The change a message's data holds; nullopt, with why in a sentence, when the data is no such change:
  // no plain names, an unknown setting, no values, a key the setting does not have, or a value of the
  // wrong type or out of range.
  static std::optional<AccountSettingChange> fromData(const nlohmann::json& data, std::string& why);

  // The daemon's answer to the change.
  static nlohmann::json result(std::int64_t requestId, std::string_view setting, bool saved, std::string_view reason);
};

}  // namespace velmor
