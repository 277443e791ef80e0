/*
 * Writes, removes and pages the file rows of the main database, where a file is keyed by folder
 * id, name and backup set label. Most calls enter through the store, which supplies the write
 * queue, the stop flag and the transaction, and then run a helper that takes the open Database.
 * Enumerated records are merged folder by folder against the rows already stored, so unchanged
 * files cost no write. A new or changed file gets backup status 1 and an empty checksum, which
 * keeps it off the upload page until a checksum is stored.
 */
#include "common/db/FileDatabaseFileRecords.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "common/db/FileDatabaseCleanup.h"
#include "common/db/FileDatabaseLifecycle.h"
#include "common/db/FileDatabaseNames.h"
#include "common/db/FileRecordBatch.h"
#include "common/db/FolderRows.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Format.h"

namespace velmor {

namespace {

using Side = FileDatabaseStore::Side;
// Same values as SQLITE_ROW and SQLITE_DONE, the two results of a step that are not errors.
constexpr int kRow = 100;
constexpr int kDone = 101;
constexpr std::size_t kRecordsPerYield = 500;
// The upload limit applies to the "Online" backup type; the exclusion limit serves the exclusion
// pages and also the file page of the other backup types.
constexpr int kUploadPageSize = 4000;
constexpr int kExclusionPageSize = 5000;

// The order of the columns is the order of the bind indexes 1 to 14 in FileRowInsert::insert, so a
// column added here must be added there at the same place. CONSIDERED is not listed and takes the
// table's default.
const char* const kInsertFile =
    "INSERT INTO dkFile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, "
    "BKSET_NAME, HASH_VALUE,THUMB,SEEK_ID,FULLPATHSEEK_ID,EXCLUDED) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// The column order is relied on by findRow, which reads them as 0, 1 and 2.
const char* const kFindFile =
    "SELECT FILEID, FILE_LMD, FILE_SIZE FROM dkfile WHERE DIRID = ? AND NAME = ? AND BKSET_NAME = ?";
// A changed file is uploaded again: its old checksum no longer describes it.
const char* const kMarkChanged =
    "UPDATE dkfile SET BACKUP_STATUS = 1, FILE_LMD = ?, FILE_SIZE = ?, HASH_VALUE = ?, CONSIDERED = 0 "
    "WHERE FILEID = ?";
// One folder's rows between two names, in index order (DIRID, NAME, BKSET_NAME).
const char* const kFolderRange =
    "SELECT NAME, FILEID, FILE_LMD, FILE_SIZE FROM dkfile WHERE DIRID = ? AND NAME >= ? AND NAME <= ? "
    "AND BKSET_NAME = ? ORDER BY NAME";
// A range read that passes this many rows more than the folder's files in the batch (names of the folder
// enumerated in another batch) stops; the files it did not reach are looked up one by one.
constexpr std::size_t kRangeSlack = 64;

// The insert of new file rows, prepared once per batch. Texts are bound without a copy: each lives in the
// batch until the next row is bound (SQLite reads them only while stepping).
class FileRowInsert {
 public:
  explicit FileRowInsert(Database& db) : db_(db.handle()), statement_(Statement::prepare(db.handle(), kInsertFile)) {}
  bool valid() const { return statement_.valid(); }
  // The step's result code (SQLITE_DONE when the row went in).
  int insert(const std::string& dirid, std::string_view name, const std::string& lmd, std::int64_t size,
             std::string_view marker, const std::string& label, bool image, bool excluded) {
    // BACKUP_STATUS is bound as 1, so a new row starts as still to back up, and HASH_VALUE as
    // empty text rather than NULL, which the upload page's comparison with empty text depends on.
    sqlite3_stmt* const s = statement_.get();
    text(s, 1, dirid);
    text(s, 2, name);
    text(s, 3, lmd);
    sqlite3_bind_int64(s, 4, size);
    text(s, 5, "");
    text(s, 6, marker);
    text(s, 7, marker);
    sqlite3_bind_int64(s, 8, 1);
    text(s, 9, label);
    text(s, 10, "");
    text(s, 11, image ? "1" : "0");
    text(s, 12, "");
    text(s, 13, "");
    sqlite3_bind_int64(s, 14, excluded ? 1 : 0);
    const int rc = sqlite3_step(s);
    // The result is kept before the reset, and the reset must follow each step: SQLite refuses to
    // bind to a statement that has been stepped and not reset. The old bindings stay in place but
    // are overwritten by the next call.
    sqlite3_reset(s);
    return rc;
  }
  // Meaningful only right after an insert that returned SQLITE_DONE; any other insert on the same
  // connection replaces the value.
  std::int64_t lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

