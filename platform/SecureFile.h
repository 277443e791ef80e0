// File writes and reads that a root process can do safely in folders other users can write.
//
// What every call here promises:
// - A path is resolved from "/" (a relative one from the working folder) one component at a time. A link
//   on the way is followed only when no user could have planted or changed it: the link is owned by root
//   and lies in a folder owned by root that neither group nor others may write. Any other link on the way
//   is refused with ELOOP, and so is a link at the last component (the file, or the folder that a folder
//   call names), whoever owns it.
// - Reads take only a regular file, never block on a FIFO, and take at most the maximum the caller names:
//   a larger file is refused with EFBIG before anything is read or reserved. readOwned also refuses a file
//   with a second name or owned by anyone but the given user or root (EPERM).
// - Writes replace a file atomically (temporary sibling, fsync, rename) with owner and mode set on the
//   descriptor before the file appears; createInFolder refuses a file with a second name.
// What it does not promise: whose the folders on the way are, or who may write them. A user who may write
// a folder on the way can still rename or replace what is in it; a call then acts on whatever real file
// or folder stands there, never through a link. The owner of a file read is checked only by readOwned.
// Stateless apart from the test seam; safe to call from any thread (and as another user's file identity).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace platform {

class SecureFile {
 public:
  // Outcome of an operation: 0 or the errno value that stopped it.
  struct Status {
    int error = 0;
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
    std::string message() const;
  };

  // Owner given to a file before it is put in place.
  struct Owner {
    uid_t uid;
    gid_t gid;
  };

  // An owned file descriptor, closed when it goes.
  using Fd = UniqueFd;

  // Maxima of reads that many callers share: a setting, marker, path, key or short answer; and a list or
  // the output of a program run.
  static constexpr std::size_t kSmallFileBytes = std::size_t{1} << 20;
  static constexpr std::size_t kListFileBytes = std::size_t{64} << 20;

  // Whether a replacement is synced to the disk before it returns. Unsynced suits work files that a crash
  // makes worthless anyway (remade with the next run): readers still never see a half-written file.
  enum class Sync { durable, unsynced };

  // Replaces path with bytes: written to a new temporary sibling, given owner (when set) and mode, synced
  // (unless asked not to) and renamed over path. On any failure path is untouched and the temporary is
  // removed. A symlink at path or at its folder is refused (ELOOP).
  static Status writeAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                                std::optional<Owner> owner = std::nullopt, Sync sync = Sync::durable);

  // Appends bytes to path, creating it with mode when missing; a symlink at path is refused.
  static Status append(const std::string& path, std::string_view bytes, unsigned mode = 0644);

  // Opens path for reading without following a symlink at it.
  static Fd openForReading(const std::string& path, Status* status = nullptr);
  // The whole content of a regular file opened as openForReading does, at most maxBytes; nullopt on failure
  // (EFBIG for a larger file).
  static std::optional<std::string> readAll(const std::string& path, std::size_t maxBytes,
                                            Status* status = nullptr);
  // The same of an open descriptor, which must be a regular file.
  static std::optional<std::string> readAll(int fd, std::size_t maxBytes, Status* status = nullptr);
  // As readAll(path), for a file in a folder a user may write: only a file with one name owned by owner
  // (the process's own user when nullopt) or root is read; EPERM otherwise.
  static std::optional<std::string> readOwned(const std::string& path, std::size_t maxBytes,
                                              std::optional<Owner> owner, Status* status = nullptr);
  // As readOwned, with the owner of the file's folder as the owner: for a user's folder whose files the
  // caller does not know the user of.
  static std::optional<std::string> readFolderOwners(const std::string& path, std::size_t maxBytes,
                                                     Status* status = nullptr);

  // Opens a folder that must not itself be a symlink (O_DIRECTORY|O_NOFOLLOW), for reading.
  static Fd openFolder(const std::string& folder, Status* status = nullptr);
  // Opens the folder at path, making each missing folder on the way inside its checked parent with mode and
  // owner (existing folders keep theirs). Unlike openFolder, a link at the last component is followed when
  // no user could have planted it.
  static Fd makeFolders(const std::string& path, unsigned mode, std::optional<Owner> owner,
                        Status* status = nullptr);
  // Creates (or empties) the regular file `name` directly inside folder, opened through the checked folder,
  // never through a link; an existing file with other hard links is refused. Owner and mode are set on the
  // descriptor. Returns the file open for writing.
  static Fd createInFolder(const std::string& folder, std::string_view name, unsigned mode,
                           std::optional<Owner> owner = std::nullopt, Status* status = nullptr);
  // Creates the folder `name` directly inside folder (an existing real folder is accepted), then sets owner
  // and mode on it through a descriptor that never follows a link.
  static Status createFolderInFolder(const std::string& folder, std::string_view name, unsigned mode,
                                     std::optional<Owner> owner = std::nullopt);
  // The same inside an open folder.
  static Status createFolderInFolder(int folderFd, std::string_view name, unsigned mode,
                                     std::optional<Owner> owner = std::nullopt);

  // Removes a file, a symlink (the link itself) or a folder with everything in it, never following a link.
  static Status remove(const std::string& path);
  // The same for the entry `name` of an open folder.
  static Status removeInFolder(int folderFd, std::string_view name);

  // Test seam: called before each block of a write with the bytes written so far; returning false makes
  // that write fail with EIO. Pass an empty function to clear it.
  using WriteFault = std::function<bool(std::size_t written)>;
  static void setWriteFaultForTesting(WriteFault fault);
};

}  // namespace platform
