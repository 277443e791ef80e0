/*
 * Records file and folder changes in cdp_temp and later turns them into inserts, updates and
 * deletes on dkfile in the main database. A new report overwrites the row of its path, so cdp_temp
 * holds a latest state and not a log. Reading gives both parsed values and the stored texts; the
 * removal compares those texts and runs after the main transaction has succeeded. The two
 * databases share no transaction, so with this order an interruption leaves a change recorded, not
 * lost. The label comes from the store; profile and backup type arguments have no effect.
 */
#include "common/db/FileDatabaseCdpChanges.h"

#include <time.h>

#include "common/db/FileDatabaseNames.h"
#include "common/db/FileDatabaseSchema.h"
#include "common/db/FolderRows.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor {

namespace {

using Side = FileDatabaseStore::Side;

// Form in which paths are stored in cdp_temp: a file /a/x becomes '/a/x', a folder /a/b becomes
// '/a/b/'. The quotes are part of the stored text, so lookups must build their key here as well.
std::string quoted(std::string_view path, bool folder) {
  return "'" + std::string(path) + (folder ? "/'" : "'");
}

// "MM-dd-yyyy HH:mm:ss" in the local time zone; the epoch when empty or unreadable.
std::chrono::system_clock::time_point parseLmd(const std::string& text) {
  if (text.empty()) return {};
  // Zeroed first, because strptime fills in just the fields its format names.
  struct tm parts {};
  const char* end = ::strptime(text.c_str(), "%m-%d-%Y %H:%M:%S", &parts);
  // Text left over after the seconds makes the whole date unreadable, so a date with a suffix is
  // not half accepted.
  if (!end || *end != '\0') return {};
  // A negative value lets mktime work out whether daylight saving time applied on that date; 0
  // would shift summer dates by an hour.
  parts.tm_isdst = -1;
  const time_t seconds = ::mktime(&parts);
  if (seconds == static_cast<time_t>(-1)) return {};
  return velmor::DKUtility::timePointFromSeconds(seconds).value_or(std::chrono::system_clock::time_point{});
}

EnumeratedFileRecord creationRecord(const CdpChange& change, const std::string& path) {
  return {path, change.lmd, change.fileSize, change.isExcluded};
}

}  // namespace

// The match is exact, case included. Any other text gives nullopt, which the recording below turns
// into false.
std::optional<CDPUpdateType> FileDatabaseCdpChanges::updateTypeForName(std::string_view type) {
  if (type == "Creation") return CDPUpdateType::creation;
  if (type == "Rename") return CDPUpdateType::rename;
  if (type == "Parent_Rename") return CDPUpdateType::parentRename;
  if (type == "Content_Modified") return CDPUpdateType::contentModified;
  if (type == "Delete") return CDPUpdateType::deleted;
  return std::nullopt;
}

// The batch goes through the single-change overload in one transaction, which saves a commit per
// change. The rollback flag is left alone, so after a failed change or a stop the rows already
// written are still committed, while the caller gets false.
bool FileDatabaseCdpChanges::updateCDPChangesDuringBackupWithDetails(const std::vector<CdpChange>& changes,
                                                                     std::string_view profile,
                                                                     std::string_view backupType) {
  if (changes.empty()) return false;
  auto queue = store_.cdpDbQueue();
  if (!queue) return false;
  bool result = true;
  const bool ran = queue->inTransaction([&](Database& db, bool&) {
    for (const auto& change : changes) {
      if (store_.shouldStopDBOperation()) {
        result = false;
        return;
      }
      // The call stands before the && so that later changes are still recorded after one has
      // failed.
      result = updateCDPChangesDuringBackupWithDetails(change, profile, db, backupType) && result;
    }
  });
  return ran && result;
}

