/*
 * Derives paths, the local user and the volume test from the values a channel has filled in,
 * changing none of them.
 */
#include "daemon/remote/PageCommandContext.h"

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Format.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

std::string PageCommandContext::traceTail() const {
  return platform::format("\t\t\tbrowser: %@ User: %@ Profile: %@", browserId, account, profileName);
}

std::optional<std::string> PageCommandContext::accountFile(std::string_view key) const {
  // The account name becomes part of a file path, so it is checked before the path is built.
  if (!profile || !velmor::isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey(key, {profile->home, account});
}

platform::FileIdentity::User PageCommandContext::user() const {
  if (!profile) return {};
  // The name is trusted only while it still maps to the profile's uid; otherwise the stored uid
  // and gid serve, without further groups.
  if (auto known = platform::FileIdentity::User::forName(profile->name); known && known->uid == profile->uid)
    return *known;
  return {profile->uid, profile->gid, {}};
}

bool PageCommandContext::onMountedVolume(const std::string& path) const {
  if (isOnMountedVolume) return isOnMountedVolume(path);
  return platform::VolumeMonitor().isOnMountedVolume(path);
}

}  // namespace velmor::daemon
