// The files a local backup keeps beside a destination's index database for the Wi-Fi device route: the
// temporary index files of each numbered batch ("wifi_<n>" in the name, ".progress" while the batch runs),
// renamed to their ".dkt" form once finished; the pending list ("wifiDkt" in the index folder) of those still
// in progress, read later by the background index updater; and the stub tree that describes files to send.
// Everything is done with the profile user's file rights, no link is followed (walks do not enter linked
// folders, renames stay inside the folder they were found in), the list is written whole through a temporary
// file, and a stub never replaces an existing file. Used on one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class LegacyWifiIndexFiles {
 public:
  static constexpr const char* kPendingListName = "wifiDkt";

  explicit LegacyWifiIndexFiles(OperationProfile profile = {}) : profile_(std::move(profile)) {}
  void setProfile(OperationProfile profile) { profile_ = std::move(profile); }

  // The index folder of the batch files: the configured folder, below the volumes root when it is not
  // already there, and below the server root for a dedup account (type 1 or 2).
  static std::string batchFolder(const std::string& indexFolder, int userType, const std::string& serverRoot);
  // The stub trees' base of the account on the drive: "<drive>/<application>Local/WIFI/<account>".
  static std::string wifiBase(const std::string& drive, const std::string& account);

  // Every entry below the folder whose name holds "wifi_<index>": renamed without its last extension when
  // its name does not hold "progress", else remembered as pending. An empty index takes every batch.
  void renameDktFileWithIndex(const std::string& folder, const std::string& index);
  // Renames every finished batch file; true when any entry's name still holds "progress".
  bool isWifiDKTRenamingLeft(const std::string& folder);
  const std::set<std::string>& pending() const { return pending_; }

  // The pending list in listFolder: the remembered files; one empty string when none is remembered but the
  // small-file batch started; nothing otherwise. True when a list was written.
  bool writePendingList(const std::string& listFolder, bool smallFilesStarted) const;

  struct StubResult {
    int written = 0;
    std::vector<std::string> refused;  // sources whose stub was not written, with the reason
  };
  // For each absolute source path, a stub "<root><path>" holding its size and modification time. The root
  // must be absolute and lie below the Wi-Fi base; an existing file is never replaced.
  StubResult createTempFolderStructureForWifi(const std::string& root, const std::string& wifiBaseFolder,
                                              const std::vector<std::string>& sources) const;

 private:
  // Renames (when rename is set) and remembers; answers whether a "progress" name was seen.
  bool walk(const std::string& folder, const std::string& key, bool rename);

  OperationProfile profile_;
  std::set<std::string> pending_;
};

}  // namespace velmor::daemon