 private:
  static void text(sqlite3_stmt* s, int index, std::string_view value) {
    // A view with a null data pointer would be bound as NULL and not as empty text; the ""
    // literals passed above have a real address and so stay text.
    sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  sqlite3* const db_;
  Statement statement_;
};

// What the table holds for one file row.
struct StoredRow {
  std::int64_t fileId = 0;
  std::string lmd;
  std::int64_t size = 0;
};

// Reads the folder's rows between its lowest and highest name in the batch, in name order, meeting the
// batch's names (in the same order) in turn.
void readFolderRange(Statement& range, const std::string& label, FileRecordBatch& batch,
                     FileRecordBatch::Folder& folder) {
  // Requires folder.dirid to be set. The names come sorted by their stored form, so the first and
  // the last are the bounds of the range.
  const auto names = batch.names(folder);
  // On this way out namesRead stays as it was, so nothing is claimed about the folder and its
  // files can still be looked up singly.
  if (names.empty() || !range.bind({*folder.dirid, names.front().stored, names.back().stored, label})) {
    range.reset();
    return;
  }
  // With 10 names the read may take 2 * 10 + 64 = 84 rows. This keeps a batch holding a few files
  // of a huge folder from reading the whole folder.
  const std::size_t budget = 2 * names.size() + kRangeSlack;
  std::size_t seen = 0;
  std::size_t next = 0;
  int rc = kRow;
  // A merge of two sorted lists: with batch names a, c, e and rows a, b, c, row b moves next on to
  // c, and row c then matches. It works only while SQLite's ORDER BY and the string comparison
  // here agree on the order.
  while ((rc = range.step()) == kRow) {
    // Read in place: a NULL date is empty and a NULL number 0, as Statement reads them.
    sqlite3_stmt* stmt = range.get();
    // The text is fetched before its length so that the byte count belongs to the converted text.
    // The pointer is good only until the next step or reset.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const std::string_view name(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    while (next < names.size() && names[next].stored < name) ++next;
    // A match does not advance next; a later row with a greater name does. The hasRow test lets
    // the first row win if a name comes up twice.
    if (next < names.size() && names[next].stored == name && !names[next].hasRow) {
      const auto* lmd = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      batch.setRow(names[next], sqlite3_column_int64(stmt, 1),
                   std::string_view(lmd ? lmd : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2))),
                   sqlite3_column_int64(stmt, 3));
    }
    if (++seen >= budget) {
      // Every name up to this row's is read over.
      while (next < names.size() && names[next].stored <= name) ++next;
      // Counts the leading names whose presence or absence is now settled. A name beyond it
      // without a row is unknown, not missing, and needs its own lookup before an insert.
      folder.namesRead = next;
      range.reset();
      return;
    }
  }
  // Only a read that ran to its end proves that the names without a row are missing. After an
  // error the rows already met are kept, but no absence is concluded.
  if (rc == kDone) folder.namesRead = names.size();
  range.reset();
}

// The row of one file, looked up by its key.
std::optional<StoredRow> findRow(Statement& find, const std::string& dirid, std::string_view name,
                                 const std::string& label) {
  // Empty for a missing row and equally for a failed bind or step; insertRecords then goes on to
  // try the insert, which reports the real error.
  std::optional<StoredRow> row;
  if (find.bind({dirid, name, label}) && find.step() == kRow) {
    row = StoredRow{find.columnInt64(0), find.columnText(1), find.columnInt64(2)};
  }
  // The columns were copied into the row before this reset, which also frees the statement for the
  // next file.
  find.reset();
  return row;
}

// The single quotes are part of the value, since the pattern is bound and not pasted into the SQL.
// "/docs" gives '/docs/%' with its quotes, which matches '/docs/x' but not '/docs2/x'. Queries
// using it need ESCAPE '\' because the folder goes through escapeLike.
std::string subtreePattern(std::string_view folder) {
  if (folder == "/") return "'/%'";
  return "'" + FileDatabaseNames::escapeLike(folder) + "/%'";
}

}  // namespace

// FolderRows does the work and may add rows, so callers that write should already be inside their
// transaction. The callback only traces the codes it reports, with the database path.
std::optional<std::string> FileDatabaseFileRecords::folderIdAddingMissing(std::string_view folder, Database& db,
                                                                          const std::optional<std::string>& mpcName) {
  return FolderRows::idAddingMissing(folder, db, mpcName, [this](int code) {
    store_.trace(platform::format("insertRecords   %d path-%@", code, store_.dbPath()), true);
  });
}

