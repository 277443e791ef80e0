// A folder of one profile's logs inside that user's home, as the root daemon uses it: created when missing
// and opened once without following a link, owned by the profile's user with mode 0700; the files in it are
// then read, locked and replaced through that open folder, so a link the user plants later is never
// followed. Files are the profile user's, mode 0600. Move-only; its calls are safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

class ProfileLogFolder {
 public:
  using Status = platform::SecureFile::Status;
  using Owner = platform::SecureFile::Owner;

  // An exclusive lock held until the object goes.
  class Lock {
   public:
    explicit Lock(platform::UniqueFd fd) : fd_(std::move(fd)) {}

   private:
    platform::UniqueFd fd_;
  };

  // Creates (when missing) and opens the folder `name` inside parent. Requires: parent is a folder the
  // caller has checked (its path is followed as it stands). Owner nullopt means the daemon's own user.
  // Fails with ELOOP/ENOTDIR for a link or file at the name, EPERM when the folder belongs to someone else.
  static std::optional<ProfileLogFolder> open(const std::string& parent, std::string_view name,
                                              std::optional<Owner> owner, Status* status = nullptr);

  const std::string& path() const { return path_; }

  // The content of the regular file `name`. Refused (nullopt): a link (ELOOP), anything not a regular file
  // (EINVAL), a file with other hard links (EMLINK), a file of another owner (EPERM), more than maxBytes
  // (EFBIG); a missing file gives ENOENT.
  std::optional<std::string> read(std::string_view name, std::size_t maxBytes,
                                  Status* status = nullptr) const;

  // Replaces `name` whole: a new temporary sibling is given the owner and mode 0600, written, synced and
  // renamed over it. On failure the old file is untouched and the temporary removed.
  Status replace(std::string_view name, std::string_view bytes) const;

  // Creates the regular file `name`, which must not exist yet (EEXIST, also for a link at the name), owned by
  // the owner with mode 0600, holding bytes.
  Status create(std::string_view name, std::string_view bytes) const;

  // Appends bytes to the regular file `name` of the owner. Refused as read refuses; a missing file gives
  // ENOENT and is not created.
  Status append(std::string_view name, std::string_view bytes) const;

  // Takes an exclusive flock on the file `name` (created 0600 for the owner when missing), waiting at most
  // `timeout` for another holder; EWOULDBLOCK when it is still held then.
  std::optional<Lock> lock(std::string_view name, std::chrono::milliseconds timeout,
                           Status* status = nullptr) const;

 private:
  ProfileLogFolder(std::string path, platform::UniqueFd fd, std::optional<Owner> owner)
      : path_(std::move(path)), fd_(std::move(fd)), owner_(owner) {}
  uid_t expectedUid() const;

  std::string path_;
  platform::UniqueFd fd_;
  std::optional<Owner> owner_;
};

}  // namespace velmor::daemon