// Writes the one row of a path and backup set: update first, insert when the update matched
// nothing. An updated row keeps its rowid, so in the fetch, ordered by rowid, it stays at the
// place where the path was first recorded.
bool FileDatabaseCdpChanges::recordRow(Database& db, const std::string& key, CDPUpdateType type,
                                       const std::string& lmd, const std::optional<std::int64_t>& size,
                                       const std::string& updatedName) {
  const std::string label = store_.backupSetLabel();
  // An unknown size is stored as empty text, which keeps it apart from a real size of 0.
  const SqlValue sizeValue = size ? SqlValue(*size) : SqlValue("");
  if (!db.executeUpdate("UPDATE cdp_temp SET UPDATE_TYPE = ?, FILE_LMD = ?, FILE_SIZE = ?, UPDATED_NAME = ? "
                        "WHERE FILE_PATH = ? AND BKSET_NAME = ?",
                        {static_cast<int>(type), lmd, sizeValue, updatedName, key, label})) {
    return false;
  }
  // SQLite counts matched rows even when the new values equal the old ones, so recording the same
  // change twice adds no second row.
  if (db.changes() > 0) return true;
  return db.executeUpdate("INSERT INTO  cdp_temp (FILE_PATH,FILE_LMD,FILE_SIZE,BKSET_NAME,THUMB,UPDATED_NAME,"
                          "UPDATE_TYPE) VALUES(?,?,?,?,?,?,?)",
                          {key, lmd, sizeValue, label, 0, updatedName, static_cast<int>(type)});
}

// Folders keep their kind and, for renames, the new path. A file rename is split into a deletion
// and a creation, so the file rows written here are creations, content changes or deletions. What
// is already recorded for the path decides how a file change is coalesced.
bool FileDatabaseCdpChanges::updateCDPChangesDuringBackupWithDetails(const CdpChange& change, std::string_view,
                                                                     Database& db, std::string_view) {
  const auto type = updateTypeForName(change.type);
  if (!type || change.filePath.empty()) return false;
  const bool creationLike = *type == CDPUpdateType::creation || *type == CDPUpdateType::contentModified;
  const bool renameLike = *type == CDPUpdateType::rename || *type == CDPUpdateType::parentRename;
  if (change.isFolder) {
    // Folders are enumerated with their files: their own creation and content changes say nothing new.
    if (creationLike) return true;
    if (renameLike) {
      if (change.newPath.empty()) return false;
      return recordRow(db, quoted(change.filePath, true), *type, "", std::nullopt, quoted(change.newPath, true));
    }
    // What is left for a folder here is its deletion, which needs neither date nor new name.
    return recordRow(db, quoted(change.filePath, true), *type, "", std::nullopt, "");
  }

  const std::string key = quoted(change.filePath, false);
  std::optional<int> existing;
  std::string existingLmd;
  std::optional<std::int64_t> existingSize;
  // The row is read before recordRow overwrites it, and the result set ends with this if
  // statement, ahead of the writes.
  if (auto rs = db.executeQuery("SELECT UPDATE_TYPE, FILE_LMD, FILE_SIZE FROM cdp_temp WHERE FILE_PATH = ? AND "
                                "BKSET_NAME = ?",
                                {key, store_.backupSetLabel()});
      rs && rs->next()) {
    existing = rs->intForColumnIndex(0);
    existingLmd = rs->stringForColumnIndex(1);
    // An empty size stays nullopt; read as a number it would pass for 0.
    if (rs->stringForColumnIndex(2).size() > 0) existingSize = rs->longLongIntForColumnIndex(2);
  }
  // Both states count as new: after a recorded creation the content was not there before, and
  // after a recorded deletion the file has been put back.
  const bool existingIsNew = existing && (*existing == static_cast<int>(CDPUpdateType::creation) ||
                                          *existing == static_cast<int>(CDPUpdateType::deleted));

  if (renameLike) {
    if (change.newPath.empty()) return false;
    // A rename onto itself must stop here, or the deletion and the creation below would fight over
    // the same row.
    if (change.newPath == change.filePath) return true;
    std::string lmd = change.lmd;
    std::optional<std::int64_t> size = change.fileSize;
    // A rename report without a date keeps what was recorded of the file.
    if (lmd.empty() && existing && !existingLmd.empty()) {
      // Date and size are taken over together, so that the pair describes one state of the file.
      lmd = existingLmd;
      size = existingSize;
    }
    // Goes back through this method as a plain creation, which ends after one level. Example: /a/x
    // was recorded as created and is renamed to /a/y; the row of /a/x turns into a deletion and
    // /a/y gets a creation row with the date and size carried over.
    const CdpChange created{"Creation", change.newPath, false, "", lmd, size.value_or(0), change.isExcluded};
    // If the old path can't be written, the new one is not recorded either.
    return recordRow(db, key, CDPUpdateType::deleted, "", std::nullopt, "") &&
           updateCDPChangesDuringBackupWithDetails(created, "", db, "");
  }
  if (*type == CDPUpdateType::deleted) return recordRow(db, key, *type, "", std::nullopt, "");
  // A change of a file created (or replaced) during the backup is still its creation.
  const CDPUpdateType kept = *type == CDPUpdateType::contentModified && existingIsNew ? CDPUpdateType::creation : *type;
  // Example: a creation of size 10 followed by a content change to size 12 leaves one row, still a
  // creation, with size 12 and the new date.
  return recordRow(db, key, kept, change.lmd, change.fileSize, "");
}