// Merges one batch in a single transaction on the main write queue and waits for it. True means
// that the batch ran to its end, not that each record was stored, because insertRecords traces a
// failed row and goes on.
bool FileDatabaseFileRecords::addFilestoDBWithFilePathDetails(const std::vector<EnumeratedFileRecord>& records,
                                                              std::string_view, std::string_view,
                                                              std::vector<std::int64_t>* foundRowIds) {
  return store_.writeAndWait(Side::main, true, [&] {
    std::optional<std::string> mpcName;
    if (store_.accountType() == FileDatabaseStore::kProductionAccount) mpcName = store_.mpcName();
    std::vector<std::int64_t> found;
    const bool result = store_.inTransaction(Side::main, [&](Database& db) {
      db.beginBulkWork();
      // Each run of the block starts from an empty list, so ids left from an earlier run could not
      // be reported twice.
      found.clear();
      return insertRecords(records, db, mpcName, foundRowIds ? &found : nullptr);
    });
    // Only a committed batch reports its rows.
    if (result && foundRowIds) foundRowIds->insert(foundRowIds->end(), found.begin(), found.end());
    // Runs after the transaction has returned and whatever its result, so that a stopped or failed
    // batch does not leave the connection in bulk mode.
    store_.inDatabase(Side::main, [](Database& db) { db.endBulkWork(); });
    return result;
  });
}

// Opens no transaction and does not wait on the queue: the caller provides both on db. New folder
// rows are requested without an mpc name, for a production account too.
bool FileDatabaseFileRecords::insertRecordsToMainDataBaseWithFilePathDetails(
    const std::vector<EnumeratedFileRecord>& records, std::string_view, Database& db, std::string_view) {
  return insertRecords(records, db, std::nullopt);
}

// For each record the folder id is settled first, then the stored row, and then the record is left
// alone, updated or inserted. Returns false only when a statement cannot be prepared or the
// database is being stopped; foundRowIds may then be partly filled, which is why
// addFilestoDBWithFilePathDetails collects into its own list.
bool FileDatabaseFileRecords::insertRecords(const std::vector<EnumeratedFileRecord>& records, Database& db,
                                            const std::optional<std::string>& mpcName,
                                            std::vector<std::int64_t>* foundRowIds) {
  if (records.empty()) return true;
  const std::string label = store_.backupSetLabel();
  // Prepared once per batch: each folder's rows are read in one range, files missing there are inserted
  // and only changed rows are written.
  Statement find = Statement::prepare(db.handle(), kFindFile);
  if (!find.valid()) return false;
  Statement range = Statement::prepare(db.handle(), kFolderRange);
  if (!range.valid()) return false;
  FileRowInsert insert(db);
  if (!insert.valid()) return false;

  FileRecordBatch batch(records);
  std::size_t written = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (store_.shouldStopDBOperation()) return false;
    const auto& record = records[i];
    FileRecordBatch::Folder& folder = batch.folderOf(i);
    // Done at the first record of a folder; later ones reuse the id and the rows read. If the id
    // cannot be found the record is skipped, and the next record of that folder tries again
    // because dirid is still empty.
    if (!folder.dirid) {
      auto found = folderIdAddingMissing(folder.path, db, mpcName);
      if (!found) continue;
      folder.dirid = std::move(*found);
      readFolderRange(range, label, batch, folder);
    }
    const std::string& dirid = *folder.dirid;
    FileRecordBatch::Name& name = batch.nameOf(i);

    // Three cases: the row is known, the range read proved it missing, or nothing is known. Only
    // the last costs a query, and without it an existing file would go straight to an insert.
    if (!name.hasRow && !batch.readCovers(folder, name)) {
      if (auto row = findRow(find, dirid, name.stored, label)) batch.setRow(name, row->fileId, row->lmd, row->size);
    }
    if (name.hasRow) {
      // The id is reported for unchanged files as well, since removeFileRowsNotFound deletes what
      // is not reported. A file that occurs twice is reported twice, which does no harm there.
      if (foundRowIds) foundRowIds->push_back(name.fileId);
      // An empty date tells nothing; any other difference of date or size is a change.
      const std::string_view storedLmd = batch.lmd(name);
      // With a stored date "100" and size 5, a record with an empty date and size 5 is unchanged;
      // with an empty date and size 6 it is changed and keeps "100"; with date "200" and size 5 it
      // is changed and takes "200".
      const bool changed = (!record.lmd.empty() && record.lmd != storedLmd) || record.fileSize != name.size;
      if (changed) {
        // A string of its own, because storedLmd looks into the batch and setRow below replaces
        // that entry.
        const std::string lmd = record.lmd.empty() ? std::string(storedLmd) : record.lmd;
        if (db.executeUpdate(kMarkChanged, {lmd, record.fileSize, "", name.fileId})) {
          // Keeps the batch level with the table, so a second record of the same file with the
          // same values causes no further update.
          batch.setRow(name, name.fileId, lmd, record.fileSize);
        } else {
          store_.trace(platform::format("insertRecords Error code - %d ", db.lastErrorCode()), true);
        }
      }
    } else {
      // The account type may arrive after the controller was made: ask for every record.
      const std::string_view marker = store_.accountType() == FileDatabaseStore::kProductionAccount ? "" : "NA";
      // The marker fills both BKSET_LMD and SYNC_DATE. The bound texts must stay alive through
      // this call only, as the row is stepped inside it.
      const int rc = insert.insert(dirid, name.stored, record.lmd, record.fileSize, marker, label,
                                   DKUtility::isSupportedImage(record.filePath), record.isExcluded);
      // A constraint error may arrive as an extended code whose low byte is the primary one:
      // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. It means that
      // the row already exists, so it is looked up and not traced as a failure.
      if (rc == SQLITE_DONE) {
        // The new rowid serves as the FILEID, by which kMarkChanged finds the row later in this
        // batch.
        batch.setRow(name, insert.lastInsertRowId(), record.lmd, record.fileSize);
        if (foundRowIds) foundRowIds->push_back(insert.lastInsertRowId());
      } else if ((rc & 0xff) == Database::kConstraint) {
        // A row this batch did not know of: a later record of the same file compares against it.
        if (auto row = findRow(find, dirid, name.stored, label)) {
          if (foundRowIds) foundRowIds->push_back(row->fileId);
          batch.setRow(name, row->fileId, row->lmd, row->size);
        }
      } else {
        store_.trace(platform::format("insertRecords Error code - %d ", rc), true);
        store_.trace(platform::format("Record values: %@ ", record.filePath), true);
      }
    }
    // Lets other threads run after each 500 records handled; records skipped for want of a folder
    // are not counted. The transaction stays open across the yield.
    if (++written % kRecordsPerYield == 0) std::this_thread::yield();
  }
  return true;
}

