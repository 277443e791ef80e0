/*
 * Keeps the checksums of backed up files in dkfile and a list of distinct ones per backup set in
 * dkchecksum. Files without a hash are paged out, their results are stored, and the distinct
 * hashes of files with status 1 are copied to dkchecksum. Checksums and files are then handed out
 * in portions. CONSIDERED ties this together: whatever is handed out is set to 1 in the same
 * transaction, and the selections ask for 0, so a later call goes on with the rest. Setters below
 * change the flag where a caller needs it otherwise.
 */
#include "common/db/FileDatabaseChecksums.h"

#include <thread>

#include "common/db/FileDatabaseNames.h"
#include "platform/Format.h"

namespace velmor {

namespace {

using Side = FileDatabaseStore::Side;

// SQLite 3.15 takes at most 999 parameters per statement; lists are bound in slices.
constexpr std::size_t kSlice = 500;
// Largest number of files in one page; it goes into the LIMIT of the query.
constexpr int kChecksumCalculationPage = 4000;
constexpr int kChecksumPage = 1000;
constexpr int kZeroLengthPage = 1000;
// Long loops give up the processor after this many rows, so that other threads get a turn.
constexpr int kChecksumsPerYield = 500;

// Gives "?,?,?" for 3. The count must equal the number of values bound for the list.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i ? ",?" : "?";
  return text;
}

// Cuts a list into runs of at most kSlice items in their order: 1200 items give 500, 500 and 200.
// An empty list gives no slice, so no statement with an empty IN list is run.
template <typename T>
std::vector<std::vector<T>> slices(const std::vector<T>& items) {
  std::vector<std::vector<T>> out;
  for (std::size_t i = 0; i < items.size(); i += kSlice) {
    out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                     items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + kSlice)));
  }
  return out;
}

// Finds a file by its path. The values must be bound in the order file name, backup set label,
// stored folder name, after those of the statement it is appended to. It begins with a blank so
// that it can be joined on directly.
const char* const kFileOfPath =
    " WHERE NAME = ? AND BKSET_NAME = ? AND DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME = ?)";

}  // namespace

// recordFromRow reads these by position, so a change of order here needs the same change there.
// The statement using them must name dkfolder d and dkfile f.
const char* const FileDatabaseChecksums::kRecordColumns =
    "d.NAME, f.NAME, f.FILE_LMD, f.FILE_SIZE, f.HASH_VALUE, f.SEEK_ID, d.SEEK_ID, f.FULLPATHSEEK_ID, "
    "f.BACKUP_STATUS, f.FILEID";

// Expects the columns of kRecordColumns in their order. Without withBackupStatus the status field
// keeps its default, though the column is in the row.
ChecksumFileRecord FileDatabaseChecksums::recordFromRow(const ResultSet& row, bool withBackupStatus) {
  ChecksumFileRecord record;
  // Each text is read in place and copied once, into the record.
  record.filePath = FileDatabaseNames::fullPath(row.textViewForColumnIndex(0), row.textViewForColumnIndex(1));
  record.fileLmd = row.textViewForColumnIndex(2);
  record.fileSize = row.longLongIntForColumnIndex(3);
  record.checksumValue = row.textViewForColumnIndex(4);
  record.fileSeekId = row.textViewForColumnIndex(5);
  record.folderSeekId = row.textViewForColumnIndex(6);
  record.fullPathSeekId = row.textViewForColumnIndex(7);
  if (withBackupStatus) record.backupStatus = row.intForColumnIndex(8);
  record.rowId = row.longLongIntForColumnIndex(9);
  return record;
}

// The offset is a FILEID and not a count: the caller passes the lastRowId of one page to get the
// next. Example: a page ending at FILEID 4180 is followed by rows above 4180. Counting rows would
// skip files, because those that have received a hash meanwhile drop out of the selection.
FilePathPage FileDatabaseChecksums::fetchFilesFromDBForCheckSumCalculationWithOffSet(std::int64_t offset,
                                                                                     std::string_view profile,
                                                                                     std::string_view,
                                                                                     bool withBackupStatus1) {
  FilePathPage page;
  const std::string sql =
      std::string("SELECT f.FILEID, d.NAME, f.NAME FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID "
                  "WHERE IFNULL(f.HASH_VALUE, '') = '' AND f.BKSET_NAME = ? AND f.FILEID > ?") +
      (withBackupStatus1 ? " AND f.BACKUP_STATUS = 1" : "") + " ORDER BY f.FILEID LIMIT " +
      std::to_string(kChecksumCalculationPage);
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(sql, {FileDatabaseNames::backupSetLabel(profile), offset});
    if (!rs) return;
    int count = 0;
    while (rs->next()) {
      // Ends up as the highest FILEID of the page, thanks to the ordering; an empty page leaves
      // the default.
      page.lastRowId = rs->longLongIntForColumnIndex(0);
      page.paths.push_back(FileDatabaseNames::fullPath(rs->stringForColumnIndex(1), rs->stringForColumnIndex(2)));
      if (++count % kChecksumsPerYield == 0) std::this_thread::yield();
    }
  });
  return page;
}

