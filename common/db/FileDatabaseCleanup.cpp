#include "common/db/FileDatabaseCleanup.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <charconv>
#include <unordered_map>

#include <sqlcipher/sqlite3.h>

#include "common/db/FileDatabaseNames.h"
#include "common/db/FolderRows.h"
#include "common/db/Statement.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace {

using Side = FileDatabaseStore::Side;

std::string subtreePattern(std::string_view folderWithSlash) {
  return "'" + FileDatabaseNames::escapeLike(folderWithSlash) + "%";
}

// One list file of a run. The text goes to a new file made inside the checked folder, through its own
// descriptor, and is renamed into place at the end: the daemon never reopens by path a file that the
// profile's user could have replaced with a link, and the application never reads a half-written list.
class ListFile {
 public:
  ListFile(std::string path, std::optional<platform::SecureFile::Owner> owner)
      : path_(std::move(path)),
        folder_(platform::Paths::parent(path_)),
        name_(platform::Paths::lastComponent(path_)),
        temporary_("." + name_ + ".part"),
        owner_(owner) {}
  ~ListFile() {
    if (fd_) discard();
  }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  bool append(const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    if (!fd_) {
      platform::SecureFile::Status status;
      fd_ = platform::SecureFile::createInFolder(folder_, temporary_, 0600, owner_, &status);
      if (!fd_) return false;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Puts the written list in place; true also when nothing was written (no file is made then).
  bool commit() {
    if (!fd_) return true;
    const bool synced = ::fsync(fd_.get()) == 0;
    fd_.reset();
    platform::SecureFile::Fd folder = platform::SecureFile::openFolder(folder_);
    if (!synced || !folder || ::renameat(folder.get(), temporary_.c_str(), folder.get(), name_.c_str()) != 0) {
      if (folder) ::unlinkat(folder.get(), temporary_.c_str(), 0);
      return false;
    }
    return true;
  }

 private:
  void discard() {
    fd_.reset();
    if (auto folder = platform::SecureFile::openFolder(folder_)) ::unlinkat(folder.get(), temporary_.c_str(), 0);
  }

  std::string path_, folder_, name_, temporary_;
  std::optional<platform::SecureFile::Owner> owner_;
  platform::SecureFile::Fd fd_;
};

}  // namespace

std::optional<std::string> FileDatabaseCleanup::listFilePath(const char* key) const {
  const std::string format = DKLocalizedString(std::string_view(key));
  if (format == key) return std::nullopt;
  const auto home = platform::Paths::homeDirectoryForUser(store_.profileName());
  if (!home) return std::nullopt;
  return platform::Paths::standardize(platform::format(format, *home, store_.userName()));
}

std::vector<FileDatabaseCleanup::CleanupRow> FileDatabaseCleanup::cleanupRows(const std::vector<std::string>& paths) {
  std::vector<CleanupRow> rows;
  rows.reserve(paths.size());
  for (const auto& path : paths)
    if (!path.empty())
      rows.push_back({FileDatabaseNames::parentPathView(path), FileDatabaseNames::fileName(path),
                      DKUtility::isSupportedImage(path)});
  return rows;
}

bool FileDatabaseCleanup::updateCleanupTableWithFilePaths(const std::vector<std::string>& paths,
                                                          std::string_view profile, std::string_view backupType,
                                                          RecordsWriteProblem* problem) {
  return updateCleanupTableWithRows(cleanupRows(paths), profile, backupType, problem);
}

bool FileDatabaseCleanup::updateCleanupTableWithRows(const std::vector<CleanupRow>& rows, std::string_view,
                                                     std::string_view, RecordsWriteProblem* problem) {
  int failedCode = 0;
  const bool result = store_.inTransaction(
      Side::cleanup,
      [&](Database& db) {
        db.beginBulkWork();
        return addCleanupRows(rows, db, &failedCode);
      },
      &failedCode);
  store_.inDatabase(Side::cleanup, [](Database& db) { db.endBulkWork(); });
  if (!result && problem) *problem = store_.writeProblem(failedCode);
  return result;
}

bool FileDatabaseCleanup::addEntriesToCleanupTableWithFilePaths(const std::vector<std::string>& paths,
                                                                std::string_view, Database& db,
                                                                std::string_view) {
  return addCleanupRows(cleanupRows(paths), db);
}

bool FileDatabaseCleanup::addCleanupRows(const std::vector<CleanupRow>& rows, Database& db, int* failedCode) {
  const bool production = store_.accountType() == FileDatabaseStore::kProductionAccount;
  const std::optional<std::string> mpcName = production ? std::optional(store_.mpcName()) : std::nullopt;
  const std::string label = store_.backupSetLabel();
  const std::string marker = production ? "" : "NA";
  // Rows go in groups of kRowsPerInsert through one prepared statement each: a statement run costs SQLite
  // more than a row (the table's sequence is written once a run). The values every row shares are
  // numbered parameters bound once: ?1 "", ?2 the marker, ?3 "NA", ?4 0, ?5 the label; a row's own are
  // its folder id, name and thumbnail state.
  constexpr int kShared = 5;
  auto sqlFor = [](std::size_t rows) {
    std::string sql =
        "INSERT OR IGNORE INTO dkfile_cleanup (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
        "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE, THUMB, SEEK_ID, FULLPATHSEEK_ID, EXCLUDED) VALUES";
    for (std::size_t row = 0; row < rows; ++row) {
      const std::size_t first = kShared + 1 + row * 3;
      sql += row ? ",(?" : "(?";
      sql += std::to_string(first) + ",?" + std::to_string(first + 1) + ",?1,?1,?1,?2,?3,?4,?5,?1,?" +
             std::to_string(first + 2) + ",?1,?1,?1)";
    }
    return sql;
  };
  const std::string groupSql = sqlFor(kRowsPerInsert);

  // A folder's id as its row stores it: the integer, or the text when it is none.
  struct FolderId {
    std::string text;
    std::optional<sqlite3_int64> number;
  };
  struct Row {
    const FolderId* dirid;
    const CleanupRow* row;
  };
  std::vector<Row> waiting;
  waiting.reserve(kRowsPerInsert);
  bool result = true;
  // A refusal that is not the row's own (a constraint) refuses every row alike: the batch ends there.
  bool ended = false;
  const auto endUnlessRowsOwn = [&](int code) {
    if (code == SQLITE_CONSTRAINT) return;
    ended = true;
    if (failedCode) *failedCode = code;
  };
  auto insertWaiting = [&] {
    if (waiting.empty()) return;
    // A whole group runs the connection's kept statement (folder lookups in between may have run others);
    // the last, shorter group one of its own.
    Statement tail;
    Statement* statement = nullptr;
    if (waiting.size() == kRowsPerInsert) {
      statement = db.reusableStatement(groupSql);
    } else if ((tail = Statement::prepare(db.handle(), sqlFor(waiting.size()))).valid()) {
      statement = &tail;
    }
    bool ran = statement && statement->bind({"", marker, "NA", 0, label});
    if (ran) {
      sqlite3_stmt* const handle = statement->get();
      int index = kShared + 1;
      for (const auto& [dirid, row] : waiting) {
        // DIRID and THUMB have integer affinity, so their numbers go in as numbers: the stored values are the
        // same and SQLite need not convert text each row.
        if (dirid->number)
          sqlite3_bind_int64(handle, index++, *dirid->number);
        else
          sqlite3_bind_text(handle, index++, dirid->text.data(), static_cast<int>(dirid->text.size()), SQLITE_STATIC);
        sqlite3_bind_text(handle, index++, row->name.data(), static_cast<int>(row->name.size()), SQLITE_STATIC);
        sqlite3_bind_int(handle, index++, row->image ? 1 : 0);
      }
      ran = sqlite3_step(handle) == SQLITE_DONE;
    }
    if (!ran) {
      store_.trace(platform::format("addEntriesToCleanupTableWithFilePaths error %@ ",
                                    std::string(sqlite3_errmsg(db.handle()))),
                   true);
      result = false;
      endUnlessRowsOwn(sqlite3_errcode(db.handle()) & 0xff);
    }
    // Also drops the bindings, which point into this batch.
    if (statement) statement->reset();
    waiting.clear();
  };

  // Folder ids are node-stable in an unordered_map, so the rows may point at them. Paths come mostly folder
  // by folder: the last folder's entry is tried first.
  std::unordered_map<std::string, FolderId> folders;
  const std::pair<const std::string, FolderId>* last = nullptr;
  for (const CleanupRow& row : rows) {
    if (ended) break;
    const std::string_view parent = row.folder;
    if (!last || last->first != parent) {
      std::string key(parent);
      auto cached = folders.find(key);
      if (cached == folders.end()) {
        auto dirid = FolderRows::idAddingMissing(key, db, mpcName);
        if (!dirid) {
          if (const int code = db.lastErrorCode() & 0xff;
              code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE && code != SQLITE_CONSTRAINT) {
            result = false;
            endUnlessRowsOwn(code);
          }
          continue;
        }
        FolderId id{std::move(*dirid), std::nullopt};
        sqlite3_int64 number = 0;
        const char* const end = id.text.data() + id.text.size();
        if (const auto [at, error] = std::from_chars(id.text.data(), end, number);
            error == std::errc() && at == end && !id.text.empty() && std::to_string(number) == id.text)
          id.number = number;
        cached = folders.emplace(std::move(key), std::move(id)).first;
      }
      last = &*cached;
    }
    waiting.push_back({&last->second, &row});
    if (waiting.size() == kRowsPerInsert) insertWaiting();
  }
  if (!ended) insertWaiting();
  return result;
}

bool FileDatabaseCleanup::entryIsReachable(std::string_view entry) const {
  if (!presence_.isVolumeAvailable(entry)) return false;
  const std::string root = platform::Paths::volumesRoot();
  if (!platform::Paths::isInside(entry, root)) return true;
  const auto volume = DKUtility::volumeMonitor()->volumeForPath(entry);
  return volume && DKUtility::isWritableFileAtPath(volume->mountPoint);
}

std::vector<std::string> FileDatabaseCleanup::thumbnailNames(std::string_view serverPath) {
  std::vector<std::string> names;
  const bool video = DKUtility::isSupportedImageFile(serverPath, true);
  if (!video && !DKUtility::isSupportedImageFile(serverPath, false)) return names;
  const std::string path(serverPath);
  for (const char* suffix : {"_THINT", "_THSML", "_THTIN"}) names.push_back(path + suffix);
  if (video) names.push_back(path + "_THVID");
  return names;
}

std::optional<std::string> FileDatabaseCleanup::getFileToDelete(std::string_view stored, std::string_view mpcName,
                                                                bool production) const {
  std::string path(stored);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (!mpcName.empty() && path.starts_with(mpcName)) path.erase(0, mpcName.size());
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // A file on an absent drive, or one that cannot be read now, is not taken for deleted.
  if (presence_.stateOfPath(path) != LocalPathPresence::State::missing) return std::nullopt;
  if (production) return path;
  if (mpcName.empty()) return std::nullopt;
  return platform::Paths::join(mpcName, path);
}

bool FileDatabaseCleanup::fetchAndWriteFilesForCleanupForProfile(std::string_view, std::string_view,
                                                                 const std::vector<std::string>& backupSet) {
  return listingRun(std::nullopt, backupSet);
}

bool FileDatabaseCleanup::fetchAndWriteFilesForProductionCleanupForProfile(std::string_view, std::string_view,
                                                                           const std::vector<std::string>& backupSet) {
  return listingRun(store_.mpcName(), backupSet);
}

bool FileDatabaseCleanup::listingRun(const std::optional<std::string>& productionMpc,
                                     const std::vector<std::string>& backupSet) {
  const auto allPath = listFilePath(kAllFilesListKey);
  const auto deletedPath = listFilePath(kDeletedFilesListKey);
  const auto thumbnailPath = listFilePath(kThumbnailListKey);
  if (!allPath || !deletedPath || !thumbnailPath) {
    store_.trace("fetchAndWriteFilesForCleanup: no list file location", true);
    return false;
  }
  for (const auto& path : {*deletedPath, *allPath, *thumbnailPath}) platform::SecureFile::remove(path);
  std::string error;
  if (!store_.files().prepareFolder(platform::Paths::parent(*allPath), &error) ||
      !store_.files().prepareFolder(platform::Paths::parent(*deletedPath), &error) ||
      !store_.files().prepareFolder(platform::Paths::parent(*thumbnailPath), &error)) {
    store_.trace(platform::format("fetchAndWriteFilesForCleanup: %@", error), true);
    return false;
  }
  std::optional<platform::SecureFile::Owner> owner;
  if (::geteuid() == 0) {
    if (auto ids = platform::Paths::idsForUser(store_.profileName())) owner = {ids->first, ids->second};
  }
  const bool production = productionMpc.has_value();

  return store_.writeAndWait(Side::cleanup, true, [&] {
    ListFile all(*allPath, owner), deleted(*deletedPath, owner), thumbnails(*thumbnailPath, owner);
    bool written = true;
    const std::string label = store_.backupSetLabel();
    const std::string mpcName = store_.mpcName();
    const bool ran = store_.inTransaction(Side::cleanup, [&](Database& db) {
      std::vector<std::string> allBatch, deletedBatch;
      for (const auto& entry : backupSet) {
        if (entry.empty() || !entryIsReachable(entry)) continue;
        std::string sql =
            "SELECT dkfolder.NAME, dkfile_cleanup.NAME FROM dkfile_cleanup INNER JOIN dkfolder ON "
            "dkfile_cleanup.DIRID = dkfolder.DIRID WHERE dkfile_cleanup.BKSET_NAME = ?";
        std::vector<SqlValue> values = {label};
        if (entry.back() == '/') {
          sql += " AND dkfolder.NAME LIKE ? ESCAPE '\\'";
          values.emplace_back(subtreePattern(entry));
        } else {
          sql += " AND dkfolder.NAME = ? AND dkfile_cleanup.NAME = ?";
          values.emplace_back(FileDatabaseNames::parentFolderName(entry));
          values.emplace_back(FileDatabaseNames::fileName(entry));
        }
        if (productionMpc) {
          sql += " AND dkfolder.MPC_NAME = ?";
          values.emplace_back(*productionMpc);
        }
        auto rs = db.executeQuery(sql, values);
        while (rs && rs->next()) {
          const std::string path =
              FileDatabaseNames::fullPath(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1));
          allBatch.push_back(path);
          if (auto serverPath = getFileToDelete(path, mpcName, production)) {
            deletedBatch.push_back(path);
            written = thumbnails.append(thumbnailNames(*serverPath)) && written;
          }
          if (allBatch.size() >= kListBatch) {
            written = all.append(allBatch) && written;
            allBatch.clear();
          }
          if (deletedBatch.size() >= kListBatch) {
            written = deleted.append(deletedBatch) && written;
            deletedBatch.clear();
          }
        }
      }
      written = all.append(allBatch) && written;
      written = deleted.append(deletedBatch) && written;
      if (!production) store_.trace("fetchAndWriteFilesForCleanup Completed", true);
      if (db.lastErrorCode() != 0 && db.lastErrorCode() != 100 && db.lastErrorCode() != 101) {
        store_.trace(platform::format(production ? "fetchAndWriteFilesForProductionCleanupForProfile  error %@ for path %@"
                                                 : "fetchAndWriteFilesForCleanupForProfile  error %@ for path %@",
                                      db.lastErrorMessage(), store_.cleanupDBPath()),
                     true);
      }
      return true;
    });
    // Lists of a run that failed anywhere are not put in place: the application acts on them.
    if (!ran || !written) return false;
    return all.commit() && deleted.commit() && thumbnails.commit();
  });
}

