/*
 * Writes and reads file rows under folder rows that are kept per machine. Main database inserts
 * run at once on the caller's database, while cleanup inserts are queued and find or add the
 * parent folder before each file row. The paged read joins file and folder rows back into full
 * paths, and the caller passes the last row key of one page as the offset of the next.
 */
#include "common/db/FileDatabaseProduction.h"

#include <thread>

#include "common/db/FileDatabaseNames.h"
#include "common/db/FolderRows.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Format.h"

namespace velmor {

namespace {
using Side = FileDatabaseStore::Side;
constexpr int kProductionAccount = 0;
constexpr std::size_t kProductionRowsPerYield = 1000;
}  // namespace

void FileDatabaseProduction::insertFolderNameInProductionDBWithName(const std::optional<std::string>& folder,
                                                                    std::string_view mpcName, Database& db) {
  if (!folder) return;
  FolderRows::insertChain(*folder, db, std::string(mpcName));
}

bool FileDatabaseProduction::insertRecordsToProductionMainDataBaseWithFilePathDetails(
    const std::vector<EnumeratedFileRecord>& records, std::string_view, Database& db, std::string_view,
    std::string_view mpcName) {
  return records_.insertRecords(records, db, std::string(mpcName));
}

bool FileDatabaseProduction::insertRecordsToProductionCleanupTableWithFilePathDetails(std::vector<std::string> paths,
                                                                                      std::string_view,
                                                                                      std::string_view) {
  // The machine name is read now, at queueing, but the label and the account type are read when
  // the block runs. The block uses this object through its pointer, so the object must live until
  // the queue has run it.
  store_.postBlock(Side::cleanup, [this, paths = std::move(paths), mpcName = store_.mpcName()] {
    if (paths.empty()) return;
    const std::string label = store_.backupSetLabel();
    store_.inTransaction(Side::cleanup, [&](Database& db) {
      for (const auto& path : paths) {
        if (path.empty()) continue;
        const auto dirid = FolderRows::idAddingMissing(FileDatabaseNames::parentPath(path), db, mpcName, [&](int code) {
          store_.trace(platform::format("insertRecords   %d path-%@", code, store_.dbPath()), true);
        });
        // Without a folder id the file row cannot be stored (DIRID is not null), so this path is
        // skipped and the loop goes on.
        if (!dirid) continue;
        // Fills BKSET_LMD and SYNC_DATE: empty for account type 0, "NA" for the others.
        const std::string marker = store_.accountType() == kProductionAccount ? "" : "NA";
        // A file recorded before keeps its row.
        if (!db.executeUpdate(
                "INSERT OR IGNORE INTO dkfile_cleanup (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
                "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE,THUMB,SEEK_ID,FULLPATHSEEK_ID,EXCLUDED) "
                "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                {*dirid, FileDatabaseNames::fileName(path), "", "", "", marker, marker, 1, label, "",
                 DKUtility::isSupportedImage(path) ? "1" : "0", "", "", "0"})) {
          // A duplicate is ignored by the statement and does not count as a failure, so only other
          // errors are traced here.
          store_.trace(platform::format("insertRecords Error code - %d ", db.lastErrorCode()), true);
          store_.trace(platform::format("Record values: %@ ", path), true);
        }
      }
      return true;
    });
  });
  // Says that the work was queued, not that the rows were stored.
  return true;
}

EnumeratedFilePage FileDatabaseProduction::fetchEnumeratedFilesFromDBwithOffSet(std::uint64_t offset,
                                                                                std::string_view,
                                                                                std::string_view) {
  EnumeratedFilePage page;
  store_.inDatabase(Side::main, [&](Database& db) {
    // The offset is a row key, not a count of rows. With keys 1 to 9000 all matching, offsets 0,
    // 4000 and 8000 give 4000, 4000 and 1000 files, and offset 9000 gives none. Rows deleted
    // between two calls therefore shift nothing.
    auto rs = db.executeQuery(
        "SELECT dkfile.NAME, dkfolder.NAME, dkfile.FILE_SIZE, dkfile.rowid FROM dkfile INNER JOIN dkfolder ON "
        "dkfile.DIRID = dkfolder.DIRID WHERE dkfile.BKSET_NAME = ? AND dkfile.EXCLUDED = 0 AND dkfile.rowid > ? "
        "ORDER BY dkfile.rowid LIMIT ?",
        {store_.backupSetLabel(), static_cast<std::int64_t>(offset), kPageSize});
    std::uint64_t total = 0;
    std::uint64_t highest = offset;
    std::size_t read = 0;
    while (rs && rs->next()) {
      const std::int64_t size = rs->longLongIntForColumnIndex(2);
      // The stored folder name keeps its trailing slash once the quotes are off, so the two parts
      // join without a separator.
      page.allFiles.emplace_back(
          FileDatabaseNames::trimFirstLastCharacters(rs->stringForColumnIndex(1)) +
              FileDatabaseNames::trimFirstLastCharacters(rs->stringForColumnIndex(0)),
          size);
      total += static_cast<std::uint64_t>(size);
      highest = std::max(highest, static_cast<std::uint64_t>(rs->longLongIntForColumnIndex(3)));
      if (++read % kProductionRowsPerYield == 0) std::this_thread::yield();
    }
    // 101, 100 and 0 are SQLite's done, row and ok codes. Any other code means that reading
    // stopped early; the rows read before it are still returned.
    if (rs && rs->lastStepCode() != 101 && rs->lastStepCode() != 100 && rs->lastStepCode() != 0) {
      store_.trace(platform::format("fetchEnumeratedFiles  error %@ ", db.lastErrorMessage()), true);
    }
    // Both fields keep their defaults when there is nothing to report: the key for an empty page,
    // the total also for a page of zero-length files.
    if (!page.allFiles.empty()) page.rowId = highest;
    if (total != 0) page.totalFileSize = total;
  });
  return page;
}

}  // namespace velmor
