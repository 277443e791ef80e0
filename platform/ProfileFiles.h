// Files in a profile's home folder that the root daemon reads or writes for that profile's user. Below the
// home no link is ever followed, on the way or at the file; a read takes only a regular file with one name,
// owned by the user (or root), of bounded size, opened without blocking on a FIFO; a write creates missing
// folders 0700 owned by the user, refuses a folder owned by another user, and replaces the file atomically
// with owner the user and mode 0600. So a link the user planted never makes root read or write another
// file in its place. Stateless; safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"
#include "platform/UniqueFd.h"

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

  // The exclusive flock on "<path>.lock" that the user's own programs hold while they change the file at
  // path: opened as the files here are (no link followed, the user's or root's, one name), made the user's
  // 0600 file (with its folders) when missing so that the user's programs can take it afterwards, and
  // waited for at most timeout, so a lock the user never lets go keeps no root thread for longer. Released
  // when the object goes.
  class Lock {
   public:
    bool held() const { return fd_.valid(); }
    // 0 when held; EWOULDBLOCK when another held it the whole time; else why it could not be taken.
    int error() const { return error_; }

   private:
    friend class ProfileFiles;
    UniqueFd fd_;
    int error_ = 0;
  };
  static Lock lock(const Profile& profile, const std::string& path, std::chrono::milliseconds timeout);
};

}  // namespace platform