// Deletes the rows of the current backup set whose ids are not in foundRowIds, sparing the kept
// folders and what lies below them. The ids must come from a complete walk: an empty list would
// remove all rows outside the kept folders.
bool FileDatabaseFileRecords::removeFileRowsNotFound(const std::vector<std::int64_t>& foundRowIds,
                                                     const std::vector<std::string>& keptFolders) {
  return store_.writeAndWait(Side::main, true, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      // A walk that found every row of the set removes nothing: one pass over the set's ids tells.
      if (everyRowFound(foundRowIds, db)) return true;
      if (!db.executeUpdate("CREATE TEMP TABLE IF NOT EXISTS walk_found (id INTEGER PRIMARY KEY)") ||
          !db.executeUpdate("DELETE FROM walk_found"))
        return false;
      // Prepared after the table is created, since SQLite resolves table names when preparing. OR
      // IGNORE accepts ids that were reported more than once.
      Statement add = Statement::prepare(db.handle(), "INSERT OR IGNORE INTO walk_found (id) VALUES (?)");
      if (!add.valid()) return false;
      // A temporary table takes any number of ids, where a list of bound values would run into
      // SQLite's limit on parameters.
      for (const std::int64_t id : foundRowIds) {
        if (store_.shouldStopDBOperation()) return false;
        if (!add.bind({id}) || add.step() != kDone) return false;
        add.reset();
      }
      // The values must be added in the order of the question marks: the label, then a name and a
      // pattern for each kept folder. Two kept folders make 1 + 2 * 2 = 5 values.
      std::string sql =
          "DELETE FROM dkfile WHERE BKSET_NAME = ? AND FILEID NOT IN (SELECT id FROM walk_found)";
      std::vector<SqlValue> values = {store_.backupSetLabel()};
      for (const auto& folder : keptFolders) {
        // Keeping the root, or a folder with no path, spares the whole set, so this counts as
        // success. The ids stay in walk_found, and the next call empties it before use.
        if (folder.empty() || FileDatabaseNames::isRoot(folder)) return true;  // nothing may go
        sql += " AND DIRID NOT IN (SELECT DIRID FROM dkfolder WHERE NAME = ? OR NAME LIKE ? ESCAPE '\\')";
        values.push_back(FileDatabaseNames::folderName(folder));
        values.push_back(subtreePattern(folder));
      }
      const bool removed = db.executeUpdate(sql, values);
      if (!removed)
        store_.trace(platform::format("removeFileRowsNotFound error %@ ", db.lastErrorMessage()), true);
      // Comes after the trace, because another statement would replace the error message. Its own
      // result is ignored, as the table is emptied again at the next start.
      db.executeUpdate("DELETE FROM walk_found");
      return removed;
    });
  });
}

