// Reads the storage utility's answer to a dedup account's sync check (the files and folders changed on the
// server since the account's last known file index) and marks those files for backup in the file
// database. A re-created server index, or an index of -1, marks the whole backup set instead. Keeps the
// server's last re-creation time in LastCreateTime.txt and, after a plain answer, the new file index.
// A value for one run; used on the operation's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/SecureFile.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class DedupIndexResponse {
 public:
  static constexpr std::string_view kBackupType = "Online";
  static constexpr std::string_view kLastCreateTimeFile = "LastCreateTime.txt";
  // Lines of this many characters or fewer hold no record.
  static constexpr std::size_t kShortestRecordLine = 31;

  enum class Outcome { nothing, allMarked, listedMarked };

  // Requires: the database outlives this object. userFolder is the account's folder holding
  // LastCreateTime.txt; owner is whose that file is (nullopt: the process's own).
  DedupIndexResponse(velmor::DataBaseController& db, std::string profile, std::string account,
                     std::string userFolder, std::optional<platform::SecureFile::Owner> owner = std::nullopt);

  // Asked before each line; reading stops once it answers YES.
  void setCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
  // The older job engine keeps the index only of lines that carry the re-creation time (the server's
  // summary line), never a listed file's or folder's own; the live manager keeps the last line's.
  void setIndexOnlyWithRecreateTime(bool only) { indexOnlyWithRecreateTime_ = only; }

  // Reads the answer at outputPath (missing or empty: nothing happens) and marks what it names.
  Outcome parseIndexResponseForDedupUser(const std::string& outputPath);

  const std::vector<std::string>& listedFiles() const { return files_; }
  const std::vector<std::string>& listedFolders() const { return folders_; }

 private:
  bool markAll();
  // Writes the new time when the stored one is missing or another instant; YES when it was another.
  bool recordRecreateTime(const std::string& value);

  velmor::DataBaseController& db_;
  const std::string profile_;
  const std::string account_;
  const std::string userFolder_;
  const std::optional<platform::SecureFile::Owner> owner_;
  std::function<bool()> cancelled_ = [] { return false; };
  bool indexOnlyWithRecreateTime_ = false;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

}  // namespace velmor::daemon
