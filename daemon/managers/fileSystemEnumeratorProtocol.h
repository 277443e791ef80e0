// What the backup-set walk tells the one who asked for it, and asks of it. Every call comes on the walking
// thread. The walk decides nothing about what is backed up: the delegate answers, path by path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::daemon {

class fileSystemEnumeratorProtocol {
 public:
  virtual ~fileSystemEnumeratorProtocol() = default;

  // The walk is over (also after a stop); sent once per walk.
  virtual void didEndEnumeration() = 0;
  // A file to back up.
  virtual void didFoundFile(const std::string& path) = 0;
  // The same notice with the file's size in bytes as the walk read it with the walking user's rights (the
  // item itself, a link not followed); nullopt when it could not be read. The walk sends this one; by
  // default it is the plain notice.
  virtual void didFoundFileWithSize(const std::string& path, std::optional<std::uint64_t> /*size*/) {
    didFoundFile(path);
  }
  // True to skip the path; asked for folders and files alike, before a folder is entered.
  virtual bool shouldExcludeFromEnumerationForFolder(const std::string& path) = 0;
  // The same question with what the walk saw of the item: whether it is a symbolic link. The walk asks
  // this one; by default it is the plain question.
  virtual bool shouldExcludeFromEnumerationForItem(const std::string& path, bool /*isSymbolicLink*/) {
    return shouldExcludeFromEnumerationForFolder(path);
  }
  // A backup-set entry does not exist.
  virtual void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) = 0;
  // One backup-set entry and its size in bytes (0 for folders).
  virtual void didCalculateSizeofFolder(const std::string& entry, std::uint64_t size) = 0;

  // A new backup-set entry begins.
  virtual void resetFileSizeCount() {}
  // A backup-set entry is finished.
  virtual void writeSizeInPlist(const std::string& /*entry*/) {}
  // A backup-set entry that is a file is about to be reported.
  virtual void didConsiderBackupsetContentFileForBackup(const std::string& /*path*/) {}
};

}  // namespace velmor::daemon