// Each row is returned twice over: trimmed and parsed for the merge, and as the stored texts that
// removeCdpTempRecords needs to recognise it. A query that fails gives an empty list.
std::vector<CdpRecordedChange> FileDatabaseCdpChanges::fetchCdp_tempDataForUpdateType(std::int32_t type,
                                                                                      std::string_view,
                                                                                      std::string_view) {
  std::vector<CdpRecordedChange> out;
  auto queue = store_.cdpDbQueue();
  if (!queue) return out;
  const bool ran = queue->inDatabase([&](Database& db) {
    auto rs = db.executeQuery(
        "SELECT FILE_PATH, FILE_LMD, FILE_SIZE, THUMB, UPDATED_NAME FROM cdp_temp WHERE UPDATE_TYPE = ? AND "
        "BKSET_NAME = ? ORDER BY rowid",
        {type, store_.backupSetLabel()});
    while (rs && rs->next()) {
      CdpRecordedChange row;
      row.storedPath = rs->stringForColumnIndex(0);
      row.storedLmd = rs->stringForColumnIndex(1);
      // Read as text because the number below can't tell an empty size from 0.
      row.storedSize = rs->stringForColumnIndex(2);
      row.storedUpdatedName = rs->stringForColumnIndex(4);
      row.path = FileDatabaseNames::trimFirstLastCharacters(row.storedPath);
      row.lmd = parseLmd(row.storedLmd);
      row.size = rs->longLongIntForColumnIndex(2);
      row.thumb = rs->intForColumnIndex(3);
      row.updatedName = FileDatabaseNames::trimFirstLastCharacters(row.storedUpdatedName);
      row.updateType = type;
      out.push_back(std::move(row));
    }
  });
  // A block that threw halfway may have filled part of the list; a partial list is not handed out.
  if (!ran) out.clear();
  return out;
}

// Each delete names every recorded field, not just the path. Example: a row read with size 10 is
// overwritten with size 12 before the removal; the delete then matches nothing and the newer
// change waits for the next merge. Matching nothing is no failure, so the result stays true.
bool FileDatabaseCdpChanges::removeCdpTempRecords(const std::vector<CdpRecordedChange>& read) {
  auto queue = store_.cdpDbQueue();
  if (!queue) return false;
  bool result = true;
  const bool ran = queue->inTransaction([&](Database& db, bool&) {
    for (const auto& row : read) {
      // Sizes may be stored as numbers or as empty text. The cast brings both to text for the
      // comparison with storedSize, and IFNULL lets a null column equal an empty text.
      result = db.executeUpdate("DELETE FROM cdp_temp WHERE FILE_PATH = ? AND BKSET_NAME = ? AND UPDATE_TYPE = ? AND "
                                "IFNULL(FILE_LMD, '') = ? AND CAST(IFNULL(FILE_SIZE, '') AS TEXT) = ? AND "
                                "IFNULL(UPDATED_NAME, '') = ?",
                                {row.storedPath, store_.backupSetLabel(), row.updateType, row.storedLmd,
                                 row.storedSize, row.storedUpdatedName}) &&
               result;
    }
  });
  return ran && result;
}

bool FileDatabaseCdpChanges::removeCdpAllTempRecordsForProfileName(std::string_view, std::string_view) {
  auto queue = store_.cdpDbQueue();
  if (!queue) return false;
  // Stays false when the queue refuses the block, as inDatabase's own result is not looked at.
  bool result = false;
  queue->inDatabase([&](Database& db) {
    if (!db.tableExists("cdp_temp")) {
      store_.trace("kCreateCdpTempQuery starts", true);
      result = db.executeUpdate(FileDatabaseSchema::kCreateCdpTemp);
      store_.trace("kCreateCdpTempQuery stops", true);
    } else {
      // Limited to this backup set, and to kinds that mergeOfType has no merge for.
      result = db.executeUpdate("DELETE FROM cdp_temp WHERE BKSET_NAME = ? AND UPDATE_TYPE NOT IN (0,1,2,3,4)",
                                {store_.backupSetLabel()});
    }
    if (!result) {
      store_.trace(platform::format("removeCdpAllTempRecordsForProfileName  error %@ ", db.lastErrorMessage()), true);
    }
  });
  return result;
}

