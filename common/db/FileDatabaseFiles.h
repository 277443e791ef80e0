// The files of one file database on disk: its folder (made owner-only, owned by the profile's user when it
// lies in that user's home), database files created 0600 without following links, removal together with
// the "-wal" and "-shm" files, and the move of an old single database. Safe from any thread; the owner
// is fixed by prepareFolder().
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmor {

class FileDatabaseFiles {
 public:
  // Removes one file; answers 0 or the errno value. Replaceable so tests can make a removal fail.
  using Remover = std::function<int(const std::string& path)>;

  explicit FileDatabaseFiles(std::string profileName);

  // Creates the folder with its missing parents, owner-only. Inside the profile user's home the new
  // folders belong to that user and no symbolic link is followed on the way. False (and why) on failure.
  bool prepareFolder(const std::string& folder, std::string* error = nullptr);
  // Makes sure the database file exists as a plain file of its own, 0600, owned as its folder says;
  // refuses a symbolic link or a file with other hard links at the path.
  bool prepareDatabaseFile(const std::string& path, std::string* error = nullptr);

  static bool exists(const std::string& path);
  // Removes the database and then its "-wal" and "-shm" files. Answers the errno of the database file's
  // removal (0 when it is gone or was not there); the companions are removed only once it is gone.
  int removeDatabase(const std::string& path);
  // Moves the database with its companions; false when the database file could not be moved.
  bool moveDatabase(const std::string& from, const std::string& to);
  // Write-ahead logging needs shared memory that FAT and network file systems do not give reliably.
  static bool walAllowed(const std::string& path);

  // A folder's modification date as the default date text ("2024-05-01 13:02:03 +0200") and its size
  // attribute; the current date and 1024 when the folder cannot be read.
  struct FolderAttributes {
    std::string modificationDate;
    std::int64_t size = 1024;
  };
  static FolderAttributes folderAttributes(const std::string& folder);

  void setRemoverForTesting(Remover remover);

 private:
  std::string profileName_;
  std::optional<std::pair<uid_t, gid_t>> owner_;
  Remover remover_;
};

}  // namespace velmor
