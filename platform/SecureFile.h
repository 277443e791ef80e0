// File writes and reads that a root process can do safely in folders other users can write: atomic
// replacement (temporary sibling, fsync, rename), owner and mode set on the descriptor before the file
// appears, and no symlink ever followed at the final path component. Stateless apart from the test seam;
// safe to call from any thread.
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

  // Whether a replacement is synced to the disk before it returns. Unsynced suits work files that a crash
  // makes worthless anyway (remade with the next run): readers still never see a half-written file.
  enum class Sync { durable, unsynced };

  // Replaces path with bytes: written to a new temporary sibling, given owner (when set) and mode, synced
  // (unless asked not to) and renamed over path. On any failure path is untouched and the temporary is
  // removed. A symlink at path is refused (ELOOP).
  static Status writeAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                                std::optional<Owner> owner = std::nullopt, Sync sync = Sync::durable);

  // Appends bytes to path, creating it with mode when missing; a symlink at path is refused.
  static Status append(const std::string& path, std::string_view bytes, unsigned mode = 0644);

  // Opens path for reading without following a symlink at it.
  static Fd openForReading(const std::string& path, Status* status = nullptr);
  // The whole content of a regular file opened as openForReading does; nullopt on failure.
  static std::optional<std::string> readAll(const std::string& path, Status* status = nullptr);
  // The whole content of an open descriptor.
  static std::optional<std::string> readAll(int fd, Status* status = nullptr);

  // Opens a folder that must not itself be a symlink (O_DIRECTORY|O_NOFOLLOW).
  static Fd openFolder(const std::string& folder, Status* status = nullptr);
  // Creates (or empties) the regular file `name` directly inside folder, opened through the checked folder,
  // never through a link; an existing file with other hard links is refused. Owner and mode are set on the
  // descriptor. Returns the file open for writing.
  static Fd createInFolder(const std::string& folder, std::string_view name, unsigned mode,
                           std::optional<Owner> owner = std::nullopt, Status* status = nullptr);
  // Creates the folder `name` directly inside folder (an existing real folder is accepted), then sets owner
  // and mode on it through a descriptor that never follows a link.
  static Status createFolderInFolder(const std::string& folder, std::string_view name, unsigned mode,
                                     std::optional<Owner> owner = std::nullopt);

  // Removes a file, a symlink (the link itself) or a folder with everything in it, never following a link.
  static Status remove(const std::string& path);

  // Test seam: called before each block of a write with the bytes written so far; returning false makes
  // that write fail with EIO. Pass an empty function to clear it.
  using WriteFault = std::function<bool(std::size_t written)>;
  static void setWriteFaultForTesting(WriteFault fault);
};

}  // namespace platform