// The lists are moved into the block because the call returns before it runs; this object must
// live until then. The removal waits on the queue of the changes database, a different one from
// the main write queue the block occupies.
void FileDatabaseCdpChanges::mergeCdpChangesIntoDbWithUpdateType(std::int32_t type, std::vector<CdpChange> details,
                                                                 std::vector<CdpRecordedChange> read,
                                                                 std::string_view, std::string_view) {
  store_.postBlock(Side::main, [this, type, details = std::move(details), read = std::move(read)] {
    // A kind outside 0 to 4 counts as merged without touching the main database, so its rows are
    // removed instead of being offered again and again.
    const bool merged =
        store_.inTransaction(Side::main, [&](Database& db) { return type < 0 || type > 4 || mergeOfType(type, details, db); });
    // Rows of a merge that did not run stay for the next one.
    if (merged || type < 0 || type > 4) removeCdpTempRecords(read);
  });
}

// Entries are merged one at a time in the order given, since kinds can alternate: a creation
// followed by a deletion of the same path must end as a deletion. The call waits for the write, so
// the list can be captured by reference.
bool FileDatabaseCdpChanges::mergeCdpChangesIntoMainDbForFileDetails(const std::vector<CdpLiveEntry>& entries,
                                                                     std::string_view, std::string_view) {
  return store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      bool result = true;
      for (const auto& entry : entries) {
        if (store_.shouldStopDBOperation()) return false;
        if (entry.type < 0 || entry.type > 4) continue;
        result = mergeOfType(entry.type, {entry.data}, db) && result;
      }
      return result;
    });
  });
}

// A number without an enumerator passes through the switch and gives false; both callers filter to
// 0 to 4 beforehand.
bool FileDatabaseCdpChanges::mergeOfType(int type, const std::vector<CdpChange>& details, Database& db) {
  switch (static_cast<CDPUpdateType>(type)) {
    case CDPUpdateType::creation: return mergeCdpCreationChangesforFileDetails(details, "", db, "");
    case CDPUpdateType::rename: return mergeCdpRenamingChangesforFileDetails(details, "", db, "");
    case CDPUpdateType::parentRename: return mergeCdpParentRenamingChangesforFileDetails(details, "", db, "");
    case CDPUpdateType::contentModified: return mergeCdpContentModifiedChangesforFileDetails(details, "", db, "");
    case CDPUpdateType::deleted: return mergeCdpDeleteChangesforFileDetails(details, "", db, "");
  }
  return false;
}

// Gives the DIRID a change belongs to: for a folder its own row, for a file /a/b/c.txt the row of
// /a/b. With add set a missing folder gets a row; without it the answer is nullopt, which suits
// deletions.
std::optional<std::string> FileDatabaseCdpChanges::folderOfChange(const CdpChange& change, Database& db,
                                                                  FolderCache& cache, bool add) {
  const std::string folder = change.isFolder ? platform::Paths::standardize(change.filePath)
                                             : FileDatabaseNames::parentPath(change.filePath);
  if (auto found = cache.find(folder); found != cache.end()) return found->second;
  auto dirid = add ? FolderRows::idAddingMissing(folder, db, std::nullopt) : FolderRows::lookup(folder, db, std::nullopt);
  // A miss is not cached, so a folder that gets its row later in the same merge is still found.
  if (dirid) cache.emplace(folder, *dirid);
  return dirid;
}

// Collects the files and inserts them in one call; folders are left out.
bool FileDatabaseCdpChanges::mergeCdpCreationChangesforFileDetails(const std::vector<CdpChange>& details,
                                                                   std::string_view, Database& db, std::string_view) {
  std::vector<EnumeratedFileRecord> files;
  for (const auto& change : details) {
    if (!change.isFolder) files.push_back(creationRecord(change, change.filePath));
  }
  return records_.insertRecords(files, db, std::nullopt);
}

