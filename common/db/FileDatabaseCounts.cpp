/*
 * Counts and lists the dkfile rows of one profile's backup set, and puts BACKUP_STATUS back to 1
 * for chosen folders or for the whole set. The read functions run a block through
 * store_.inDatabase that fills a local result by reference, so a query that fails leaves that
 * result at its starting value. In these queries BACKUP_STATUS 0 stands for synced and 1 for not
 * synced. Functions that need full paths join dkfolder through DIRID and strip the quotes that
 * stored names carry. The two status updates wait for a write block that runs in a transaction,
 * while the folder insert works directly on the database its caller passes in.
 */
#include "common/db/FileDatabaseCounts.h"

#include <thread>

#include "common/db/FileDatabaseChecksums.h"
#include "common/db/FileDatabaseFiles.h"
#include "common/db/FileDatabaseNames.h"
#include "platform/Format.h"

namespace velmor {

namespace {

using Side = FileDatabaseStore::Side;

// Upper bound of one page; a page with fewer rows means nothing further matched, or that the query
// failed.
constexpr int kConsideredPage = 4000;
constexpr int kRowsPerYield = 1000;
// Ids or names bound per statement. With the label added, an update binds at most 501 values, well
// under SQLite's cap on bound parameters; 1200 ids run as slices of 500, 500 and 200.
constexpr std::size_t kSlice = 500;

// Builds the inside of an IN list: 3 gives "?,?,?" and 0 gives an empty string. Callers loop only
// while items remain, so they never ask for 0.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i ? ",?" : "?";
  return text;
}

}  // namespace

// The condition is pasted into the SQL as text, not bound, so it must be a fixed string that is
// empty or starts with " AND". A failed query yields 0 and cannot be told apart from a set with no
// matching files.
int FileDatabaseCounts::count(std::string_view profile, const char* condition) {
  int result = 0;
  store_.inDatabase(Side::main, [&](Database& db) {
    result = db.intForQuery(std::string("SELECT COUNT(NAME) FROM dkfile WHERE BKSET_NAME = ? AND EXCLUDED = 0") +
                                condition,
                            {FileDatabaseNames::backupSetLabel(profile)})
                 .value_or(0);
  });
  return result;
}

int FileDatabaseCounts::getTotalFileCountForProfile(std::string_view profile, std::string_view) {
  return count(profile, "");
}

// A null hash counts as empty through IFNULL. CONSIDERED = 0 is enough by itself, so files that
// already have a hash but are not yet considered are included.
int FileDatabaseCounts::getEmptyChecksumTotalFileCountForProfile(std::string_view profile, std::string_view) {
  return count(profile, " AND (IFNULL(HASH_VALUE, '') = '' OR CONSIDERED = 0)");
}

// Not the complement of getEmptyChecksumTotalFileCountForProfile: a row with hash 'NA' and
// CONSIDERED = 0 is counted by both, so the two figures can add up to more than the total.
int FileDatabaseCounts::getChecksumTotalFileCountForProfile(std::string_view profile, std::string_view) {
  return count(profile, " AND (HASH_VALUE = 'NA' OR CONSIDERED = 1)");
}

// A subset of what getEmptyChecksumTotalFileCountForProfile counts: just the unconsidered rows
// that do have a hash, 'NA' included.
int FileDatabaseCounts::getTotalFileCountNotConsideredForProfile(std::string_view profile, std::string_view) {
  return count(profile, " AND CONSIDERED = 0 AND IFNULL(HASH_VALUE, '') != ''");
}

int FileDatabaseCounts::getSyncCountForProfile(std::string_view profile, std::string_view) {
  return count(profile, " AND BACKUP_STATUS = 0");
}

// An aggregate query returns one row even when nothing matches, and IFNULL turns the null sum into
// 0. An empty set therefore gives a count and size of 0, while nullopt means the query itself did
// not deliver. The condition follows the same rule as in count.
std::optional<FileCountAndSize> FileDatabaseCounts::countAndSize(std::string_view profile, const char* condition) {
  std::optional<FileCountAndSize> result;
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        std::string("SELECT COUNT(NAME), IFNULL(SUM(FILE_SIZE), 0) FROM dkfile WHERE BKSET_NAME = ? AND EXCLUDED = 0") +
            condition,
        {FileDatabaseNames::backupSetLabel(profile)});
    if (rs && rs->next()) result = FileCountAndSize{rs->longLongIntForColumnIndex(0), rs->longLongIntForColumnIndex(1)};
  });
  return result;
}

