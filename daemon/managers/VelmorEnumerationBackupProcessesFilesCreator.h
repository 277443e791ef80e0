// Turns a backup set into engine input lists while it walks the set: every file the walk reports is
// tested against the destination's size limit, collected, and in chunks of up to 4000 split into lists of
// at most 1000 paths, each announced to the manager as soon as it is written so engines start while the
// walk goes on. An online backup balances each chunk's bytes over four lists, a local backup deals the
// paths out in turn. It also keeps the folders the profile user was refused, and flags volumes of the set
// that went away. The walk reads with the profile user's rights.
// Owned by its manager; everything runs on the manager's operation thread except stopProcessFileCreation,
// which may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/managers/VelmorFileSystemEnumerator.h"
#include "daemon/managers/VelmorOperationProcessesFilesCreator.h"
#include "daemon/managers/fileSystemEnumeratorProtocol.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class VelmorEnumerationBackupProcessesFilesCreator final : public VelmorOperationProcessesFilesCreator,
                                                           public fileSystemEnumeratorProtocol {
 public:
  // Base name of the small-file lists of a Wi-Fi storage device.
  static constexpr std::string_view kSmallFileListName = "Wifi_File";
  // The largest file that goes the small-file route.
  static constexpr std::uint64_t kSmallFileLimit = 3'145'727;
  // The first size a FAT destination cannot hold (4 GiB).
  static constexpr std::uint64_t kFatFileLimit = 4'294'967'296;
  // The refused-folder files, by kind of backup (formatted with the home folder and the account).
  static constexpr std::string_view kPermissionDeniedFolderKey = "PermissionDeniedFolderFilePath";
  static constexpr std::string_view kPermissionDeniedLocalFolderKey = "PermissionDeniedLocalFolderFilePath";
  static constexpr std::string_view kPermissionDeniedNetworkDriveFolderKey =
      "PermissionDeniedNetworkDriveFolderFilePath";

  // A reported file and the size it was split by.
  struct SizedPath {
    std::string path;
    std::uint64_t size = 0;
    bool operator==(const SizedPath&) const = default;
  };

  // The clock times the walk's pauses.
  explicit VelmorEnumerationBackupProcessesFilesCreator(
      std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~VelmorEnumerationBackupProcessesFilesCreator() override;

  // The walk, the splits and the end; returns once didCompleteFileListCreationWithDetails has gone to the
  // delegate. Requires: delegate, names, work folder and set are given and the rules are loaded.
  void startProcessFileCreation() override;
  // Ends the walk at the next item; no list is written once this returns. Safe from any thread.
  void stopProcessFileCreation() override;
  // Makes the walker, with this creator as its delegate and the profile user's rights.
  void initializeEnumerator();
  // The walker of the run under way (nullptr before the run).
  VelmorFileSystemEnumerator* backupsetEnumerator() const { return backupsetEnumerator_.get(); }

  // Walk notices.
  void didEndEnumeration() override;
  void didFoundFile(const std::string& path) override;
  void didFoundFileWithSize(const std::string& path, std::optional<std::uint64_t> size) override;
  bool shouldExcludeFromEnumerationForFolder(const std::string& path) override;
  bool shouldExcludeFromEnumerationForItem(const std::string& path, bool isSymbolicLink) override;
  void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) override;
  void didConsiderBackupsetContentFileForBackup(const std::string& path) override;
  void didCalculateSizeofFolder(const std::string&, std::uint64_t) override {}

  // The split for the operation type: online (0) balanced over four lists, local (1) dealt to four in
  // turn, any other over two. Each path is counted into the considered totals as it is taken. The chunk's
  // paths are moved into the lists.
  void splitFileListWithFilesArray(std::vector<SizedPath> chunk, bool isLessThan3MBWifrAridid);
  void splitFileListFor4EnginesWithFilesArray(std::vector<SizedPath> chunk);
  void splitFileListFor4LocalEnginesWithFilesArray(std::vector<SizedPath> chunk,
                                                   bool isLessThan3MBWifrAridid);
  void splitFileListFor2EnginesWithFilesArray(std::vector<SizedPath> chunk, bool isLessThan3MBWifrAridid);
  // Stores the walk's refused folders for the manager to report after the run.
  void updateMissingPermissionFoldersInPlist();

  // The small-file route of Wi-Fi storage devices; off unless switched on.
  bool shouldConsiderForWebdavTransfer() const { return shouldConsiderForWebdavTransfer_; }
  void setShouldConsiderForWebdavTransfer(bool on) { shouldConsiderForWebdavTransfer_ = on; }
  bool shouldStartBackupForLessThan3MB() const { return shouldStartBackupForLessThan3MB_; }
  std::uint64_t processFilesCreatedLessThan3mbCount() const {
    return processFilesCreatedLessThan3mbCount_.load();
  }
  // Lists per chunk: 4 for backups, 2 otherwise (set when the run starts).
  std::int32_t numberOfFiles() const { return numberOfFiles_; }
  // Files collected since the last chunk was taken.
  std::vector<std::string> enumeratedFilePaths() const;

 private:
  struct Lists;

  std::shared_ptr<VelmorOperationDataModel> model() const;
  void trace(std::string_view text, bool flush = true);
  // Reads a reported file's size with the profile user's rights; nullopt when it cannot be read.
  std::optional<std::uint64_t> sizeAsProfileUser(const std::string& path) const;
  // Counts the path into the totals; false when the run is stopped and nothing more may be taken.
  bool take(const SizedPath& entry);
  // Writes one list under the next index of its kind and empties it; false when no further list may be
  // written (stopped or failed).
  bool writeList(std::vector<std::string>& list, bool smallFiles);
  void takeChunkIfFull(bool smallFiles, std::size_t threshold);
  // Stops the walk too when the stop came before the walker could see it.
  bool stoppedDuringWalk();
  bool excluded(const std::string& path, std::optional<bool> isSymbolicLink);

  const std::shared_ptr<platform::Clock> clock_;
  // Guards the walker's creation against a stop from another thread.
  mutable std::mutex walkerMutex_;
  std::unique_ptr<VelmorFileSystemEnumerator> backupsetEnumerator_;

  mutable std::mutex mLockforEnumeratedFile;
  std::vector<SizedPath> enumeratedFilePaths_;
  std::vector<SizedPath> enumeratedFilePathsLessThan_3MB_ForWifiDevice_;
  std::atomic<std::uint64_t> processFilesCreatedLessThan3mbCount_{0};
  bool shouldStartBackupForLessThan3MB_ = false;
  bool shouldConsiderForWebdavTransfer_ = false;
  std::int32_t numberOfFiles_ = 4;
  bool isExcludeUpdated_ = false;

  // Facts of the run, read once when it starts.
  int operationType_ = -1;
  int detailedType_ = -1;
  int startType_ = -1;
  bool fatDestination_ = false;
};

}  // namespace velmor::daemon