// Common part of the three public stores. Each record updates its file row in dkfile and then the
// SEEK_ID of its folder in dkfolder, all in one transaction on the write queue. A record without a
// file name is passed over.
bool FileDatabaseChecksums::storeChecksums(const std::vector<ChecksumResultRecord>& records,
                                           std::string_view profile, StoreKind kind) {
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  std::string fileUpdate =
      "UPDATE dkfile SET HASH_VALUE = ?, FILE_LMD = ?, FILE_SIZE = ?, SEEK_ID = ?, FULLPATHSEEK_ID = ?";
  if (kind == StoreKind::considered) fileUpdate += ", CONSIDERED = 1";
  // This kind adds one more placeholder ahead of the file condition, so a matching value has to be
  // added to the list in the loop.
  if (kind == StoreKind::consideredAndStatus) fileUpdate += ", CONSIDERED = 1, BACKUP_STATUS = ?";
  fileUpdate += kFileOfPath;
  // The status store reports any failure; the others only those that end a batch.
  auto failed = [kind](int code) {
    // isBatchError picks out the codes worth a trace for the other two kinds. The choice affects
    // tracing, not whether the loop goes on.
    return kind == StoreKind::consideredAndStatus ? code != 0 : FileDatabaseStore::isBatchError(code);
  };

  return store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      bool result = true;
      int stored = 0;
      for (const auto& record : records) {
        // A stop leaves the loop with the result so far; records already handled are not undone
        // here.
        if (store_.shouldStopDBOperation()) break;
        if (record.fileName.empty()) continue;
        const std::string fileName = FileDatabaseNames::fileName(record.fileName);
        const std::string folderName = FileDatabaseNames::parentFolderName(record.fileName);
        // Bound in statement order: five file values, the status when the statement has a place
        // for it, then name, label and folder. That makes 8 values, or 9 with the status.
        std::vector<SqlValue> values{record.checksumValue, record.fileLmd, record.fileSize, record.fileSeekId,
                                     record.fullPathSeekId};
        if (kind == StoreKind::consideredAndStatus) values.emplace_back(record.backupStatus);
        values.insert(values.end(), {fileName, label, folderName});
        db.executeUpdate(fileUpdate, values);
        if (failed(db.lastErrorCode())) {
          store_.trace(platform::format("addCheckSumWithFileDetails in dkfile  error %@ ", db.lastErrorMessage()),
                       true);
        }
        // Folders are matched by name alone, as their rows are shared by the backup sets.
        result = db.executeUpdate("UPDATE dkfolder SET SEEK_ID = ? WHERE NAME = ?", {record.folderSeekId, folderName});
        if (failed(db.lastErrorCode())) {
          store_.trace(platform::format("addCheckSumWithFileDetails in dkfolder error %@ ", db.lastErrorMessage()),
                       true);
        }
        if (kind == StoreKind::consideredAndStatus && ++stored % kChecksumsPerYield == 0) std::this_thread::yield();
      }
      return result;
    });
  });
}

// Leaves CONSIDERED and BACKUP_STATUS of the files as they are.
bool FileDatabaseChecksums::updateChecksumForFileDetails(const std::vector<ChecksumResultRecord>& records,
                                                         std::string_view profile, std::string_view) {
  storeChecksums(records, profile, StoreKind::checksumOnly);
  return true;
}

// Also marks the files as considered, so takeFiles no longer hands them out.
bool FileDatabaseChecksums::updateChecksumAndConsideredInDkfile(const std::vector<ChecksumResultRecord>& records,
                                                                std::string_view profile, std::string_view) {
  return storeChecksums(records, profile, StoreKind::considered);
}

// Does the same and takes over the backup status of each record.
bool FileDatabaseChecksums::updateChecksumConsideredAndBackupstatusInDkfile(
    const std::vector<ChecksumResultRecord>& records, std::string_view profile, std::string_view) {
  return storeChecksums(records, profile, StoreKind::consideredAndStatus);
}

