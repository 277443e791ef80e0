// The folder a restore writes into, checked and made with the profile user's rights: root never creates,
// owns or vouches for a folder the user could not make or write themselves, and no restore goes into the
// system's own folders (programs, libraries, settings, devices, run-time and variable data), where even a
// user who may write there (root, or a world-writable folder such as /var/tmp) must not have files put.
// Stateless; blocks the caller while a child process does the work; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class RestoreDestination {
 public:
  // The failure a restore reports when its location is refused.
  static constexpr const char* kCannotBeWritten =
      "Restore failed since the restore location cannot be written by this user.";

  // The location with every link resolved, once it is a folder the profile's user may write outside the
  // system's folders: an existing folder is checked, a missing one is created with its missing parents,
  // both as that user. nullopt when the location is empty, relative or holds a NUL, lies in a system folder
  // (checked before anything is made), or the user cannot have it; error then gets the errno (EINVAL for
  // the location itself, EPERM for a system folder).
  static std::optional<std::string> prepare(std::string_view location, const OperationProfile& profile,
                                            int* error = nullptr);

  // Whether a resolved absolute path lies in a system folder: /etc, /usr, /bin, /sbin, /lib and its
  // siblings (/lib32, /lib64, ...), /boot, /dev, /proc, /sys, /run, /var and /root, unless it lies in the
  // user's own home (root's home is /root; a service user's may be below /var).
  static bool isInSystemFolder(std::string_view resolvedPath, std::string_view home);

  // The path with its links resolved: the deepest part that exists through realpath, the missing rest
  // appended as it is. nullopt when even that part cannot be resolved.
  static std::optional<std::string> resolvedPath(const std::string& standardizedPath);
};

}  // namespace velmor::daemon