bool FileDatabaseCdpChanges::mergeCdpContentModifiedChangesforFileDetails(const std::vector<CdpChange>& details,
                                                                          std::string_view, Database& db,
                                                                          std::string_view) {
  FolderCache cache;
  bool result = true;
  for (const auto& change : details) {
    if (store_.shouldStopDBOperation()) return false;
    if (change.isFolder) continue;
    const auto dirid = folderOfChange(change, db, cache, true);
    if (!dirid) continue;
    // An empty hash with status 1 puts the file back among those that
    // fetchFilesFromDBForCheckSumCalculationWithOffSet selects, and CONSIDERED 0 lets it be taken
    // again.
    if (!db.executeUpdate("UPDATE dkfile SET HASH_VALUE = ?,CONSIDERED = ?, BACKUP_STATUS = ?, FILE_LMD = ?, "
                          "FILE_SIZE = ?  WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?",
                          {"", 0, "1", change.lmd, change.fileSize, FileDatabaseNames::fileName(change.filePath),
                           *dirid, store_.backupSetLabel()})) {
      result = false;
    } else if (db.changes() == 0) {
      // A changed file the database never saw still has to be backed up.
      result = records_.insertRecords({creationRecord(change, change.filePath)}, db, std::nullopt) && result;
    }
  }
  return result;
}

// Deletes the old row and inserts the new path, both in the caller's transaction. When the old
// folder has no row there is nothing to delete, and the new path is still inserted.
bool FileDatabaseCdpChanges::moveFile(const CdpChange& change, Database& db, FolderCache& cache) {
  if (change.newPath.empty()) return false;
  if (change.newPath == change.filePath) return true;
  CdpChange moved = change;
  if (const auto dirid = folderOfChange(change, db, cache, false)) {
    // Shared by the select and the delete, so both must keep the order name, folder, backup set.
    const std::vector<SqlValue> key = {FileDatabaseNames::fileName(change.filePath), *dirid, store_.backupSetLabel()};
    if (moved.lmd.empty()) {
      // A report without a date keeps the date and size known of the file.
      if (auto rs = db.executeQuery("SELECT FILE_LMD, FILE_SIZE FROM dkfile WHERE NAME = ? AND DIRID = ? AND "
                                    "BKSET_NAME = ?",
                                    key);
          rs && rs->next()) {
        // Has to be read before the delete below, which removes the only place these values are
        // kept.
        moved.lmd = rs->stringForColumnIndex(0);
        moved.fileSize = rs->longLongIntForColumnIndex(1);
      }
    }
    if (!db.executeUpdate("DELETE FROM dkfile WHERE NAME = ? AND DIRID= ? AND BKSET_NAME = ?", key)) return false;
  }
  return records_.insertRecords({creationRecord(moved, change.newPath)}, db, std::nullopt);
}

// Points the files of folders below the moved one at folder rows under the new path, adding those
// rows as needed. Example: moving /a/b to /x takes /a/b/c, keeps the part after the old path, /c,
// and gives /x/c.
bool FileDatabaseCdpChanges::moveSubfolders(const std::string& from, const std::string& to, Database& db) {
  // Read to the end before anything is written, because the loop below can add rows to dkfolder,
  // the table being searched.
  std::vector<std::pair<std::string, std::string>> below;
  // The pattern starts with the stored opening quote and has a slash after the old path, so a
  // sibling such as /a/bc is not taken for a child of /a/b. Escaping makes % and _ in folder names
  // match themselves.
  if (auto rs = db.executeQuery("SELECT DIRID, NAME FROM dkfolder WHERE NAME LIKE ? ESCAPE '\\'",
                                {"'" + FileDatabaseNames::escapeLike(from) + "/_%"})) {
    while (rs->next()) {
      below.emplace_back(FileDatabaseNames::trimFirstLastCharacters(rs->stringForColumnIndex(1)),
                         rs->stringForColumnIndex(0));
    }
  }
  bool result = true;
  for (const auto& [name, oldId] : below) {
    if (store_.shouldStopDBOperation()) return false;
    // The cut uses the length of the plain path, not of the escaped one in the pattern.
    const std::string target = platform::Paths::standardize(to + name.substr(from.size()));
    const auto newId = FolderRows::idAddingMissing(target, db, std::nullopt);
    if (!newId) {
      result = false;
      continue;
    }
    if (*newId == oldId) continue;
    result = db.executeUpdate("UPDATE dkfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ? WHERE "
                              "DIRID = ?",
                              {"", "0", "1", *newId, oldId}) &&
             result;
  }
  return result;
}