std::vector<PeriodicCleanupEntry> FileDatabaseCleanup::fetchFilesForPeriodicCleanupFromDBWithBackupset(
    const std::vector<std::string>& backupSet, std::string_view, std::string_view, std::string_view timeStamp) {
  std::vector<PeriodicCleanupEntry> out;
  const std::string label = store_.backupSetLabel();
  const bool production = store_.accountType() == FileDatabaseStore::kProductionAccount;
  const std::string mpcName = production ? store_.mpcName() : std::string();
  const bool ran = store_.inDatabase(Side::cleanup, [&](Database& db) {
    for (const auto& entry : backupSet) {
      if (entry.empty() || !entryIsReachable(entry)) continue;
      std::string folderCondition;
      std::vector<SqlValue> values = {label, timeStamp};
      if (entry.back() == '/') {
        folderCondition = "NAME LIKE ? ESCAPE '\\'";
        values.emplace_back(subtreePattern(entry));
      } else {
        folderCondition = "NAME = ?";
        values.emplace_back(FileDatabaseNames::parentFolderName(entry));
      }
      if (production) {
        folderCondition += " AND MPC_NAME = ?";
        values.emplace_back(mpcName);
      }
      std::string sql =
          "SELECT dkfolder.NAME, dkfile_cleanup.NAME, dkfile_cleanup.SYNC_DATE, dkfile_cleanup.BKSET_LMD FROM "
          "dkfile_cleanup INNER JOIN dkfolder ON dkfile_cleanup.DIRID = dkfolder.DIRID WHERE "
          "dkfile_cleanup.BKSET_NAME = ? AND dkfile_cleanup.BKSET_LMD IS NOT NULL AND dkfile_cleanup.BKSET_LMD != ? "
          "AND dkfile_cleanup.DIRID IN (SELECT DIRID FROM dkfolder WHERE " +
          folderCondition + ")";
      if (entry.back() != '/') {
        sql += " AND dkfile_cleanup.NAME = ?";
        values.emplace_back(FileDatabaseNames::fileName(entry));
      }
      sql += " ORDER BY dkfolder.NAME";
      auto rs = db.executeQuery(sql, values);
      while (rs && rs->next()) {
        PeriodicCleanupEntry item;
        item.filePath = FileDatabaseNames::fullPath(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1));
        if (!rs->columnIndexIsNull(2)) {
          item.syncDate = rs->stringForColumnIndex(2);
          item.bksetLmd = rs->stringForColumnIndex(3);
        }
        out.push_back(std::move(item));
      }
    }
  });
  if (!ran) out.clear();
  return out;
}

