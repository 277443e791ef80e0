// Reads a profile's own login details as the root daemon may: only a plain file that the profile's user
// owns, never through a link at the file, never a FIFO or device, and never more than a small size, so a
// file the user planted can neither point root at someone else's details nor stall or flood the daemon.
// Stateless; safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "daemon/engine/ProfileOwnedFile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ProfileLoginDetails {
 public:
  // Login details are a few keys; anything larger is not one.
  static constexpr std::size_t kMaxBytes = ProfileOwnedFile::kMaxBytes;

  // The dictionary at path when it is a regular file owned by owner of at most kMaxBytes; nullopt otherwise.
  static std::optional<platform::PlistDict> readOwnedDictionary(const std::string& path, uid_t owner);
};

}  // namespace velmor::daemon