// Fills dkchecksum from dkfile. The distinct hashes are first read into a list and the read block
// is finished before the write is queued, so one block is not nested in the other. Files whose
// folder has no row drop out through the join.
bool FileDatabaseChecksums::insertChecksumIndkchecksumForProfileName(std::string_view profile,
                                                                     std::string_view backupType) {
  std::vector<std::string> checksums;
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        "SELECT DISTINCT f.HASH_VALUE FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID "
        "WHERE f.BKSET_NAME = ? AND f.BACKUP_STATUS = 1 AND IFNULL(f.HASH_VALUE, '') != ''",
        {FileDatabaseNames::backupSetLabel(profile)});
    while (rs && rs->next()) checksums.push_back(rs->stringForColumnIndex(0));
  });
  // With nothing to add, the write queue is not bothered.
  if (checksums.empty()) return true;
  return updateChecksumTableForProfile(profile, backupType, checksums);
}

// CONSIDERED is not among the inserted columns, so a new checksum takes the table's default, and
// one already present keeps the flag it has. A stop ends the loop early.
bool FileDatabaseChecksums::updateChecksumTableForProfile(std::string_view profile, std::string_view,
                                                          const std::vector<std::string>& checksums) {
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      for (const auto& checksum : checksums) {
        if (store_.shouldStopDBOperation()) break;
        // A checksum already in the table is passed over, without an error.
        db.executeUpdate("INSERT OR IGNORE INTO dkchecksum (HASH_VALUE, BKSET_NAME) VALUES (?, ?)", {checksum, label});
      }
      return true;
    });
  });
  return true;
}

// Hands out a page of checksums and marks it in the same transaction, so the next call doesn't get
// it again. With offset 0 each time, 2500 unmarked rows come as 1000, 1000 and 500, followed by an
// empty list.
std::vector<std::string> FileDatabaseChecksums::fetchCheckSumWithOffSet(std::int64_t offset,
                                                                        std::string_view profile,
                                                                        std::string_view) {
  std::vector<std::string> checksums;
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  store_.inTransaction(Side::main, [&](Database& db) {
    // The rowids are kept for the marking, which then hits exactly the rows that were read.
    std::vector<std::int64_t> rows;
    auto rs = db.executeQuery(
        "SELECT rowid, HASH_VALUE FROM dkchecksum WHERE BKSET_NAME = ? AND CONSIDERED = 0 AND rowid > ? "
        "ORDER BY rowid LIMIT " + std::to_string(kChecksumPage),
        {label, offset});
    while (rs && rs->next()) {
      rows.push_back(rs->longLongIntForColumnIndex(0));
      checksums.push_back(rs->stringForColumnIndex(1));
    }
    // A full page of 1000 rows takes two statements of 500 values each.
    for (const auto& slice : slices(rows)) {
      std::vector<SqlValue> values(slice.begin(), slice.end());
      db.executeUpdate("UPDATE dkchecksum SET CONSIDERED = 1 WHERE rowid IN (" + placeholders(slice.size()) + ")",
                       values);
      if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
        store_.trace(platform::format("updateConsideredForChecksums 1 error %@ ", db.lastErrorMessage()), true);
      }
    }
    return true;
  });
  return checksums;
}

// Sets or clears the flag for the given checksums of one backup set; clearing it makes
// fetchCheckSumWithOffSet offer them again.
void FileDatabaseChecksums::setConsideredForChecksums(const std::vector<std::string>& checksums,
                                                      std::string_view profile, std::string_view, bool check) {
  if (checksums.empty()) return;
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      for (const auto& slice : slices(checksums)) {
        // Flag and label come ahead of the list, as in the statement; a full slice binds 502
        // values and stays below the limit.
        std::vector<SqlValue> values{check ? 1 : 0, label};
        values.insert(values.end(), slice.begin(), slice.end());
        db.executeUpdate("UPDATE dkchecksum SET CONSIDERED = ? WHERE BKSET_NAME = ? AND HASH_VALUE IN (" +
                             placeholders(slice.size()) + ")",
                         values);
        if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
          store_.trace(platform::format("updateConsideredForChecksums 1 error %@ ", db.lastErrorMessage()), true);
        }
      }
      return true;
    });
  });
}

