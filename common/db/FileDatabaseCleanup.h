// The cleanup table dkfile_cleanup, the lasting record of backed-up files: adding them, the listing runs of
// archive cleanup with their three list files, the periodic selection, sync dates, removal after the server
// deleted files, a copy of older rows and a count. A file counts as deleted on this machine only when its
// volume is mounted and the file system says it is gone (LocalPathPresence). Safe to call from any thread;
// the waiting calls never from the cleanup database's queue or the cleanup write queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/FileDatabaseStore.h"
#include "common/db/RecordsWriteProblem.h"
#include "common/db/FileRecordEntries.h"
#include "common/db/LocalPathPresence.h"

namespace velmor {

class FileDatabaseCleanup {
 public:
  static constexpr const char* kAllFilesListKey = "ArchiveCleanupFileList";
  static constexpr const char* kDeletedFilesListKey = "ArchiveCleanupNewDBDeletedFileList";
  static constexpr const char* kThumbnailListKey = "ArchiveCleanupNewDbThumbnailList";
  static constexpr std::size_t kListBatch = 5000;
  // Rows added by one run of the insert statement.
  static constexpr std::size_t kRowsPerInsert = 100;

  // The store outlives this object (both belong to one controller).
  explicit FileDatabaseCleanup(FileDatabaseStore& store) : store_(store) {}

  // What the row of one backed-up file needs besides its folder's id, worked out without the database.
  struct CleanupRow {
    std::string_view folder;  // a view into the file's path, which must outlive the row
    std::string name;         // the stored form, quoted
    bool image = false;       // gets thumbnails on the server
  };
  // The rows of the paths, empty ones left out.
  static std::vector<CleanupRow> cleanupRows(const std::vector<std::string>& paths);

  // Records backed-up files (one transaction on the caller's thread). True when every insert ran; else
  // problem, when given, says why. A batch that the database cannot take at all (its disk full, a table
  // missing) ends at its first refusal.
  bool updateCleanupTableWithFilePaths(const std::vector<std::string>& paths, std::string_view profile,
                                       std::string_view backupType, RecordsWriteProblem* problem = nullptr);
  // The same with the rows worked out beforehand (on another thread, say).
  bool updateCleanupTableWithRows(const std::vector<CleanupRow>& rows, std::string_view profile,
                                  std::string_view backupType, RecordsWriteProblem* problem = nullptr);
  bool addEntriesToCleanupTableWithFilePaths(const std::vector<std::string>& paths, std::string_view profile,
                                             Database& db, std::string_view backupType);

  // Listing runs: write the all-files, deleted-files and thumbnail lists for the backup-set entries (a
  // folder ends with "/"). True when every write succeeded; false when the run could not run.
  bool fetchAndWriteFilesForCleanupForProfile(std::string_view profile, std::string_view backupType,
                                              const std::vector<std::string>& backupSet);
  bool fetchAndWriteFilesForProductionCleanupForProfile(std::string_view profile, std::string_view backupType,
                                                        const std::vector<std::string>& backupSet);
  // The server path of a listed file that is gone from this machine; nullopt while present or unknown.
  std::optional<std::string> getFileToDelete(std::string_view path, std::string_view mpcName,
                                             bool production) const;
  // The server thumbnail names of an image or video file.
  static std::vector<std::string> thumbnailNames(std::string_view serverPath);

  // Rows of the backup-set entries whose BKSET_LMD is set and differs from the time stamp.
  std::vector<PeriodicCleanupEntry> fetchFilesForPeriodicCleanupFromDBWithBackupset(
      const std::vector<std::string>& backupSet, std::string_view profile, std::string_view backupType,
      std::string_view backupTimeStamp);
  // Queued blocks on the cleanup write queue; return at once.
  void updateSyncDateInDkfilescleanupForFiles(std::vector<SyncDateEntry> entries, std::string_view profile,
                                              std::string_view backupType);
  void updateSyncDateInProductionDkfilescleanupForFiles(std::vector<SyncDateEntry> entries,
                                                        std::string_view profile, std::string_view backupType);
  void removeDeletedFilesFromDkfile_cleanup(std::vector<std::string> paths, std::string_view profile,
                                            std::string_view backupType);
  void removeDeletedFilesFromProductionDkfile_cleanup(std::vector<std::string> paths, std::string_view profile,
                                                      std::string_view backupType, std::string_view mpcName);
  void updateCleanupTableForProfile(std::string_view profile, std::string_view backupType);
  std::uint64_t fetchTotalFileCountFromDkfiles_cleanupforProfile(std::string_view profile,
                                                                 std::string_view backupType);

  // The path of a list file for the profile; nullopt when the resource lacks the key or the profile has no
  // home folder.
  std::optional<std::string> listFilePath(const char* key) const;

 private:
  // failedCode gets the result code of a failure that ends the batch.
  bool addCleanupRows(const std::vector<CleanupRow>& rows, Database& db, int* failedCode = nullptr);
  bool listingRun(const std::optional<std::string>& mpcName, const std::vector<std::string>& backupSet);
  // Whether the entry's volume can be read now (an absent or read-only drive lists nothing).
  bool entryIsReachable(std::string_view entry) const;
  void updateSyncDates(const std::vector<SyncDateEntry>& entries, const std::optional<std::string>& mpcName);
  void removeDeleted(const std::vector<std::string>& paths, const std::optional<std::string>& mpcName);

  FileDatabaseStore& store_;
  LocalPathPresence presence_;
};

}  // namespace velmor
