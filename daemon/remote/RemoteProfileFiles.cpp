#include "daemon/remote/RemoteProfileFiles.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::optional<platform::PlistDict> RemoteProfileFiles::loginDetails(const OperationProfile& profile) {
  const std::string relative = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative == "LastUserLoginDetailsFilePath") return std::nullopt;
  const std::string path = platform::Paths::standardize(platform::Paths::join(profile.home, relative));
  return ProfileFileReader::readDictionary(profile, path);
}

bool RemoteProfileFiles::clearRememberDetails(const OperationProfile& profile) {
  const std::string relative = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative == "LastUserLoginDetailsFilePath") return false;
  const std::string path = platform::Paths::standardize(platform::Paths::join(profile.home, relative));
  auto details = ProfileFileReader::readDictionary(profile, path);
  if (!details) return false;
  (*details)["RememberDetails"] = platform::PlistValue(std::int64_t{0});
  auto user = platform::FileIdentity::User::forName(profile.name);
  if (!user || user->uid != profile.uid) user = platform::FileIdentity::User{profile.uid, profile.gid, {}};
  const platform::FileIdentity identity(*user);
  if (!identity.ok()) return false;
  return platform::SecureFile::writeAtomically(path, platform::PropertyList::toXml(platform::PlistValue(*details)), 0600)
      .ok();
}

bool RemoteProfileFiles::isWebAccessOn(const OperationProfile& profile) {
  const auto path = ConfiguredPath::forKey("KeepAlive", {profile.home});
  return path && ProfileFileReader::isOwnedRegularFile(profile, *path);
}

bool RemoteProfileFiles::isMachineAdopted(const OperationProfile& profile, std::string_view account) {
  if (!velmor::isValidAccountName(account)) return false;
  // The marker is the account's: the daemon writes it, named by the account alone, when another computer
  // adopts this one.
  const auto path = ConfiguredPath::forKey("MachineAdoptStatus", {std::string(account)});
  return path && ProfileFileReader::isOwnedRegularFile(profile, *path);
}

bool RemoteProfileFiles::shouldFollowPollingFlow(const OperationProfile& profile, std::string_view account) {
  if (!velmor::isValidAccountName(account)) return true;
  const auto path = ConfiguredPath::forKey("LoginDetailsFilePath", {profile.home, account});
  if (!path) return true;
  const auto details = ProfileFileReader::readDictionary(profile, *path);
  return !details || text(*details, "remote_manage_websock_server") != "yes";
}

std::string RemoteProfileFiles::text(const platform::PlistDict& details, std::string_view key) {
  const auto it = details.find(std::string(key));
  return it == details.end() ? std::string() : it->second.stringValue();
}

bool RemoteProfileFiles::has(const platform::PlistDict& details, std::string_view key) {
  return details.find(std::string(key)) != details.end();
}

}  // namespace velmor::daemon
