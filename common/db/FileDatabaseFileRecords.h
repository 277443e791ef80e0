// The file rows of the main file database: recording enumerated files (with the folder rows they need),
// removal by path, the backed-up state of missing files, the status update after a backup, the upload
// page and the pages and updates of the exclusion re-evaluation. A record is marked to back up again on
// any change of its modification date or size. Safe to call from any thread except the main write queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/db/FileDatabaseRecords.h"
#include "common/db/FileDatabaseStore.h"
#include "common/db/FileRecordEntries.h"

namespace velmor {

class FileDatabaseCleanup;

class FileDatabaseFileRecords {
 public:
  // The store and the cleanup helper outlive this object (all belong to one controller).
  FileDatabaseFileRecords(FileDatabaseStore& store, FileDatabaseCleanup& cleanup)
      : store_(store), cleanup_(cleanup) {}

  // Queued write with wait on the main write queue, so it runs after a file-table replacement queued
  // before it. Production accounts get the machine-keyed folder rows. False when stopped or not run.
  // foundRowIds, when given, gets the row key of every record's row (kept, changed or new).
  bool addFilestoDBWithFilePathDetails(const std::vector<EnumeratedFileRecord>& records,
                                       std::string_view profile, std::string_view backupType,
                                       std::vector<std::int64_t>* foundRowIds = nullptr);
  // Inside the caller's transaction. False when the stop flag ended the loop.
  bool insertRecordsToMainDataBaseWithFilePathDetails(const std::vector<EnumeratedFileRecord>& records,
                                                      std::string_view profile, Database& db,
                                                      std::string_view backupType);
  // The shared body: mpcName set for the production rows of one machine.
  bool insertRecords(const std::vector<EnumeratedFileRecord>& records, Database& db,
                     const std::optional<std::string>& mpcName,
                     std::vector<std::int64_t>* foundRowIds = nullptr);

  // After a complete walk: removes, in one statement, every file row of the backup set whose key is not
  // among foundRowIds, except the rows in or below keptFolders (absolute paths: volumes that are away,
  // folders the walk was refused). Queued write with wait; false when stopped or a statement failed.
  bool removeFileRowsNotFound(const std::vector<std::int64_t>& foundRowIds,
                              const std::vector<std::string>& keptFolders);

  // Removal by paths; a path with a folder row (or a folder on disk) loses the file rows of its subtree.
  // True when at least one statement succeeded.
  bool deleteRecordswithFilePaths(const std::vector<std::string>& paths, std::string_view profile,
                                  std::string_view backupType);
  bool deleteFilesFromFileTableWithFilePaths(const std::vector<std::string>& paths, std::string_view profile,
                                             Database& db, std::string_view backupType);
  bool deleteMissingFilePathsBeforeBackup(const std::vector<std::string>& paths, std::string_view profile,
                                          std::string_view backupType);
  std::vector<MissingFileStatus> getSyncStatusForMissingFilePaths(const std::vector<std::string>& paths,
                                                                  std::string_view profile,
                                                                  std::string_view backupType);

  // toBackUp false: the files were backed up (status 0, and recorded in the cleanup table); true: they are
  // to be backed up again (status 1). True when every update ran. notRecorded, when given, gets why the
  // backed-up files' cleanup records could not be written; it is left as it was when they were.
  bool updateStatusinDBForFilePaths(const std::vector<std::string>& paths, std::string_view profile,
                                    std::string_view backupType, bool toBackUp,
                                    std::optional<RecordsWriteProblem>* notRecorded = nullptr);
  bool updateStausOfFilePaths(const std::vector<std::string>& paths, std::string_view profile, Database& db,
                              std::string_view backupType, int status);

  // Up to 4,000 included files with a checksum still to back up after the row key offset.
  FileDBPage fetchFilesFromDBwithOffSet(std::uint64_t offset, std::string_view profile,
                                        std::string_view backupType);
  // Exclusion pages of 5,000 rows after the row key offset (the previous page's lastRowId).
  ExclusionPage fetchFilesFromDBwithOffSetForExclude(std::int64_t offset, std::string_view profile,
                                                     std::string_view backupType);
  ExclusionPage fetchFilesFromDBForCDPExclude(std::int64_t offset, std::string_view profile,
                                              std::string_view backupType, std::string_view folder);
  // Queued block; returns at once.
  void updateExcludeStateinDBForFilePaths(std::vector<std::pair<std::string, int>> entries,
                                          std::string_view profile, std::string_view backupType);
  // False on a failed update, at once on busy, locked or cannot-open, and when stopped.
  bool updateExcludeOfFilePaths(const std::vector<std::pair<std::string, int>>& entries,
                                std::string_view profile, Database& db, std::string_view backupType);

  std::uint64_t getExcludedFileCountForProfile(std::string_view profile, std::string_view backupType);
  std::optional<FileCountAndSize> getFileCountAfterUpdate(std::string_view profile, std::string_view backupType);

  // Queued block renaming one file row in its folder; returns at once.
  void renameFilePathInDBWithPath(const std::string& from, const std::string& to, std::string_view profile,
                                  std::string_view backupType);
  bool renameFilePathFrom(const std::string& from, const std::string& to, std::string_view profile,
                          Database& db, std::string_view backupType);
  bool deleteAllRecordsFromDBWithProfileName(std::string_view profile, Database& db,
                                             std::string_view backupType);

  // The DIRID of a folder, added with its missing ancestors (busy, locked and cannot-open written to the
  // trace); nullopt when it cannot be made. mpcName set: the rows of one machine.
  std::optional<std::string> folderIdAddingMissing(std::string_view folder, Database& db,
                                                   const std::optional<std::string>& mpcName);

 private:
  // Every file row of the backup set is among foundRowIds (false when stopped or unreadable).
  bool everyRowFound(const std::vector<std::int64_t>& foundRowIds, Database& db);
  ExclusionPage exclusionPage(Database& db, std::int64_t offset, std::string_view profile,
                              const std::optional<std::string>& folder);

  FileDatabaseStore& store_;
  FileDatabaseCleanup& cleanup_;
};

}  // namespace velmor