void FileDatabaseCleanup::updateSyncDateInDkfilescleanupForFiles(std::vector<SyncDateEntry> entries,
                                                                 std::string_view, std::string_view) {
  store_.postBlock(Side::cleanup, [this, entries = std::move(entries)] { updateSyncDates(entries, std::nullopt); });
}

void FileDatabaseCleanup::updateSyncDateInProductionDkfilescleanupForFiles(std::vector<SyncDateEntry> entries,
                                                                           std::string_view, std::string_view) {
  store_.postBlock(Side::cleanup,
                   [this, entries = std::move(entries)] { updateSyncDates(entries, store_.mpcName()); });
}

void FileDatabaseCleanup::updateSyncDates(const std::vector<SyncDateEntry>& entries,
                                          const std::optional<std::string>& mpcName) {
  const std::string label = store_.backupSetLabel();
  store_.inTransaction(Side::cleanup, [&](Database& db) {
    std::unordered_map<std::string, std::string> folders;
    for (const auto& entry : entries) {
      if (entry.fileName.empty()) continue;
      const std::string parent = FileDatabaseNames::parentPath(entry.fileName);
      auto cached = folders.find(parent);
      if (cached == folders.end()) {
        auto dirid = FolderRows::idAddingMissing(parent, db, mpcName);
        if (!dirid) continue;
        cached = folders.emplace(parent, *dirid).first;
      }
      if (!db.executeUpdate("UPDATE dkfile_cleanup SET SYNC_DATE = ? WHERE NAME = ? AND BKSET_NAME = ? AND DIRID = ?",
                            {entry.syncStatus, FileDatabaseNames::fileName(entry.fileName), label, cached->second})) {
        store_.trace(platform::format("deleteFilesFromFileTableWithFilePaths 1 error %@ ", db.lastErrorMessage()), true);
      }
    }
    return true;
  });
}

