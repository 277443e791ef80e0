// The run of an older storage-service backup on the manager's run thread: its resets, the branch the account
// and destination lead to, the walk of the set with the profile's file rights, and the batches the walk
// fills (ordinary and a Wi-Fi device's small files) filtered by the account's rules and handed to the list
// writer. A FAT destination skips files above 4,294,967,295 bytes. A run with nothing for the engines ends
// at once with its outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/apphelpers/FolderEnumerator.h"
#include "common/apphelpers/folderEnumeratorDelegateProtocol.h"
#include "daemon/legacy/LegacyBackupSetFilter.h"
#include "daemon/legacy/ZTSDatabaseUploads.h"

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSBackupRun : public folderEnumeratorDelegateProtocol {
 public:
  static constexpr std::uint64_t kFatLimit = 4'294'967'295ULL;
  static constexpr std::uint64_t kSmallFileLimit = 3'145'728ULL;
  static constexpr std::string_view kNoFiles = "No Files to backup";
  static constexpr std::string_view kNotWalkable = "The backup set cannot be read with the profile's rights.";

  explicit ZTSBackupRun(ZTSOperationManager& manager) : m_(manager) {}

  // The whole run; returns when the walk is over.
  void ExecuteBackup();
  // Stops the walk at its next step.
  void stop();
  // The backup's filtration of one batch (the unlistable paths reported).
  std::vector<std::string> getBackupSetAfterFiltration(const std::vector<std::string>& paths);

  // The run's list limit (by the destination) and its exclusion rules, loaded again.
  void prepare();
  // A local dedup backup's "dbpaths.xml" beside its destination, which then becomes the server root's
  // folder; false (reason in *why) when the device id is too short to carry one or the file is not written.
  bool writeDatabasePaths(std::string* why);
  // The device id as the device list keeps it: without its first and last four characters; nullopt for an
  // id of eight characters or fewer.
  static std::optional<std::string> listedDeviceId(const std::string& deviceId);
  // Found paths waiting for their batch (ordinary or small files).
  std::size_t pendingPaths(bool wifi);

  // folderEnumeratorDelegateProtocol (run thread)
  void didFoundFile(const std::string& path) override;
  void didFoundFileWithInfo(const std::string& path, const struct stat& linkInfo) override;
  void didEndCalculation() override;
  void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) override;

 private:
  // A file the walk found: what a look at it saw, or nothing when it could not be looked at.
  void found(const std::string& path, const struct stat* seen);
  void flush(bool wifi, bool whenFull);
  void exitBackupFormally();

  ZTSOperationManager& m_;
  std::unique_ptr<LegacyBackupSetFilter> filter_;
  std::unique_ptr<FolderEnumerator> enumerator_;
  std::mutex lock_;
  std::vector<std::string> selected_;
  std::vector<std::string> selectedSmall_;
  // What the walk saw of each waiting path: its size and whether it is a link.
  struct Seen {
    std::uint64_t size = 0;
    bool link = false;
  };
  std::unordered_map<std::string, Seen> seen_;
  bool smallFilesSeen_ = false;
  // A dedup account's database-fed upload (kept for the run; a cancel wakes it).
  std::unique_ptr<ZTSDatabaseUploads> databaseUploads_;
};

}  // namespace velmor::daemon