// True when each id stored for the set occurs in foundRowIds; ids unknown to the table do not
// matter, and an empty set gives true. False also covers a failed query and a stop, which only
// sends the caller down the longer way.
bool FileDatabaseFileRecords::everyRowFound(const std::vector<std::int64_t>& foundRowIds, Database& db) {
  std::vector<std::int64_t> found(foundRowIds);
  // Sorted once for the binary search, on a copy because the caller's list is const.
  std::sort(found.begin(), found.end());
  Statement ids = Statement::prepare(db.handle(), "SELECT FILEID FROM dkfile WHERE BKSET_NAME = ?");
  if (!ids.valid() || !ids.bind({store_.backupSetLabel()})) return false;
  int rc = kRow;
  while ((rc = ids.step()) == kRow) {
    if (store_.shouldStopDBOperation() || !std::binary_search(found.begin(), found.end(), ids.columnInt64(0)))
      return false;
  }
  // A read broken off by an error must not pass for a complete one.
  return rc == kDone;
}

bool FileDatabaseFileRecords::deleteRecordswithFilePaths(const std::vector<std::string>& paths,
                                                         std::string_view profile, std::string_view backupType) {
  return store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      return deleteFilesFromFileTableWithFilePaths(paths, profile, db, backupType);
    });
  });
}

// True when at least one DELETE ran, even if it matched no row; false for an empty list, for the
// root alone, or when stopped, although earlier paths may already be deleted. Rows of dkfolder are
// left in place.
bool FileDatabaseFileRecords::deleteFilesFromFileTableWithFilePaths(const std::vector<std::string>& paths,
                                                                    std::string_view, Database& db,
                                                                    std::string_view) {
  const std::string label = store_.backupSetLabel();
  bool result = false;
  for (const auto& path : paths) {
    if (store_.shouldStopDBOperation()) return false;
    // Nothing is removed for the root: its subtree is the whole set, and no file is named "/".
    if (path.empty() || FileDatabaseNames::isRoot(path)) continue;
    // A deleted folder is no longer on disk: its folder row tells what it was.
    const bool folderRow = db.longForQuery("SELECT COUNT(*) FROM dkfolder WHERE NAME = ?",
                                           {FileDatabaseNames::folderName(path)})
                               .value_or(0) > 0;
    // The disk test covers a folder that has no row of its own while folders below it have one.
    if (folderRow || DKUtility::isDirectory(path)) {
      if (db.executeUpdate("DELETE FROM dkfile WHERE DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME LIKE ? "
                           "ESCAPE '\\') AND BKSET_NAME = ?",
                           {subtreePattern(path), label})) {
        result = true;
      } else {
        store_.trace(platform::format("deleteFilesFromFileTableWithFilePaths 0 error %@ ", db.lastErrorMessage()),
                     true);
      }
    }
    // Runs for folders too, because the same path may have been stored as a file earlier.
    if (db.executeUpdate("DELETE FROM dkfile WHERE NAME = ? AND DIRID IN (select DIRID from dkfolder where NAME = ?) "
                         "AND BKSET_NAME = ?",
                         {FileDatabaseNames::fileName(path), FileDatabaseNames::parentFolderName(path), label})) {
      result = true;
    } else {
      store_.trace(platform::format("deleteFilesFromFileTableWithFilePaths 1 error %@ ", db.lastErrorMessage()),
                   true);
    }
  }
  return result;
}

// Unlike deleteRecordswithFilePaths this opens the transaction directly, without going through
// writeAndWait.
bool FileDatabaseFileRecords::deleteMissingFilePathsBeforeBackup(const std::vector<std::string>& paths,
                                                                 std::string_view profile,
                                                                 std::string_view backupType) {
  return store_.inTransaction(Side::main, [&](Database& db) {
    return deleteFilesFromFileTableWithFilePaths(paths, profile, db, backupType);
  });
}

std::vector<MissingFileStatus> FileDatabaseFileRecords::getSyncStatusForMissingFilePaths(
    const std::vector<std::string>& paths, std::string_view, std::string_view) {
  std::vector<MissingFileStatus> out;
  const std::string label = store_.backupSetLabel();
  const bool ran = store_.inDatabase(Side::main, [&](Database& db) {
    for (const auto& path : paths) {
      // A path without a row adds nothing to the result, so the output can be shorter than the
      // input and must be matched by path, not by position.
      auto rs = db.executeQuery(
          "SELECT BACKUP_STATUS FROM dkfile WHERE NAME = ? AND DIRID IN (select DIRID from dkfolder where NAME = ?) "
          "AND BKSET_NAME = ?",
          {FileDatabaseNames::fileName(path), FileDatabaseNames::parentFolderName(path), label});
      while (rs && rs->next()) out.push_back({path, rs->intForColumnIndex(0)});
      // 0, 100 and 101 are SQLITE_OK, SQLITE_ROW and SQLITE_DONE; other codes are traced and the
      // loop goes on with the next path.
      if (db.lastErrorCode() != 0 && db.lastErrorCode() != 100 && db.lastErrorCode() != 101) {
        store_.trace(platform::format("deleteFilesFromFileTableWithFilePaths 1 error %@ ", db.lastErrorMessage()),
                     true);
      }
    }
  });
  if (!ran) out.clear();
  return out;
}