// Marks files by path, so that filesOfChecksums no longer selects them. Empty paths are passed
// over, and an empty list counts as done.
bool FileDatabaseChecksums::setConsideredForFilePaths(const std::vector<std::string>& paths,
                                                      std::string_view profile, std::string_view) {
  if (paths.empty()) return true;
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  return store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      bool result = true;
      for (const auto& path : paths) {
        if (store_.shouldStopDBOperation()) break;
        if (path.empty()) continue;
        result = db.executeUpdate(std::string("UPDATE dkfile SET CONSIDERED = 1") + kFileOfPath,
                                  {FileDatabaseNames::fileName(path), label, FileDatabaseNames::parentFolderName(path)});
        if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
          store_.trace(platform::format("updateConsideredOfFilePaths 1 error %d ", db.lastErrorCode()), true);
        }
      }
      return result;
    });
  });
}

void FileDatabaseChecksums::setConsideredInDkchecksumAsValue(bool value, const std::string& filePath,
                                                             std::string_view profile, std::string_view) {
  // Turned into a string of its own before queuing: the profile is a view whose text may be gone
  // by the time the block runs. The path is copied into the block for the same reason.
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  store_.postBlock(Side::main, [this, value, filePath, label] {
    if (filePath.empty()) return;
    store_.inTransaction(Side::main, [&](Database& db) {
      // The label is bound twice, once for dkchecksum and once for the file in the inner select. A
      // path without a row makes the inner select null, which equals no hash, so nothing is
      // changed.
      db.executeUpdate(
          std::string("UPDATE dkchecksum SET CONSIDERED = ? WHERE BKSET_NAME = ? AND HASH_VALUE = "
                      "(SELECT HASH_VALUE FROM dkfile") + kFileOfPath + ")",
          {value ? 1 : 0, label, FileDatabaseNames::fileName(filePath), label,
           FileDatabaseNames::parentFolderName(filePath)});
      if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
        store_.trace(platform::format("updateConsideredIn dkchecksum  error %@ ", db.lastErrorMessage()), true);
      }
      return true;
    });
  });
}

// Resets the flags for a new pass: files with status 1 become available to takeFiles and files
// with status 0 count as done. Excluded files and other status values keep their flag.
bool FileDatabaseChecksums::updateConsideredInDkfileBasedOnBackupStatusForProfile(std::string_view profile,
                                                                                  std::string_view) {
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  return store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      db.executeUpdate("UPDATE dkfile SET CONSIDERED = 0 WHERE BKSET_NAME = ? AND EXCLUDED = 0 AND BACKUP_STATUS = 1",
                       {label});
      const bool result = db.executeUpdate(
          "UPDATE dkfile SET CONSIDERED = 1 WHERE BKSET_NAME = ? AND EXCLUDED = 0 AND BACKUP_STATUS = 0", {label});
      if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
        store_.trace(
            platform::format("updateConsideredBasedOnBackupStatusForProfile 1 error %@ ", db.lastErrorMessage()),
            true);
      }
      return result;
    });
  });
}

// Reads the files a query selects and marks them as considered in the same transaction, so no
// other block on this connection gets in between. The query must select kRecordColumns and should
// ask for CONSIDERED = 0, as filesOfChecksums does; the mark is what makes the next call go on
// with other files.
std::vector<ChecksumFileRecord> FileDatabaseChecksums::takeFiles(const std::string& sql,
                                                                 const std::vector<SqlValue>& values) {
  std::vector<ChecksumFileRecord> records;
  store_.inTransaction(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(sql, values);
    while (rs && rs->next()) records.push_back(recordFromRow(*rs, false));
    // Ends the select before the updates, which write to the table it reads.
    rs.reset();
    std::vector<std::int64_t> rows;
    for (const auto& record : records) rows.push_back(record.rowId);
    for (const auto& slice : slices(rows)) {
      std::vector<SqlValue> ids(slice.begin(), slice.end());
      db.executeUpdate("UPDATE dkfile SET CONSIDERED = 1 WHERE FILEID IN (" + placeholders(slice.size()) + ")", ids);
      if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
        store_.trace(platform::format("updateConsideredOfFilePaths 1 error %d ", db.lastErrorCode()), true);
      }
    }
    return true;
  });
  return records;
}

namespace {

// The checksums are bound first and the label last. The tail adds grouping, order or an unfinished
// LIMIT, to which the caller appends the number.
std::string filesOfChecksums(std::size_t count, const char* tail) {
  return std::string("SELECT ") + FileDatabaseChecksums::kRecordColumns +
         " FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID WHERE f.HASH_VALUE IN (" + placeholders(count) +
         ") AND f.BKSET_NAME = ? AND f.EXCLUDED = 0 AND f.CONSIDERED = 0" + tail;
}

}  // namespace