// Folder rows are not renamed: the target gets its own row and the files are moved over by
// changing their DIRID. The cleared hash and status 1 make them due again under the new path.
bool FileDatabaseCdpChanges::moveFolder(const CdpChange& change, Database& db, FolderCache& cache,
                                        bool allBackupSets) {
  if (change.newPath.empty()) return false;
  const std::string from = platform::Paths::standardize(change.filePath);
  const std::string to = platform::Paths::standardize(change.newPath);
  if (from == to) return true;
  const auto oldId = folderOfChange(change, db, cache, true);
  const auto newId = FolderRows::idAddingMissing(to, db, std::nullopt);
  if (!oldId || !newId) return false;
  bool result =
      allBackupSets
          ? db.executeUpdate("UPDATE dkfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ? WHERE "
                             "DIRID = ?",
                             {"", "0", "1", *newId, *oldId})
          : db.executeUpdate("UPDATE dkfile SET HASH_VALUE = ?,CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ? WHERE "
                             "DIRID = ? AND BKSET_NAME = ?",
                             {"", 0, "1", *newId, *oldId, store_.backupSetLabel()});
  // The subfolders come first in the expression so that they are moved even when the update above
  // failed.
  return moveSubfolders(from, to, db) && result;
}

// The flag matters for folders; moveFile doesn't receive it.
bool FileDatabaseCdpChanges::mergeCdpRenamingChangesforFileDetails(const std::vector<CdpChange>& details,
                                                                   std::string_view, Database& db, std::string_view) {
  return mergeMoves(details, db, true);
}

bool FileDatabaseCdpChanges::mergeCdpParentRenamingChangesforFileDetails(const std::vector<CdpChange>& details,
                                                                         std::string_view, Database& db,
                                                                         std::string_view) {
  // Whether or not the last component changed too, the item now lives at the new path.
  return mergeMoves(details, db, false);
}

// Moves are applied in list order, which chains rely on: /a to /b and then /b to /c leaves the
// files under /c. One folder cache serves the whole list.
bool FileDatabaseCdpChanges::mergeMoves(const std::vector<CdpChange>& details, Database& db, bool allBackupSets) {
  FolderCache cache;
  bool result = true;
  for (const auto& change : details) {
    if (store_.shouldStopDBOperation()) return false;
    result = (change.isFolder ? moveFolder(change, db, cache, allBackupSets) : moveFile(change, db, cache)) && result;
  }
  return result;
}

// Removes rows from dkfile and leaves dkfolder as it is, so folder ids in the cache stay valid
// while the loop runs.
bool FileDatabaseCdpChanges::mergeCdpDeleteChangesforFileDetails(const std::vector<CdpChange>& details,
                                                                 std::string_view, Database& db, std::string_view) {
  FolderCache cache;
  bool result = true;
  const std::string label = store_.backupSetLabel();
  for (const auto& change : details) {
    if (store_.shouldStopDBOperation()) return false;
    if (change.isFolder) {
      // The root is never deleted: its subtree is the whole set.
      if (FileDatabaseNames::isRoot(change.filePath)) continue;
      const std::string folder = platform::Paths::standardize(change.filePath);
      // The slash before % keeps siblings out: deleting /a/b leaves the files of /a/bc alone.
      const std::string pattern = "'" + FileDatabaseNames::escapeLike(folder) + "/%'";
      result = db.executeUpdate("DELETE FROM dkfile WHERE DIRID IN (SELECT DIRID FROM dkfolder WHERE NAME LIKE ? "
                                "ESCAPE '\\') AND BKSET_NAME = ?",
                                {pattern, label}) &&
               result;
      continue;
    }
    // Nothing of a folder without a row can be deleted.
    const auto dirid = folderOfChange(change, db, cache, false);
    if (!dirid) continue;
    result = db.executeUpdate("DELETE FROM dkfile WHERE NAME = ? AND DIRID= ? AND BKSET_NAME = ?",
                              {FileDatabaseNames::fileName(change.filePath), *dirid, label}) &&
             result;
  }
  return result;
}

}  // namespace velmor
