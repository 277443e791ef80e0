// Counts and sizes of the main file database, the diagnostic reads of pending files, the page of files
// ready for upload, the backup-status updates and the helper that adds a folder row with its ancestors.
// Safe to call from any thread except the main write queue itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/FileDatabaseRecords.h"
#include "common/db/FileDatabaseStore.h"

namespace velmor {

class FileDatabaseCounts {
 public:
  // The store outlives this object (both belong to one controller).
  explicit FileDatabaseCounts(FileDatabaseStore& store) : store_(store) {}

  // Counts of included rows of the backup set; 0 when the database gives no answer.
  int getTotalFileCountForProfile(std::string_view profile, std::string_view backupType);
  int getEmptyChecksumTotalFileCountForProfile(std::string_view profile, std::string_view backupType);
  int getChecksumTotalFileCountForProfile(std::string_view profile, std::string_view backupType);
  // Files still to hand out in the upload pass. Files without a checksum never reach the checksum table,
  // so they are left out: otherwise the pass would wait for them for ever.
  int getTotalFileCountNotConsideredForProfile(std::string_view profile, std::string_view backupType);
  int getSyncCountForProfile(std::string_view profile, std::string_view backupType);

  // nullopt while the main database is closed or stopped.
  std::optional<FileCountAndSize> getFileCountAndFileSizeForProfile(std::string_view profile,
                                                                    std::string_view backupType);
  std::optional<FileCountAndSize> getSyncCountAndFileSizeForProfile(std::string_view profile,
                                                                    std::string_view backupType);
  std::optional<FileCountAndSize> getNonSyncCountAndFileSizeForProfile(std::string_view profile,
                                                                       std::string_view backupType);
  // The three above from one reading of the table.
  struct ProfileTotals {
    FileCountAndSize all;
    FileCountAndSize synced;     // backup status 0
    FileCountAndSize notSynced;  // backup status 1
  };
  std::optional<ProfileTotals> getCountsAndSizesForProfile(std::string_view profile, std::string_view backupType);

  std::string getDetailsOfFiles(std::string_view profile, std::string_view backupType);
  std::vector<std::string> fetchFilesfailedToBackupForProfile(std::string_view profile);
  std::vector<std::string> fetchFilesfailedForConsideredFileForProfile(std::string_view profile);

  // Up to 4,000 considered files with a checksum after the row key offset (isNonSync: only those still
  // to back up). Pass the page's rowId back as the next offset.
  FileDBPage fetchConsideredFilesFromDBwithOffSet(std::uint64_t offset, std::string_view profile,
                                                  std::string_view backupType, bool isNonSync);
  // Files still to hand out of a deduplicating account after the row key offset; the next offset is the
  // last record's rowId.
  std::vector<DedupFileRecord> fetchFilesForDedupUserFromDBwithOffSet(std::int64_t offset,
                                                                      std::string_view profile,
                                                                      std::string_view backupType);

  // Marks to back up the files directly in the given folders (paths in their stored form, ending in "/").
  bool updateBackupStatusInDkfileForFolderPaths(const std::vector<std::string>& folderPaths,
                                                std::string_view profile, std::string_view backupType);
  // Marks to back up the files of the given folder rows.
  bool setBackupStatusForFilePaths(const std::vector<std::int64_t>& folderIds, std::string_view profile,
                                   std::string_view backupType);
  // Marks every file of the backup set to back up; true also when the database is being stopped.
  bool resetBackupStatusForAllFilesInDkfileForProfile(std::string_view profile, std::string_view backupType);

  // Adds the folder row of folder and of each missing ancestor ("/" excluded), stopping at the first that
  // exists. Requires: runs inside the caller's transaction on db.
  static void insertFolderNameInDBWithName(const std::optional<std::string>& folder, Database& db);

 private:
  int count(std::string_view profile, const char* condition);
  std::optional<FileCountAndSize> countAndSize(std::string_view profile, const char* condition);

  FileDatabaseStore& store_;
};

}  // namespace velmor