void FileDatabaseCleanup::removeDeletedFilesFromDkfile_cleanup(std::vector<std::string> paths, std::string_view,
                                                               std::string_view) {
  store_.postBlock(Side::cleanup, [this, paths = std::move(paths)] { removeDeleted(paths, std::nullopt); });
}

void FileDatabaseCleanup::removeDeletedFilesFromProductionDkfile_cleanup(std::vector<std::string> paths,
                                                                         std::string_view, std::string_view,
                                                                         std::string_view mpcName) {
  store_.postBlock(Side::cleanup, [this, paths = std::move(paths), mpc = std::string(mpcName)] {
    removeDeleted(paths, mpc);
    store_.trace(platform::format("removeDeletedFilesFromProductionDkfile_cleanup for file count: %lu", paths.size()),
                 true);
  });
}

void FileDatabaseCleanup::removeDeleted(const std::vector<std::string>& paths,
                                        const std::optional<std::string>& mpcName) {
  const std::string label = store_.backupSetLabel();
  const std::string machine = mpcName ? " AND MPC_NAME = ?" : "";
  store_.inTransaction(Side::cleanup, [&](Database& db) {
    for (const auto& path : paths) {
      // The root's subtree is every recorded file: a listing that names it removes nothing.
      if (path.empty() || FileDatabaseNames::isRoot(path)) continue;
      bool ok;
      if (path.back() == '/') {
        std::vector<SqlValue> values = {label, subtreePattern(path)};
        if (mpcName) values.emplace_back(*mpcName);
        ok = db.executeUpdate("DELETE FROM dkfile_cleanup WHERE BKSET_NAME = ? AND DIRID IN (SELECT DIRID FROM "
                              "dkfolder WHERE NAME LIKE ? ESCAPE '\\'" + machine + ")",
                              values);
      } else {
        std::vector<SqlValue> values = {label, FileDatabaseNames::fileName(path),
                                        FileDatabaseNames::parentFolderName(path)};
        if (mpcName) values.emplace_back(*mpcName);
        ok = db.executeUpdate("DELETE FROM dkfile_cleanup WHERE BKSET_NAME = ? AND NAME = ? AND DIRID IN (SELECT "
                              "DIRID FROM dkfolder WHERE NAME = ?" + machine + ")",
                              values);
      }
      if (!ok) {
        store_.trace(platform::format("deleteFilesFromFileTableWithFilePaths 1 error %@ ", db.lastErrorMessage()), true);
      }
    }
    return true;
  });
}