// Picks one file for each checksum that has an available one; which file of a group it is, SQLite
// leaves open. Just the picked file is marked, so others with the same content can still be
// fetched later. Checksums without a file are missing from the map.
std::map<std::string, ChecksumFileRecord> FileDatabaseChecksums::fetchSingleFileWithChecksumsInfo(
    const std::vector<std::string>& checksums, std::string_view profile, std::string_view) {
  std::map<std::string, ChecksumFileRecord> found;
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  for (const auto& slice : slices(checksums)) {
    std::vector<SqlValue> values(slice.begin(), slice.end());
    values.emplace_back(label);
    // Grouping gives at most one row per checksum, so the slice size is enough as a limit.
    const std::string sql =
        filesOfChecksums(slice.size(), " GROUP BY f.HASH_VALUE LIMIT ") + std::to_string(slice.size());
    // The key is copied before the record is moved, since a map entry builds its key ahead of its
    // value.
    for (auto& record : takeFiles(sql, values)) found.emplace(record.checksumValue, std::move(record));
  }
  return found;
}

// The map has exactly one entry, with an empty list when no file is available.
std::map<std::string, std::vector<ChecksumFileRecord>> FileDatabaseChecksums::fetchAllFilesForChecksum(
    const std::string& checksum, std::string_view profile, std::string_view) {
  auto files = takeFiles(filesOfChecksums(1, " ORDER BY f.FILEID"),
                         {checksum, FileDatabaseNames::backupSetLabel(profile)});
  for (auto& file : files) file.checksumValue = checksum;
  return {{checksum, std::move(files)}};
}

// Files come in FILEID order within each slice of 500 checksums, not across the whole result.
// Every slice is a transaction of its own.
std::vector<ChecksumFileRecord> FileDatabaseChecksums::fetchAllFilesForMultipleChecksums(
    const std::vector<std::string>& checksums, std::string_view profile, std::string_view) {
  std::vector<ChecksumFileRecord> all;
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  for (const auto& slice : slices(checksums)) {
    std::vector<SqlValue> values(slice.begin(), slice.end());
    values.emplace_back(label);
    for (auto& record : takeFiles(filesOfChecksums(slice.size(), " ORDER BY f.FILEID"), values)) {
      all.push_back(std::move(record));
    }
  }
  return all;
}

// Uses the checksum query with kZeroLengthChecksum as its single hash. Because the files returned
// are marked, repeated calls deliver the next 1000 at most, until the list is empty.
std::vector<ChecksumFileRecord> FileDatabaseChecksums::fetchZeroKBFilesForProfileName(std::string_view profile,
                                                                                      std::string_view) {
  return takeFiles(filesOfChecksums(1, " ORDER BY f.FILEID LIMIT ") + std::to_string(kZeroLengthPage),
                   {kZeroLengthChecksum, FileDatabaseNames::backupSetLabel(profile)});
}

// Looks up the hash of one file and marks that hash as considered in dkchecksum, so
// fetchCheckSumWithOffSet leaves it out. The result is empty when the file has no row or no hash
// yet.
std::string FileDatabaseChecksums::fetchCheckSumForFileName(const std::string& filePath, std::string_view profile,
                                                            std::string_view) {
  std::string checksum;
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  store_.inTransaction(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        std::string("SELECT HASH_VALUE FROM dkfile") + kFileOfPath,
        {FileDatabaseNames::fileName(filePath), label, FileDatabaseNames::parentFolderName(filePath)});
    while (rs && rs->next()) checksum = rs->stringForColumnIndex(0);
    // The select has to end before the update is run on the same connection.
    rs.reset();
    // Without a hash there is no checksum row to mark.
    if (!checksum.empty()) {
      db.executeUpdate("UPDATE dkchecksum SET CONSIDERED = 1 WHERE BKSET_NAME = ? AND HASH_VALUE = ?",
                       {label, checksum});
      if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
        store_.trace(platform::format("updateConsideredForChecksums 1 error %@ ", db.lastErrorMessage()), true);
      }
    }
    return true;
  });
  return checksum;
}

// Empties the checksum list of one backup set. The hashes in dkfile stay, so
// insertChecksumIndkchecksumForProfileName can build the list again from files with status 1.
bool FileDatabaseChecksums::deleteRecordsFromChecksumForProfile(std::string_view profile, std::string_view) {
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  return store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      const bool result = db.executeUpdate("DELETE FROM dkchecksum WHERE BKSET_NAME = ?", {label});
      if (db.lastErrorCode() != 0) {
        store_.trace(platform::format("deleteRecordsFromChecksumForProfile 1 error %@ ", db.lastErrorMessage()),
                     true);
      }
      return result;
    });
  });
}

}  // namespace velmor