std::optional<FileCountAndSize> FileDatabaseCounts::getFileCountAndFileSizeForProfile(std::string_view profile,
                                                                                      std::string_view) {
  return countAndSize(profile, "");
}

std::optional<FileCountAndSize> FileDatabaseCounts::getSyncCountAndFileSizeForProfile(std::string_view profile,
                                                                                      std::string_view) {
  return countAndSize(profile, " AND BACKUP_STATUS = 0");
}

std::optional<FileCountAndSize> FileDatabaseCounts::getNonSyncCountAndFileSizeForProfile(std::string_view profile,
                                                                                         std::string_view) {
  return countAndSize(profile, " AND BACKUP_STATUS = 1");
}

// Gets total, synced and non-synced figures from a single query, so the three pairs describe the
// same state of the table. A CASE without ELSE gives null, which COUNT and SUM skip. With a synced
// file of 10 bytes and a non-synced one of 20, the pairs are 2 and 30, 1 and 10, 1 and 20.
std::optional<FileDatabaseCounts::ProfileTotals> FileDatabaseCounts::getCountsAndSizesForProfile(
    std::string_view profile, std::string_view) {
  std::optional<ProfileTotals> result;
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        "SELECT COUNT(NAME), IFNULL(SUM(FILE_SIZE), 0), "
        "COUNT(CASE WHEN BACKUP_STATUS = 0 THEN NAME END), IFNULL(SUM(CASE WHEN BACKUP_STATUS = 0 THEN FILE_SIZE END), 0), "
        "COUNT(CASE WHEN BACKUP_STATUS = 1 THEN NAME END), IFNULL(SUM(CASE WHEN BACKUP_STATUS = 1 THEN FILE_SIZE END), 0) "
        "FROM dkfile WHERE BKSET_NAME = ? AND EXCLUDED = 0",
        {FileDatabaseNames::backupSetLabel(profile)});
    if (!rs || !rs->next()) return;
    // Each count is followed directly by its size, so the pairs start at columns 0, 2 and 4; the
    // column order of the SELECT must stay in step.
    const auto pair = [&](int at) {
      return FileCountAndSize{rs->longLongIntForColumnIndex(at), rs->longLongIntForColumnIndex(at + 1)};
    };
    result = ProfileTotals{pair(0), pair(2), pair(4)};
  });
  return result;
}

// Lists the same rows that getEmptyChecksumTotalFileCountForProfile counts. Just the last field
// ends with a line break, which gives one line per file. The heading is returned even when no row
// matched, so a non-empty string does not mean that files were found.
std::string FileDatabaseCounts::getDetailsOfFiles(std::string_view profile, std::string_view) {
  std::string details;
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        "SELECT NAME, HASH_VALUE, CONSIDERED, BACKUP_STATUS FROM dkfile WHERE BKSET_NAME = ? AND EXCLUDED = 0 "
        "AND (IFNULL(HASH_VALUE, '') = '' OR CONSIDERED = 0) ORDER BY FILEID",
        {FileDatabaseNames::backupSetLabel(profile)});
    while (rs && rs->next()) {
      details += platform::format("Name: %@", rs->stringForColumnIndex(0));
      details += platform::format("Hash_Value: %@", rs->stringForColumnIndex(1));
      details += platform::format("Consider: %d", rs->intForColumnIndex(2));
      details += platform::format("Backup_Stasus: %d\n", rs->intForColumnIndex(3));
    }
  });
  return platform::format("Unexpected Error For Files :: %@\n", details);
}

// The inner join drops files whose DIRID has no dkfolder row, so there can be fewer lines than
// getNonSyncCountAndFileSizeForProfile reports.
std::vector<std::string> FileDatabaseCounts::fetchFilesfailedToBackupForProfile(std::string_view profile) {
  std::vector<std::string> lines;
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        "SELECT d.NAME, f.NAME, f.HASH_VALUE, f.CONSIDERED, f.BACKUP_STATUS, f.FILEID FROM dkfile f JOIN dkfolder d "
        "ON f.DIRID = d.DIRID WHERE f.BKSET_NAME = ? AND f.EXCLUDED = 0 AND f.BACKUP_STATUS = 1 ORDER BY f.FILEID",
        {FileDatabaseNames::backupSetLabel(profile)});
    int rows = 0;
    while (rs && rs->next()) {
      lines.push_back(platform::format("%@ -- %@, Hash value = %@, considered = %@, Backup_Status = %@. ROW_id =%@",
                                       FileDatabaseNames::trimFirstLastCharacters(rs->stringForColumnIndex(0)),
                                       FileDatabaseNames::trimFirstLastCharacters(rs->stringForColumnIndex(1)),
                                       rs->stringForColumnIndex(2), rs->stringForColumnIndex(3),
                                       rs->stringForColumnIndex(4), rs->stringForColumnIndex(5)));
      // Gives other threads a turn after every 1000 rows; the block and its open result set stay
      // in place meanwhile.
      if (++rows % kRowsPerYield == 0) std::this_thread::yield();
    }
  });
  return lines;
}