bool FileDatabaseFileRecords::updateStatusinDBForFilePaths(const std::vector<std::string>& paths,
                                                           std::string_view profile, std::string_view backupType,
                                                           bool toBackUp,
                                                           std::optional<RecordsWriteProblem>* notRecorded) {
  const bool updated = store_.writeAndWait(Side::main, true, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      return updateStausOfFilePaths(paths, profile, db, backupType, toBackUp ? 1 : 0);
    });
  });
  // Only files that have been backed up go into the cleanup table; for files marked to back up the
  // main table alone decides the result.
  if (toBackUp) return updated;
  // Backed-up files are recorded for the server-side cleanup even when the main table is being rebuilt.
  RecordsWriteProblem problem = RecordsWriteProblem::other;
  // Called even if the update above failed. notRecorded is written only when this part fails, so a
  // caller that gets false can tell the two failures apart.
  const bool recorded = cleanup_.updateCleanupTableWithFilePaths(paths, profile, backupType, &problem);
  if (!recorded && notRecorded) *notRecorded = problem;
  return updated && recorded;
}

// A path whose folder id cannot be found is skipped without making the result false, and an update
// that matches no row counts as success. Only a failed statement or a stop gives false.
bool FileDatabaseFileRecords::updateStausOfFilePaths(const std::vector<std::string>& paths, std::string_view,
                                                     Database& db, std::string_view, int status) {
  const std::string label = store_.backupSetLabel();
  const bool production = store_.accountType() == FileDatabaseStore::kProductionAccount;
  const std::string mpcName = production ? store_.mpcName() : std::string();
  // Folder ids already found, by parent path: 1,000 files of one folder need one lookup. Failed
  // lookups are not stored and are tried again for the next file.
  std::unordered_map<std::string, std::string> folders;
  bool result = true;
  for (const auto& path : paths) {
    if (store_.shouldStopDBOperation()) return false;
    if (path.empty()) continue;
    const std::string parent = FileDatabaseNames::parentPath(path);
    auto cached = folders.find(parent);
    if (cached == folders.end()) {
      std::optional<std::string> dirid;
      // A production account only looks the folder up, using the mpc name; for other accounts a
      // missing folder row is added.
      if (production) {
        dirid = FileDatabaseLifecycle::fetchDiridProductionUserForParentFolderName(parent, mpcName, db);
      } else {
        dirid = folderIdAddingMissing(parent, db, std::nullopt);
      }
      if (!dirid) continue;
      cached = folders.emplace(parent, *dirid).first;
    }
    if (!db.executeUpdate("UPDATE dkfile SET BACKUP_STATUS = ? WHERE NAME = ? AND  BKSET_NAME = ? AND DIRID = ?",
                          {status, FileDatabaseNames::fileName(path), label, cached->second})) {
      result = false;
    }
  }
  return result;
}

// Pass the returned rowId as the next offset. An empty page gives back the offset it was called
// with, both at the end of the rows and when the database could not be read.
FileDBPage FileDatabaseFileRecords::fetchFilesFromDBwithOffSet(std::uint64_t offset, std::string_view profile,
                                                               std::string_view backupType) {
  FileDBPage page;
  page.rowId = offset;
  const bool online = backupType == "Online";
  // Built from the given profile, whereas most methods here use the store's current backup set
  // label.
  const std::string label =
      online ? FileDatabaseNames::backupSetLabel(profile) : "Local Backupset_" + std::string(profile);
  const int pageSize = online ? kUploadPageSize : kExclusionPageSize;
  store_.inDatabase(Side::main, [&](Database& db) {
    // Takes files that have a checksum, are not excluded and are still to back up. Ordering by
    // rowid is what makes the last row's id a valid next offset: files that leave the selection
    // between two pages do not shift the rest.
    auto rs = db.executeQuery(
        "SELECT dkfile.NAME ,dkfolder.NAME ,dkfile.FILE_LMD, dkfile.FILE_SIZE, HASH_VALUE,dkfile.SEEK_ID,"
        "dkfolder.SEEK_ID,dkfile.FULLPATHSEEK_ID ,dkfile.rowid FROM dkfile INNER JOIN dkfolder ON dkfile.DIRID = "
        "dkfolder.DIRID AND dkfile.BKSET_NAME = ? AND dkfile.HASH_VALUE != ? AND dkfile.EXCLUDED = 0 AND "
        "dkfile.BACKUP_STATUS = 1  AND dkfile.rowid > ? ORDER BY dkfile.rowid LIMIT ?",
        {label, "", static_cast<std::int64_t>(offset), pageSize});
    while (rs && rs->next()) {
      ChecksumFileRecord record;
      record.filePath = FileDatabaseNames::fullPath(rs->stringForColumnIndex(1), rs->stringForColumnIndex(0));
      record.fileLmd = rs->stringForColumnIndex(2);
      record.fileSize = rs->longLongIntForColumnIndex(3);
      record.checksumValue = rs->stringForColumnIndex(4);
      record.fileSeekId = rs->stringForColumnIndex(5);
      record.folderSeekId = rs->stringForColumnIndex(6);
      record.fullPathSeekId = rs->stringForColumnIndex(7);
      record.rowId = rs->longLongIntForColumnIndex(8);
      page.totalFileSize += static_cast<std::uint64_t>(record.fileSize);
      page.rowId = static_cast<std::uint64_t>(record.rowId);
      page.allFiles.push_back(std::move(record));
    }
  });
  return page;
}

