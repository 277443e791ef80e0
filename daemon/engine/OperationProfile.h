// The local user an operation works for: the profile's name, home folder and ids, from the password
// database. A value filled once before the operation runs; safe to copy and to read from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileIdentity.h"

namespace velmor::daemon {

struct OperationProfile {
  std::string name;
  std::string home;  // absolute
  uid_t uid = 0;
  gid_t gid = 0;

  // The profile of that local user; nullopt for a name that is no valid profile name, an unknown user or
  // one without an absolute home folder.
  static std::optional<OperationProfile> forName(std::string_view profileName);

  // Whose rights work done for the profile has: the user of the profile's name when that user has the
  // profile's uid (with its groups), else the profile's own ids alone.
  platform::FileIdentity::User fileUser() const;
};

}  // namespace velmor::daemon
