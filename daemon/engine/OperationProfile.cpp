/*
 * Looks a profile name up once to fill in its home folder and ids, and later gives the user whose
 * rights the file work takes.
 */
#include "daemon/engine/OperationProfile.h"

#include "common/foundation/AccountNames.h"
#include "platform/Paths.h"

namespace velmor::daemon {

std::optional<OperationProfile> OperationProfile::forName(std::string_view profileName) {
  if (!isValidAccountName(profileName)) return std::nullopt;
  const auto home = platform::Paths::homeDirectoryForUser(profileName);
  const auto ids = platform::Paths::idsForUser(profileName);
  if (!home || !ids || home->empty() || home->front() != '/') return std::nullopt;
  return OperationProfile{std::string(profileName), platform::Paths::standardize(*home), ids->first,
                          ids->second};
}

platform::FileIdentity::User OperationProfile::fileUser() const {
  // The name is looked up again here, so groups are taken over only while its uid still equals the
  // stored one; the fallback carries no groups.
  if (auto user = platform::FileIdentity::User::forName(name); user && user->uid == uid) return *user;
  return {uid, gid, {}};
}

}  // namespace velmor::daemon
