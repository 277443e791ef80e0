// The work folder of one operation, "<user folder>/Operation/Backup/" or ".../Restore/", and the files in it
// through which running utilities are steered: the cancel file "intCancel" and the bandwidth file
// "DKThrottle". The folder lies in the profile's home, so every step is one that root can take safely there:
// each missing folder is made inside a checked folder without following links, owned by the profile's user
// with mode 0700; existing folders above it keep their modes; a link in the way is removed, never followed;
// files are replaced whole and atomically. Owned by the operation's manager; calls come from the
// operation's thread and the main controller's (pause, resume), so each call stands on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/SecureFile.h"

namespace velmor::daemon {

class OperationWorkFolder {
 public:
  static constexpr std::string_view kCancelFileName = "intCancel";
  static constexpr std::string_view kBandwidthFileName = "DKThrottle";
  static constexpr std::string_view kCancelValue = "3";
  static constexpr std::string_view kRunningValue = "1";
  static constexpr std::string_view kPausedBandwidthValue = "-1";

  // userFolder: the path of the account's user folder; operation types 0 and 1 work in "Backup", the
  // others in "Restore". The owner receives every folder and file made here (nullopt: the process's own).
  OperationWorkFolder(std::string userFolder, int operationType,
                      std::optional<platform::SecureFile::Owner> owner);

  // Removes whatever stands at the work folder (and, for a restore, the restore-search folder) and creates
  // it again, empty. False (error set) when a folder on the way cannot be made or is a link of a user.
  bool createOperationSupportPaths(std::string& error);

  // The work folder, ending in "/".
  const std::string& path() const { return path_; }
  // The restore-search folder, ending in "/" (restores only; empty for backups).
  const std::string& searchFolderPath() const { return searchPath_; }
  std::string cancelFilePath() const { return path_ + std::string(kCancelFileName); }
  std::string bandwidthFilePath() const { return path_ + std::string(kBandwidthFileName); }

  // "3" (cancel) or "1" into the cancel file, made again when it was deleted.
  bool writeCancelStatusInPlist(bool cancel);
  // Any other value into the cancel file (the older route's "0" before a run starts).
  bool writeCancelValue(std::string_view value) { return replaceFile(kCancelFileName, value); }
  // The text into the bandwidth file.
  bool writeBandwidthThrottleValue(std::string_view value);
  // The bandwidth file as a number (from its first bytes only); nullopt when it is no regular file, cannot
  // be read or holds no number.
  std::optional<double> readBandwidthThrottleValue() const;

  // Removes the work folder (and the restore-search folder) with everything in it.
  void remove();

  // Makes every missing folder of an absolute path, one component at a time inside the folder opened before
  // it, with mode 0700 and the owner; existing folders are left as they are. A link is followed only where no
  // user could have planted it (SecureFile's rule); any other link is refused (ELOOP). The folder's path
  // (without "." components or doubled slashes) on success.
  static std::optional<std::string> createFolderChain(const std::string& path,
                                                      std::optional<platform::SecureFile::Owner> owner,
                                                      platform::SecureFile::Status& status);
  // Removes whatever stands at the folder path (a link itself, never its target) and makes it anew, with
  // its missing parents as createFolderChain does.
  static platform::SecureFile::Status createDirectoryForTempFiles(
      const std::string& path, std::optional<platform::SecureFile::Owner> owner);

 private:
  // The folder at path opened as createFolderChain makes it, or with create false only opened (a missing
  // folder fails with ENOENT, a link at the folder itself with ELOOP).
  static platform::UniqueFd walkFolderChain(const std::string& path,
                                            std::optional<platform::SecureFile::Owner> owner, bool create,
                                            platform::SecureFile::Status& status);
  // Replaces a file of the work folder; a link planted at its name is removed first.
  bool replaceFile(std::string_view name, std::string_view text) const;

  std::string userFolder_;
  bool isRestore_;
  std::optional<platform::SecureFile::Owner> owner_;
  std::string path_;
  std::string searchPath_;
};

}  // namespace velmor::daemon