// Returns included and excluded files alike, each with its flag. lastRowId is set only when a row
// is read, so an empty page marks the end and carries no offset forward.
ExclusionPage FileDatabaseFileRecords::exclusionPage(Database& db, std::int64_t offset, std::string_view profile,
                                                     const std::optional<std::string>& folder) {
  ExclusionPage page;
  std::string sql =
      "SELECT dkfolder.NAME,dkfile.NAME ,dkfile.EXCLUDED, dkfile.rowid FROM dkfile INNER JOIN dkfolder ON "
      "dkfile.DIRID = dkfolder.DIRID AND dkfile.BKSET_NAME = ? AND dkfile.rowid > ?";
  std::vector<SqlValue> values = {FileDatabaseNames::backupSetLabel(profile), offset};
  // The text and its value are added together, between the offset and the limit, to keep the
  // values in the order of the question marks.
  if (folder) {
    sql += " AND dkfolder.NAME LIKE ? ESCAPE '\\'";
    values.emplace_back(subtreePattern(*folder));
  }
  // Keyed by row so that updates running between pages neither skip nor repeat rows.
  sql += " ORDER BY dkfile.rowid LIMIT ?";
  values.emplace_back(kExclusionPageSize);
  auto rs = db.executeQuery(sql, values);
  while (rs && rs->next()) {
    page.entries.emplace_back(FileDatabaseNames::fullPath(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1)),
                              rs->intForColumnIndex(2));
    page.lastRowId = rs->longLongIntForColumnIndex(3);
  }
  return page;
}

ExclusionPage FileDatabaseFileRecords::fetchFilesFromDBwithOffSetForExclude(std::int64_t offset,
                                                                            std::string_view profile,
                                                                            std::string_view) {
  ExclusionPage page;
  store_.inDatabase(Side::main, [&](Database& db) { page = exclusionPage(db, offset, profile, std::nullopt); });
  return page;
}

ExclusionPage FileDatabaseFileRecords::fetchFilesFromDBForCDPExclude(std::int64_t offset, std::string_view profile,
                                                                     std::string_view, std::string_view folder) {
  ExclusionPage page;
  // Waits on the queue that updateExcludeStateinDBForFilePaths posts to, where
  // fetchFilesFromDBwithOffSetForExclude reads at once.
  store_.writeAndWait(Side::main, false, [&] {
    return store_.inDatabase(Side::main,
                             [&](Database& db) { page = exclusionPage(db, offset, profile, std::string(folder)); });
  });
  return page;
}

void FileDatabaseFileRecords::updateExcludeStateinDBForFilePaths(std::vector<std::pair<std::string, int>> entries,
                                                                 std::string_view profile,
                                                                 std::string_view backupType) {
  // The block runs after this method has returned, so the views are copied into strings and the
  // entries moved in. The result is dropped: the caller does not learn of a failure.
  store_.postBlock(Side::main, [this, entries = std::move(entries), profile = std::string(profile),
                                backupType = std::string(backupType)] {
    store_.inTransaction(Side::main,
                         [&](Database& db) { return updateExcludeOfFilePaths(entries, profile, db, backupType); });
  });
}