std::vector<std::string> FileDatabaseCounts::fetchFilesfailedForConsideredFileForProfile(std::string_view profile) {
  std::vector<std::string> paths;
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        "SELECT d.NAME, f.NAME FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID WHERE f.BKSET_NAME = ? AND "
        "f.EXCLUDED = 0 AND (f.CONSIDERED = 0 OR IFNULL(f.HASH_VALUE, '') = '') ORDER BY f.FILEID",
        {FileDatabaseNames::backupSetLabel(profile)});
    int rows = 0;
    while (rs && rs->next()) {
      paths.push_back(FileDatabaseNames::fullPath(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1)));
      if (++rows % kRowsPerYield == 0) std::this_thread::yield();
    }
  });
  return paths;
}

// The offset is a FILEID, not a number of rows to skip. A caller starts at 0 and passes the
// returned rowId back in: if the first page ends at FILEID 5200, the next asks for rows above
// 5200. Rows that change or vanish between calls thus do not shift later pages.
FileDBPage FileDatabaseCounts::fetchConsideredFilesFromDBwithOffSet(std::uint64_t offset, std::string_view profile,
                                                                    std::string_view, bool isNonSync) {
  FileDBPage page;
  // Starting from the given offset means an empty page hands the same position back instead of
  // jumping to the beginning.
  page.rowId = offset;
  const std::string sql = std::string("SELECT ") + FileDatabaseChecksums::kRecordColumns +
                          " FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID WHERE IFNULL(f.HASH_VALUE, '') != '' "
                          "AND f.EXCLUDED = 0 AND f.CONSIDERED = 1 AND f.BKSET_NAME = ? AND f.FILEID > ?" +
                          (isNonSync ? " AND f.BACKUP_STATUS = 1" : "") + " ORDER BY f.FILEID LIMIT " +
                          std::to_string(kConsideredPage);
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(sql, {FileDatabaseNames::backupSetLabel(profile), static_cast<std::int64_t>(offset)});
    int rows = 0;
    while (rs && rs->next()) {
      // Relies on the SELECT using kRecordColumns, since the record is read from the row by that
      // column list.
      auto record = FileDatabaseChecksums::recordFromRow(*rs, true);
      page.totalFileSize += static_cast<std::uint64_t>(record.fileSize);
      page.rowId = std::max(page.rowId, static_cast<std::uint64_t>(record.rowId));
      page.allFiles.push_back(std::move(record));
      if (++rows % kRowsPerYield == 0) std::this_thread::yield();
    }
  });
  return page;
}

std::vector<DedupFileRecord> FileDatabaseCounts::fetchFilesForDedupUserFromDBwithOffSet(std::int64_t offset,
                                                                                        std::string_view profile,
                                                                                        std::string_view backupType) {
  // An exact comparison: any other backup type takes the local label and the larger page of 5000
  // rows instead of 1000.
  const bool online = backupType == "Online";
  const std::string label = online ? FileDatabaseNames::backupSetLabel(profile)
                                   : "Local Backupset_" + std::string(profile);
  std::vector<DedupFileRecord> records;
  store_.inDatabase(Side::main, [&](Database& db) {
    auto rs = db.executeQuery(
        "SELECT d.NAME, f.NAME, f.FILE_SIZE, f.FILEID FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID WHERE "
        "f.BKSET_NAME = ? AND f.BACKUP_STATUS = 1 AND f.CONSIDERED = 0 AND f.FILEID > ? ORDER BY f.FILEID LIMIT " +
            std::to_string(online ? 1000 : 5000),
        {label, offset});
    while (rs && rs->next()) {
      // The last value is the FILEID; the highest one received is the offset for the next call.
      records.push_back({FileDatabaseNames::fullPath(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1)),
                         rs->longLongIntForColumnIndex(2), rs->longLongIntForColumnIndex(3)});
    }
  });
  return records;
}

