// Files in a profile's home that the root daemon reads: only a plain file owned by the profile's user (or,
// where the caller allows it, by root), checked on a descriptor opened without following a link at the file
// and without blocking on a FIFO, and never more than a small size. A file the user planted can neither
// point root at someone else's file nor stall or flood the daemon. Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class ProfileOwnedFile {
 public:
  // Settings and login details are a few keys; anything larger is not one.
  static constexpr std::size_t kMaxBytes = 1 << 20;

  enum class Owners { UserOnly, UserOrRoot };

  // True when path is an absolute path of a regular file of an allowed owner.
  static bool isOwnedRegularFile(const std::string& path, uid_t user, Owners owners);
  // The dictionary in such a file of at most kMaxBytes; nullopt otherwise.
  static std::optional<platform::PlistDict> readDictionary(const std::string& path, uid_t user,
                                                           Owners owners);
};

}  // namespace velmor::daemon
