// The operations that exist for production accounts (type 0) alone, whose folder rows carry the machine
// folder name so that several machines sharing the account keep their rows apart: folder rows per machine,
// the record inserts into the main and the cleanup database, and the paged read of enumerated files.
// Safe to call from any thread except the main database's queue (for the page) and the write queues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/FileDatabaseFileRecords.h"
#include "common/db/FileDatabaseStore.h"
#include "common/db/FileRecordEntries.h"

namespace velmor {

class FileDatabaseProduction {
 public:
  static constexpr int kPageSize = 4000;

  // The store and the file-record helper outlive this object (all belong to one controller).
  FileDatabaseProduction(FileDatabaseStore& store, FileDatabaseFileRecords& records)
      : store_(store), records_(records) {}

  // Adds the folder row of this machine and of each missing ancestor, up to the first that exists.
  static void insertFolderNameInProductionDBWithName(const std::optional<std::string>& folder,
                                                     std::string_view mpcName, Database& db);
  // Inside the caller's transaction on the main database. False when the stop flag ended the loop.
  bool insertRecordsToProductionMainDataBaseWithFilePathDetails(const std::vector<EnumeratedFileRecord>& records,
                                                                std::string_view profile, Database& db,
                                                                std::string_view backupType,
                                                                std::string_view mpcName);
  // Queued on the cleanup write queue with the machine folder name of now; returns at once.
  bool insertRecordsToProductionCleanupTableWithFilePathDetails(std::vector<std::string> paths,
                                                                std::string_view profile,
                                                                std::string_view backupType);
  // Up to 4,000 included files after the row key offset, in key order; an empty page past the last row.
  EnumeratedFilePage fetchEnumeratedFilesFromDBwithOffSet(std::uint64_t offset, std::string_view profile,
                                                          std::string_view backupType);

 private:
  FileDatabaseStore& store_;
  FileDatabaseFileRecords& records_;
};

}  // namespace velmor