// Turns folder paths into DIRIDs first, then leaves the update to setBackupStatusForFilePaths.
// Unknown paths are dropped silently, and if none is found the empty id list counts as success.
bool FileDatabaseCounts::updateBackupStatusInDkfileForFolderPaths(const std::vector<std::string>& folderPaths,
                                                                  std::string_view profile,
                                                                  std::string_view backupType) {
  std::vector<std::int64_t> ids;
  store_.inDatabase(Side::main, [&](Database& db) {
    for (std::size_t i = 0; i < folderPaths.size(); i += kSlice) {
      const std::size_t n = std::min(kSlice, folderPaths.size() - i);
      std::vector<SqlValue> names;
      // Names are matched exactly in their quoted form. insertFolderNameInDBWithName stores
      // '/a/b/' with the closing slash, so a path given as /a/b would not match that row, and
      // subfolders need their own entry.
      for (std::size_t j = i; j < i + n; ++j) names.emplace_back("'" + folderPaths[j] + "'");
      auto rs = db.executeQuery("SELECT DIRID FROM dkfolder WHERE NAME IN (" + placeholders(n) + ")", names);
      while (rs && rs->next()) ids.push_back(rs->longLongIntForColumnIndex(0));
    }
  });
  return setBackupStatusForFilePaths(ids, profile, backupType);
}

// Takes DIRIDs and affects the files directly in those folders, within this profile's set. The
// block uses folderIds and label by reference, which holds because the call waits for it.
bool FileDatabaseCounts::setBackupStatusForFilePaths(const std::vector<std::int64_t>& folderIds,
                                                     std::string_view profile, std::string_view) {
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  return store_.writeAndWait(Side::main, false, [&] {
    if (folderIds.empty()) return true;
    return store_.inTransaction(Side::main, [&](Database& db) {
      bool result = true;
      for (std::size_t i = 0; i < folderIds.size(); i += kSlice) {
        const std::size_t n = std::min(kSlice, folderIds.size() - i);
        // The label has to come first, because BKSET_NAME is the first placeholder and the ids
        // fill the IN list after it.
        std::vector<SqlValue> values{label};
        for (std::size_t j = i; j < i + n; ++j) values.emplace_back(folderIds[j]);
        result = db.executeUpdate(
            "UPDATE dkfile SET BACKUP_STATUS = 1 WHERE BKSET_NAME = ? AND DIRID IN (" + placeholders(n) + ")", values);
        if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
          store_.trace(platform::format("updateBackupStatusForFilePaths 1 error %d ", db.lastErrorCode()), true);
        }
      }
      return result;
    });
  });
}

// Marks every row of the set as non-synced, excluded files too. CONSIDERED is left as it is,
// although the trace text mentions it.
bool FileDatabaseCounts::resetBackupStatusForAllFilesInDkfileForProfile(std::string_view profile,
                                                                        std::string_view) {
  const std::string label = FileDatabaseNames::backupSetLabel(profile);
  bool ran = false;
  const bool result = store_.writeAndWait(Side::main, true, [&] {
    ran = true;
    return store_.inTransaction(Side::main, [&](Database& db) {
      const bool ok = db.executeUpdate("UPDATE dkfile SET BACKUP_STATUS = 1 WHERE BKSET_NAME = ?", {label});
      if (FileDatabaseStore::isBatchError(db.lastErrorCode())) {
        store_.trace(
            platform::format("resetConsideredAndBackupStatusInDkfileForProfile 1 error %@ ", db.lastErrorMessage()),
            true);
      }
      return ok;
    });
  });
  // If writeAndWait returned without running the block, ran is still false and the answer is true,
  // so true alone does not prove that rows were updated.
  return ran ? result : true;
}

// Adds the folder and then its missing ancestors, working upwards. For /a/b/ the closing slash is
// cut, then '/a/b/' and '/a/' are stored and the walk stops at the root, which gets no row. An
// absent folder does nothing.
void FileDatabaseCounts::insertFolderNameInDBWithName(const std::optional<std::string>& folder, Database& db) {
  if (!folder) return;
  std::string path = *folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The check for an empty path also ends the walk for a relative path that runs out of parents.
  while (!path.empty() && path != "/") {
    const auto attributes = FileDatabaseFiles::folderAttributes(path);
    // An existing row ends the walk (its ancestors are taken to exist); it is ignored rather than failed so
    // that the normal case writes no error.
    if (!db.executeUpdate("INSERT OR IGNORE INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO) VALUES(?,?,?,?)",
                          {"'" + path + "/'", attributes.modificationDate, attributes.size, "0"}) ||
        db.changes() == 0) {
      break;
    }
    path = FileDatabaseNames::parentPath(path);
  }
}

}  // namespace velmor
