// Files in a profile's home folder that the root daemon reads or writes for that profile's user. Below the
// home no link is ever followed, on the way or at the file; a read takes only a regular file with one name,
// owned by the user (or root), of bounded size, opened without blocking on a FIFO; a write creates missing
// folders 0700 owned by the user, refuses a folder owned by another user, and replaces the file atomically
// with owner the user and mode 0600. So a link the user planted never makes root read or write another
// file in its place. Stateless; safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace platform {

class ProfileFiles {
 public:
  // The files read here are small settings, lists and paths.
  static constexpr std::size_t kMaxBytes = 1u << 20;

  struct Profile {
    std::string home;  // absolute, standardized
    uid_t uid = 0;
    gid_t gid = 0;
  };
  // The profile of a local user from the password database; nullopt for an unknown user.
  static std::optional<Profile> forUser(std::string_view user);

  // The bytes of the file at path (absolute, inside the home); nullopt when it is missing, refused or
  // unreadable, with the errno in error when given (ENOENT missing, ELOOP a link, EPERM a wrong owner or a
  // second name, EFBIG too large, EINVAL not a regular file or not inside the home).
  static std::optional<std::string> readText(const Profile& profile, const std::string& path,
                                             int* error = nullptr);
  // The root dictionary of that file; nullopt as above or when it is no property-list dictionary (EILSEQ).
  static std::optional<PlistDict> readDictionary(const Profile& profile, const std::string& path,
                                                 int* error = nullptr);
  // Replaces the file at path (absolute, inside the home) with bytes as described above. 0 or the errno.
  static int writeAtomically(const Profile& profile, const std::string& path, std::string_view bytes);
};

}  // namespace platform