bool FileDatabaseFileRecords::updateExcludeOfFilePaths(const std::vector<std::pair<std::string, int>>& entries,
                                                       std::string_view, Database& db, std::string_view) {
  const std::string label = store_.backupSetLabel();
  bool result = true;
  for (const auto& [path, excluded] : entries) {
    if (store_.shouldStopDBOperation()) return false;
    if (path.empty()) continue;
    // The folder is resolved inside the statement, so a path with an unknown folder or file
    // changes nothing and is not an error.
    if (!db.executeUpdate("UPDATE dkfile SET EXCLUDED = ? WHERE NAME = ? AND BKSET_NAME = ? AND DIRID IN (SELECT "
                          "DIRID FROM dkfolder WHERE NAME = ?)",
                          {excluded, FileDatabaseNames::fileName(path), label,
                           FileDatabaseNames::parentFolderName(path)})) {
      // Other errors only make the final result false, and the remaining entries are still tried.
      result = false;
      // The updates already run stay: the transaction commits.
      if (FileDatabaseStore::isBatchError(db.lastErrorCode())) return false;
    }
  }
  return result;
}

// 0 stands both for no excluded files and for a query that gave no answer.
std::uint64_t FileDatabaseFileRecords::getExcludedFileCountForProfile(std::string_view, std::string_view) {
  std::uint64_t count = 0;
  store_.inDatabase(Side::main, [&](Database& db) {
    count = static_cast<std::uint64_t>(
        db.longForQuery("SELECT COUNT(NAME) FROM dkfile WHERE BKSET_NAME = ? AND EXCLUDED = 1",
                        {store_.backupSetLabel()})
            .value_or(0));
  });
  return count;
}

std::optional<FileCountAndSize> FileDatabaseFileRecords::getFileCountAfterUpdate(std::string_view,
                                                                                std::string_view) {
  std::optional<FileCountAndSize> result;
  // Read from the write queue so that updates queued earlier are counted. nullopt means that no
  // result row was read.
  store_.writeAndWait(Side::main, false, [&] {
    return store_.inDatabase(Side::main, [&](Database& db) {
      auto rs = db.executeQuery("SELECT COUNT(NAME), SUM(FILE_SIZE) FROM dkfile WHERE BKSET_NAME = ? AND EXCLUDED = ?",
                                {store_.backupSetLabel(), 0});
      // The query gives one row even for an empty set; COUNT is then 0 and SUM is NULL, which
      // SQLite reads as the integer 0.
      if (rs && rs->next()) result = FileCountAndSize{rs->longLongIntForColumnIndex(0), rs->longLongIntForColumnIndex(1)};
    });
  });
  return result;
}

void FileDatabaseFileRecords::renameFilePathInDBWithPath(const std::string& from, const std::string& to,
                                                         std::string_view profile, std::string_view backupType) {
  store_.postBlock(Side::main, [this, from, to, profile = std::string(profile), backupType = std::string(backupType)] {
    store_.inTransaction(Side::main, [&](Database& db) { return renameFilePathFrom(from, to, profile, db, backupType); });
  });
}

// Changes the name but not DIRID, so to must lie in the same folder as from. Returns false when
// that folder has no row, and true when the folder exists but the file has none.
bool FileDatabaseFileRecords::renameFilePathFrom(const std::string& from, const std::string& to, std::string_view,
                                                 Database& db, std::string_view) {
  const auto dirid = FileDatabaseLifecycle::fetchDiridForParentFolderName(FileDatabaseNames::parentPath(from), db);
  if (!dirid) return false;
  // The empty checksum, CONSIDERED 0 and status 1 put the renamed file back to the state of a
  // changed one, so it passes through checksum and upload again.
  const bool ok = db.executeUpdate(
      "UPDATE dkfile SET HASH_VALUE = ?,CONSIDERED = ?, BACKUP_STATUS = ?, NAME = ? WHERE NAME = ? AND DIRID = ? "
      "AND BKSET_NAME = ?",
      {"", 0, 1, FileDatabaseNames::fileName(to), FileDatabaseNames::fileName(from), *dirid, store_.backupSetLabel()});
  if (!ok) {
    store_.trace(platform::format("deleteFilesFromFileTableWithFilePaths 2 error %@ ", db.lastErrorMessage()), true);
  }
  return ok;
}

// Clears the set named by the store's label, not by the profile argument, on the caller's
// connection. Folder rows stay.
bool FileDatabaseFileRecords::deleteAllRecordsFromDBWithProfileName(std::string_view, Database& db,
                                                                    std::string_view) {
  const bool ok = db.executeUpdate("DELETE FROM dkfile WHERE BKSET_NAME = ?", {store_.backupSetLabel()});
  if (db.lastErrorCode() != 0 && !ok) {
    store_.trace(platform::format("deleteAllRecordsFromDBWithProfileName  error %@ for path %@", db.lastErrorMessage(),
                                  store_.dbPath()),
                 true);
  }
  return ok;
}

}  // namespace velmor
