// The console user's files of the backup-set size display: the two flag files, the size lists the
// application keeps, the daemon's per-folder size files and the dedup status file. They lie in the user's
// home, so root reads them without following a link and only when the user (or root) owns them, and writes
// them atomically as the user's 0600 files inside folders checked not to be links, with the user's file
// identity held (so a link swapped in meanwhile gives no more than the user's own rights). A missing, refused
// or malformed file reads as empty. Stateless apart from the user it is made for; safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class SizeResultFiles {
 public:
  // The file next to the new online size file that holds a dedup account's sizes while its dedup
  // enumeration is on.
  static constexpr const char* kNetworkDriveSizeFileName = "NetworkDriveSize.plist";
  // A flag write is tried this many times in all, with a pause of kRetryPause after each failure.
  static constexpr int kWriteAttempts = 3;
  static constexpr std::chrono::seconds kRetryPause{1};

  explicit SizeResultFiles(OperationProfile user);

  // The login name of the user at the console (the last one seen when nobody is there): the account whose
  // home holds these files. Unlike the console name of the path tables, never the home folder's last
  // component, which on Linux need not be the login name.
  static std::string consoleLoginName();
  const OperationProfile& user() const { return user_; }

  // Paths; nullopt for an invalid account name or a key the resource lacks.
  std::optional<std::string> flagPath(bool local) const;
  // The size list of the application ("BackupsetSizePath" / "LocalBackupsetSizePath").
  std::optional<std::string> sizeListPath(bool local, std::string_view account) const;
  // The per-folder size and count file ("NewOnlineBackupsetSizePath" / "NewLocalBackupsetSizePath").
  std::optional<std::string> newSizeFilePath(bool local, std::string_view account) const;
  std::optional<std::string> networkDriveSizeFilePath(std::string_view account) const;
  // The size list that online sizes of the account go to: the network-drive file for a dedup account (type
  // 1 or 2) whose dedup enumeration is on, else the online size list.
  std::optional<std::string> onlineSizeListPath(std::string_view account, int accountType) const;

  // The account's dedup enumeration is on unless its status file says "EnumerationStatus" "0".
  bool isDedupEnumerationOn(std::string_view account) const;

  // The flag's text; "" when missing or refused.
  std::string readFlag(bool local) const;
  // Writes the flag text, up to kWriteAttempts times; false when every attempt failed.
  bool writeFlag(bool local, std::string_view text) const;

  // The root dictionary of the user's file; nullopt when missing, refused or not a dictionary.
  std::optional<platform::PlistDict> readDictionary(const std::string& path) const;
  // Writes the user's file (property list or text) atomically; false when refused or failed.
  bool writeDictionary(const std::string& path, const platform::PlistDict& values) const;
  bool writeText(const std::string& path, std::string_view text) const;
  // Appends to the user's file (made 0600 when missing); a link in its place is refused.
  bool appendText(const std::string& path, std::string_view text) const;
  // Removes the user's file (a link itself, never its target).
  bool removeFile(const std::string& path) const;

  // Test seam for the pause between flag attempts; an empty function restores the real sleep.
  using Pause = std::function<void(std::chrono::seconds)>;
  static void setRetryPauseForTesting(Pause pause);

  // Every folder from the home down to folder is a real folder, none a link; missing ones are made as the
  // user's 0700 folders. False for a folder outside the home.
  bool ensureFolder(const std::string& folder) const;

 private:
  OperationProfile user_;
};

}  // namespace velmor::daemon