void FileDatabaseCleanup::updateCleanupTableForProfile(std::string_view, std::string_view) {
  store_.postBlock(Side::cleanup, [this] {
    store_.inTransaction(Side::cleanup, [this](Database& db) {
      if (!db.tableExists("dkfile")) return true;
      const char* columns =
          "DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, BKSET_NAME, "
          "HASH_VALUE, THUMB, EXCLUDED, CONSIDERED, SEEK_ID, FULLPATHSEEK_ID";
      if (!db.executeUpdate(platform::format("INSERT OR IGNORE INTO dkfile_cleanup (%@) SELECT %@ FROM dkfile WHERE "
                                             "BKSET_NAME = ? AND BACKUP_STATUS = 0",
                                             columns, columns),
                            {store_.backupSetLabel()})) {
        store_.trace(platform::format("updateCleanupTableForProfile  error %@ for path %@", db.lastErrorMessage(),
                                      store_.cleanupDBPath()),
                     true);
      }
      return true;
    });
  });
}

std::uint64_t FileDatabaseCleanup::fetchTotalFileCountFromDkfiles_cleanupforProfile(std::string_view,
                                                                                   std::string_view) {
  std::uint64_t count = 0;
  store_.inDatabase(Side::cleanup, [&](Database& db) {
    count = static_cast<std::uint64_t>(
        db.longForQuery("SELECT COUNT(*) FROM dkfile_cleanup WHERE BKSET_NAME = ?", {store_.backupSetLabel()})
            .value_or(0));
  });
  return count;
}

}  // namespace velmor
