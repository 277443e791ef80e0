// Continuous-protection changes of a backup set: recorded in cdp_temp while a backup or enumeration runs,
// coalesced per path, read back per kind and merged into the main database, or merged at once otherwise.
// A file renamed or moved becomes a deletion at the old path and a creation at the new one, so a file
// created and renamed during a backup is a creation at the new path; a merge removes only the rows it
// read, so changes recorded meanwhile stay. Safe to call from any thread except the write queues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/db/FileDatabaseFileRecords.h"
#include "common/db/FileDatabaseStore.h"
#include "common/db/FileRecordEntries.h"

namespace velmor {

class FileDatabaseCdpChanges {
 public:
  // The store and the file-record helper outlive this object (all belong to one controller).
  FileDatabaseCdpChanges(FileDatabaseStore& store, FileDatabaseFileRecords& records)
      : store_(store), records_(records) {}

  static std::optional<CDPUpdateType> updateTypeForName(std::string_view type);

  // One transaction on the changes database; false for an empty list, an unknown kind, a failed write or
  // when the stop flag ended the loop.
  bool updateCDPChangesDuringBackupWithDetails(const std::vector<CdpChange>& changes, std::string_view profile,
                                               std::string_view backupType);
  bool updateCDPChangesDuringBackupWithDetails(const CdpChange& change, std::string_view profile, Database& db,
                                               std::string_view backupType);
  // The recorded changes of one kind, in the order recorded; empty when none or not read.
  std::vector<CdpRecordedChange> fetchCdp_tempDataForUpdateType(std::int32_t type, std::string_view profile,
                                                                 std::string_view backupType);
  // Queued on the main write queue: merges the details as the kind says (kinds 0 to 4), then removes the
  // recorded rows that were read (as fetchCdp_tempDataForUpdateType gave them). Returns at once.
  void mergeCdpChangesIntoDbWithUpdateType(std::int32_t type, std::vector<CdpChange> details,
                                           std::vector<CdpRecordedChange> read, std::string_view profile,
                                           std::string_view backupType);
  // Queued write with wait: each entry merged as its kind says; kinds outside 0 to 4 are skipped.
  bool mergeCdpChangesIntoMainDbForFileDetails(const std::vector<CdpLiveEntry>& entries, std::string_view profile,
                                               std::string_view backupType);
  // Removes exactly the rows read (a row changed since is kept).
  bool removeCdpTempRecords(const std::vector<CdpRecordedChange>& read);
  // Makes cdp_temp when missing and drops rows of unknown kinds; rows still waiting for a merge stay.
  bool removeCdpAllTempRecordsForProfileName(std::string_view profile, std::string_view backupType);

  // The merges, inside the caller's transaction on the main database; false when a statement failed or
  // the stop flag ended the loop.
  bool mergeCdpCreationChangesforFileDetails(const std::vector<CdpChange>& details, std::string_view profile,
                                             Database& db, std::string_view backupType);
  bool mergeCdpRenamingChangesforFileDetails(const std::vector<CdpChange>& details, std::string_view profile,
                                             Database& db, std::string_view backupType);
  bool mergeCdpParentRenamingChangesforFileDetails(const std::vector<CdpChange>& details,
                                                   std::string_view profile, Database& db,
                                                   std::string_view backupType);
  bool mergeCdpContentModifiedChangesforFileDetails(const std::vector<CdpChange>& details,
                                                    std::string_view profile, Database& db,
                                                    std::string_view backupType);
  bool mergeCdpDeleteChangesforFileDetails(const std::vector<CdpChange>& details, std::string_view profile,
                                           Database& db, std::string_view backupType);

 private:
  using FolderCache = std::unordered_map<std::string, std::string>;
  bool mergeOfType(int type, const std::vector<CdpChange>& details, Database& db);
  bool recordRow(Database& db, const std::string& key, CDPUpdateType type, const std::string& lmd,
                 const std::optional<std::int64_t>& size, const std::string& updatedName);
  std::optional<std::string> folderOfChange(const CdpChange& change, Database& db, FolderCache& cache, bool add);
  // A file moved from filePath to newPath: the old row goes and the new path is a creation.
  bool moveFile(const CdpChange& change, Database& db, FolderCache& cache);
  // Moves each changed file or folder to its new path; a stop ends the loop with false.
  bool mergeMoves(const std::vector<CdpChange>& details, Database& db, bool allBackupSets);
  bool moveFolder(const CdpChange& change, Database& db, FolderCache& cache, bool allBackupSets);
  bool moveSubfolders(const std::string& from, const std::string& to, Database& db);

  FileDatabaseStore& store_;
  FileDatabaseFileRecords& records_;
};

}  // namespace velmor
