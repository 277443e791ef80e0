#include "daemon/core/AccountSettingRequests.h"

#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/QuotaCache.h"
#include "common/http/ProxySettings.h"
#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/ClientLinkTrace.h"
#include "daemon/core/ContinuousProtection.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/SignInVerification.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/UserIdentity.h"

namespace velmor::daemon {
namespace account_setting_requests_detail {

using Json = nlohmann::json;
using Setting = AccountSettingChange::Setting;
using platform::PlistDict;
using platform::PlistValue;

// Root's files, which the account's desktop programs read to show the settings: none holds a secret.
constexpr platform::LockedPlist::Options kSettingsFile{0644, false, true};

void trace(const std::string& text) { DaemonTrace::daemon(text); }

// The identity of a profile, a local user's login name; nullopt for no such user.
std::optional<platform::UserIdentity> profileUser(const std::string& profile) {
  platform::UserIdentity user;
  if (platform::UserIdentity::forUser(profile, user)) return std::nullopt;
  return user;
}

}  // namespace account_setting_requests_detail

using namespace account_setting_requests_detail;

std::optional<std::string> AccountSettingRequests::fileOf(const AccountSettingChange& change) {
  switch (change.setting) {
    case Setting::bandwidth:
      return ConfiguredPath::forKey("DeamonPreferencePath");
    case Setting::cutoff:
      return ConfiguredPath::forKey("NotificationDetailsRootFilePath", {change.userName});
    case Setting::continuousProtection:
      return ConfiguredPath::forKey("CDPFilePath", {change.userName});
    case Setting::computerFolder:
      return ConfiguredPath::forKey("MultiplePCStateFilePath");
    case Setting::battery:
      if (const auto root = ConfiguredPath::forKey("ApplicationRootFolderPath"))
        return platform::Paths::join(*root, "BatteryStatus.plist");
      return std::nullopt;
    case Setting::quota:
      return ConfiguredPath::forKey("UserDetailsPath", {change.userName});
    case Setting::proxy:
      return ConfiguredPath::forKey("ProxySetting");
  }
  return std::nullopt;
}

bool AccountSettingRequests::store(const AccountSettingChange& change) {
  const auto path = fileOf(change);
  if (!path) return false;
  // The account's folder of the state root comes with its first file.
  std::error_code ignored;
  std::filesystem::create_directories(platform::Paths::parent(*path), ignored);
  if (change.setting == Setting::proxy) {
    // The whole file, root's: it names the profile's user, whose keychain item (which that user's monitor
    // keeps) holds the password.
    const auto owner = profileUser(change.profileName);
    return owner && ProxySettings::writeFile(*path, change.values, owner->uid());
  }
  return platform::LockedPlist::update(
      *path,
      [&change](PlistDict& root) {
        if (change.setting == Setting::bandwidth || change.setting == Setting::computerFolder ||
            change.setting == Setting::battery) {
          // The daemon's preference file, the computer-folder file and the battery file hold one entry
          // per account.
          PlistValue& entry = root[change.userName];
          if (!entry.asDict()) entry = PlistDict{};
          for (const auto& [key, value] : change.values) (*entry.asDict())[key] = value;
          return;
        }
        if (change.setting == Setting::quota) {
          // The cache's stored form, which every reader of the file takes.
          for (const auto& [key, value] : change.values) root[key] = QuotaCache::scrambled(value.doubleValue());
          return;
        }
        for (const auto& [key, value] : change.values) root[key] = value;
        if (change.setting == Setting::continuousProtection) root["Username"] = PlistValue(change.userName);
      },
      kSettingsFile);
}

std::optional<std::string> AccountSettingRequests::refusal(const AccountSettingChange& change,
                                                           const Socket& socket) const {
  if (!socket || !socket->mayActForProfile(change.profileName))
    return std::string("The settings of another user of this computer cannot be changed.");
  // The machine's proxy carries every user's connections and root's: root or the user at the screen sets
  // it, signed in or not (the password stays that user's).
  if (change.setting == Setting::proxy) {
    if (!profileUser(change.profileName)) return std::string("No user of this computer has that name.");
    const auto uid = socket->peerUid();
    const auto name = socket->peerUserName();
    // The login name of the user at the screen now (none at the login window).
    const auto console = DKUtility::currentConsoleUserName();
    if (uid != std::optional<uid_t>(0) && (!name || !console || console->empty() || *name != *console ||
                                           *console == "loginwindow"))
      return std::string("Only the user at this computer's screen can set its proxy.");
    return std::nullopt;
  }
  const UserDS& registry = controller_.registry();
  if (!registry.profileLoginDetailsNameAccount(change.profileName, change.userName))
    return std::string("This user is not signed in to that account on this computer.");
  // The files are the machine's: the profile that holds the account here alone changes them.
  if (!registry.profileMaySpeakForAccount(change.profileName, change.userName))
    return std::string(registry.accountHeld(change.userName)
                           ? "Another user of this computer holds that account here."
                           : "The sign-in to that account has not been confirmed by the backup service on this "
                             "computer yet.");
  return std::nullopt;
}

void AccountSettingRequests::announce(const AccountSettingChange& change, const Socket& socket) {
  const Json names{{"userName", change.userName}, {"profileName", change.profileName}};
  if (change.setting == Setting::bandwidth)
    controller_.coreOperationSwitch().receivedBandwidthThrottleChangedMessageWithDetails(names);
  else if (change.setting == Setting::continuousProtection)
    controller_.continuousProtection().cdpTimerMessage(names, socket);
}

void AccountSettingRequests::receive(const Json& data, const Socket& socket) { decide(data, socket, false); }

void AccountSettingRequests::decide(const Json& data, const Socket& socket, bool verdictAsked) {
  if (!socket) return;
  std::string why;
  const auto change = AccountSettingChange::fromData(data, why);
  if (!change) {
    ClientLinkTrace::refusal("Refused AccountSettingChange message: " + why);
    // The answer names the request and the setting as the client sent them, when it sent them plainly.
    std::int64_t requestId = 0;
    std::string name;
    if (data.is_object()) {
      if (const auto id = data.find("requestId"); id != data.end() && id->is_number_integer())
        requestId = id->get<std::int64_t>();
      if (const auto setting = data.find("setting"); setting != data.end() && setting->is_string())
        name = setting->get<std::string>().substr(0, 64);
    }
    socket->sendMessage(AccountSettingChange::result(requestId, name, false, "The setting's values are not valid."));
    return;
  }
  const std::string_view setting = AccountSettingChange::nameOf(change->setting);
  // A claim to the account that was never put to the service is, before the change is decided on it.
  const UserDS& registry = controller_.registry();
  if (!verdictAsked && change->setting != Setting::proxy && socket->mayActForProfile(change->profileName) &&
      registry.profileLoginDetailsNameAccount(change->profileName, change->userName) &&
      !registry.accountHeld(change->userName)) {
    signIns_.signedIn(change->userName, change->profileName, std::nullopt);
    signIns_.afterVerificationOf(change->profileName, [this, data, socket] { decide(data, socket, true); });
    return;
  }
  if (const auto refused = refusal(*change, socket)) {
    ClientLinkTrace::refusal(platform::format("Refused AccountSettingChange message: %@ (profile %@, account %@, setting %@)",
                                              *refused, change->profileName, change->userName, std::string(setting)));
    socket->sendMessage(AccountSettingChange::result(change->requestId, setting, false, *refused));
    return;
  }
  if (!store(*change)) {
    trace(platform::format("The %@ setting of account %@ could not be written", std::string(setting), change->userName));
    socket->sendMessage(
        AccountSettingChange::result(change->requestId, setting, false, "The backup service could not save the setting."));
    return;
  }
  trace(platform::format("AccountSettingChange saved: the %@ setting of account %@ for profile %@", std::string(setting),
                         change->userName, change->profileName));
  socket->sendMessage(AccountSettingChange::result(change->requestId, setting, true, ""));
  announce(*change, socket);
}

}  // namespace velmor::daemon
