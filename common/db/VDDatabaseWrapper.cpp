/*
 * Records file changes as rows of small SQLite change files, merges those into a master
 * FILE_TABLE, and sums sizes from that table. A change file is written under a ".dkt.progress"
 * name, and unInitializeDatabase closes it and renames it to ".dkt", the extension the folder
 * merge looks for. mergeDatabase applies one change file and cleanupDatabaseAtPath those found
 * below a folder; both bring the master's table into form with prepareMaster and replay the rows
 * with mergeOpenInto, inside a transaction on the master. database_ is shared by writing and
 * merging, so opening something new first closes what was open.
 */
#include "common/db/VDDatabaseWrapper.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace velmor {

namespace fs = std::filesystem;

namespace record_db_detail {

constexpr auto kOpenPause = std::chrono::seconds(1);
constexpr int kReadOnly = 1;
constexpr const char* kInsertMaster =
    "INSERT INTO FILE_TABLE (FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER, BKSET_LMD, "
    "SYNC_DATE) VALUES (?,?,?,?,?,?,?,?)";
constexpr const char* kInsertTemp =
    "INSERT INTO FILE_TABLE_TEMP (FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER, "
    "OPERATION_TYPE, BKSET_LMD, SYNC_DATE) VALUES (?,?,?,?,?,?,?,?,?)";
// A prefix compared byte for byte: no LIKE, so "%" and "_" in names are plain characters.
constexpr const char* kBelowPrefix = "substr(CAST(FILEPATH AS BLOB), 1, ?) = CAST(? AS BLOB)";

// lstat does not follow links, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Record databases are the daemon's: root, group velmor (whose programs read the quota), nobody else. A
// user's own change files are the user's alone.
void restrictToGroup(const std::string& path, bool isFolder, bool ownerOnly) {
  // The checks and changes go through one descriptor, so they apply to the same file even if the
  // path is replaced meanwhile. O_NOFOLLOW refuses a link as the last component, and a file that
  // does not open or has another owner keeps its mode.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0)));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (ownerOnly) {
    ::fchmod(fd.get(), isFolder ? 0700 : 0600);
    return;
  }
  struct group entry {};
  struct group* found = nullptr;
  char buffer[1024];
  // An owner of -1 leaves the owner unchanged. When the group is not found this step is skipped,
  // and the mode below is set either way.
  if (getgrnam_r("velmor", &entry, buffer, sizeof buffer, &found) == 0 && found)
    (void)!::fchown(fd.get(), static_cast<uid_t>(-1), found->gr_gid);
  ::fchmod(fd.get(), isFolder ? 0750 : 0640);
}

// Each field has a fixed width and runs from year to second, so these texts sort by time as plain
// strings. The merge relies on that for its order.
std::string utcDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(buffer, n);
}

// NULL gives empty text, and a real number gets six decimals: 1.5 becomes "1.500000".
std::string textOf(const SqlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.storage())) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value.storage())) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value.storage())) return std::to_string(*d);
  return {};
}

// NULL becomes "NA", the same text prepareMaster gives as the default of these columns. Empty text
// stays empty.
SqlValue orNA(const ResultSet& rs, int index) {
  if (rs.columnIndexIsNull(index)) return SqlValue("NA");
  return SqlValue(rs.stringForColumnIndex(index));
}


}  // namespace record_db_detail

namespace rd = record_db_detail;

VDDatabaseWrapper::VDDatabaseWrapper() = default;
VDDatabaseWrapper::~VDDatabaseWrapper() = default;

// The ".dk" is added here, so callers pass the bare name; openDatabaseAtPath, in contrast, joins
// its name exactly as given.
std::string VDDatabaseWrapper::masterPath(std::string_view folder, std::string_view name) {
  return platform::Paths::join(folder, std::string(name) + ".dk");
}

void VDDatabaseWrapper::pause(std::chrono::milliseconds duration) const {
  if (pause_)
    pause_(duration);
  else
    std::this_thread::sleep_for(duration);
}

void VDDatabaseWrapper::trace(const std::string& line) const {
  if (mergeTrace_)
    mergeTrace_(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::string VDDatabaseWrapper::newChangeFilePath(const std::string& folder) const {
  // Two change files made in one second get different names, in the order they were made.
  const std::string stem = platform::Paths::join(folder, rd::utcDateText());
  for (int n = 0;; ++n) {
    // The first try has no counter and the second has "_001". The bare name still sorts first,
    // because "." is lower than "_", so the merge applies the two files in the order they were
    // made.
    char counter[16];
    std::snprintf(counter, sizeof counter, "_%03d", n);
    const std::string base = n == 0 ? stem : stem + counter;
    // The exclusive open below tests only the ".progress" name, so a finished file with the same
    // stem has to be looked for separately.
    if (rd::exists(base + ".dkt")) continue;
    // Made exclusively, so two writers (this daemon's updaters, or another process) never share a file.
    const int fd = ::open((base + ".dkt.progress").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0) {
      ::close(fd);
      return base + ".dkt.progress";
    }
    // Only a taken name is worth another counter. Another error, such as a folder that cannot be
    // written, would come back for each number and the loop would not end, so the path is returned
    // and openNew finds out whether it opens.
    if (errno != EEXIST) return base + ".dkt.progress";
  }
}

bool VDDatabaseWrapper::openNew(const std::string& path, const char* createStatement, std::string* error) {
  database_ = std::make_unique<Database>(path);
  database_->setLogsErrors(false);
  pause(rd::kOpenPause);
  if (!database_->openWithOutKey()) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  // For a new file this comes before the table is created, so no row is written under the wider
  // mode.
  rd::restrictToGroup(path, false, ownerOnly_);
  if (!database_->executeUpdate(createStatement)) {
    if (error) *error = database_->lastErrorMessage();
    return false;
  }
  return true;
}

// With listingCGI rows go straight into the master's FILE_TABLE; without it they go into a new
// change file, whose path is kept in tempFilePath_ for the later rename.
bool VDDatabaseWrapper::initializeDatabaseAtPath(const std::string& folder, const std::string& mainDBName,
                                                 bool listingCGI, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  rd::restrictToGroup(platform::Paths::standardize(folder), true, ownerOnly_);
  closeDatabase();
  bool ok;
  if (listingCGI) {
    ok = openNew(masterPath(folder, mainDBName), kCreateFileTable, error);
  } else {
    // This overwrites the path of an earlier change file, so unInitializeDatabase must have been
    // called for that one first. Otherwise it keeps its ".progress" name and the folder merge
    // passes it by.
    tempFilePath_ = newChangeFilePath(folder);
    ok = openNew(tempFilePath_, kCreateFileTableTemp, error);
  }
  return ok;
}

bool VDDatabaseWrapper::initializeDatabaseAtPathFor1000(const std::string& folder, const std::string& mainDBName,
                                                        bool listingCGI, std::string* error,
                                                        std::string* atFilePath) {
  std::string message;
  const bool ok = initializeDatabaseAtPath(folder, mainDBName, listingCGI, &message);
  // Set on success as well, to empty text, so an old message in the caller's string does not look
  // like a new failure. atFilePath is written only when a change file was opened.
  if (error) *error = message;
  if (ok && !listingCGI && atFilePath) *atFilePath = tempFilePath_;
  return ok;
}

void VDDatabaseWrapper::openDatabaseAtPath(const std::string& folder, const std::optional<std::string>& mainDBName,
                                           std::string* error) {
  closeDatabase();
  // Without a name, the change file last begun is opened again; closeDatabase leaves tempFilePath_
  // alone, which makes this possible.
  const std::string path = mainDBName ? platform::Paths::join(folder, *mainDBName) : tempFilePath_;
  auto db = std::make_unique<Database>(path);
  db->setLogsErrors(false);
  // An empty path is refused before the open, because SQLite takes an empty name as a request for
  // a private temporary database and would accept rows that vanish on close. After a failure
  // database_ stays null.
  if (path.empty() || !db->openWithOutKey()) {
    if (error) *error = "cannot open " + path;
    return;
  }
  database_ = std::move(db);
}

void VDDatabaseWrapper::beginTransaction() {
  if (database_ && database_->isOpen()) database_->beginTransaction();
}

void VDDatabaseWrapper::commitTransaction() {
  if (database_ && database_->isOpen()) database_->commit();
}

bool VDDatabaseWrapper::insertValues(const Values& values, std::string_view table, std::string* error) {
  const bool master = table == "FILE_TABLE";
  // A master row has 8 values and a change row 9, the extra one being OPERATION_TYPE. A wrong
  // count or an unknown table returns false and leaves error untouched.
  if (values.size() != (master ? 8u : 9u)) return false;
  if (!master && table != "FILE_TABLE_TEMP") return false;
  if (!database_ || !database_->isOpen()) {
    if (error) *error = "database is not open";
    return false;
  }
  const bool ok = database_->executeUpdate(master ? rd::kInsertMaster : rd::kInsertTemp, values);
  if (!ok && error) *error = database_->lastErrorMessage();
  return ok;
}

bool VDDatabaseWrapper::insertRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error) {
  if (values.size() != 8) return false;
  Values row = values;
  if (shouldEncrypt) row[0] = SqlValue(LocalVDDatabaseWrapper::encryptPath(rd::textOf(row[0])));
  if (listingCGI) return insertValues(row, "FILE_TABLE", error);
  // The caller gives 8 values in master order. The type goes in at index 6, after FILE_OR_FOLDER,
  // which moves BKSET_LMD and SYNC_DATE to 7 and 8 as kInsertTemp expects.
  row.insert(row.begin() + 6, SqlValue("INSERT"));
  return insertValues(row, "FILE_TABLE_TEMP", error);
}

// Unlike insertRecord, this adds no operation type: for a change file the caller's row must
// already have 9 values with the type at index 6. insertValues checks the count.
bool VDDatabaseWrapper::updateRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error) {
  Values row = values;
  if (shouldEncrypt && !row.empty()) row[0] = SqlValue(LocalVDDatabaseWrapper::encryptPath(rd::textOf(row[0])));
  return insertValues(row, listingCGI ? "FILE_TABLE" : "FILE_TABLE_TEMP", error);
}

// A rename row has "RENAME" at index 6, the old path at index 0 and the new path at index 1, where
// the merge reads it from FILE_LMD. Only index 0 is encrypted by updateRecord.
bool VDDatabaseWrapper::renameRecord(const Values& values, bool shouldEncrypt, bool listingCGI, std::string* error) {
  return updateRecord(values, shouldEncrypt, listingCGI, error);
}

bool VDDatabaseWrapper::deleteRecord(std::string_view path, bool shouldEncrypt, bool listingCGI, std::string* error) {
  // A deletion is recorded only as a change row, so there is nothing to add in listing mode.
  if (listingCGI) return false;
  const std::string stored = shouldEncrypt ? LocalVDDatabaseWrapper::encryptPath(path) : std::string(path);
  // The merge reads just the path from a DELETE row; the other values fill the nine columns. A
  // stored path that ends in "\" removes the folder with the rows below it, one without it a
  // single row.
  return insertValues({stored, "NA", 0, "", "", 0, "DELETE", "", ""}, "FILE_TABLE_TEMP", error);
}

std::optional<ResultSet> VDDatabaseWrapper::performQuery(std::string_view sql, const Values& values) {
  if (!database_ || !database_->isOpen()) return std::nullopt;
  return database_->executeQuery(sql, values);
}

bool VDDatabaseWrapper::performUpdate(std::string_view sql, const Values& values) {
  return database_ && database_->isOpen() && database_->executeUpdate(sql, values);
}

std::optional<int> VDDatabaseWrapper::intForQuery(std::string_view sql, const Values& values) {
  if (!database_ || !database_->isOpen()) return std::nullopt;
  return database_->intForQuery(sql, values);
}

std::optional<double> VDDatabaseWrapper::doubleForQuery(std::string_view sql, const Values& values) {
  if (!database_ || !database_->isOpen()) return std::nullopt;
  return database_->doubleForQuery(sql, values);
}

std::string VDDatabaseWrapper::lastErrorMessage() const { return database_ ? database_->lastErrorMessage() : ""; }

bool VDDatabaseWrapper::isGoodConnection() { return database_ && database_->goodConnection(); }

void VDDatabaseWrapper::unInitializeDatabase() {
  // Closed before the rename, so the file takes the name a merge looks for only when this
  // connection no longer writes to it.
  closeDatabase();
  database_.reset();
  if (tempFilePath_.empty()) return;
  const std::string finished = tempFilePath_.substr(0, tempFilePath_.size() - std::string_view(".progress").size());
  if (tempFilePath_.ends_with(".progress")) {
    // A finished change file is never replaced: a taken name gets a counter.
    const std::string stem = finished.substr(0, finished.size() - std::string_view(".dkt").size());
    std::string target = finished;
    // RENAME_NOREPLACE tests and renames in one step, so no other process can take the name in
    // between. When "x.dkt" is taken, "x_r001.dkt" is tried next, up to "x_r999.dkt". Another
    // error, or the end of the counters, leaves the file under its ".progress" name.
    for (int n = 1; ::renameat2(AT_FDCWD, tempFilePath_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
                    errno == EEXIST && n < 1000;
         ++n) {
      char counter[16];
      std::snprintf(counter, sizeof counter, "_r%03d", n);
      target = stem + counter + ".dkt";
    }
  }
  // With the path cleared, a second call has nothing to rename.
  tempFilePath_.clear();
}

void VDDatabaseWrapper::closeDatabase() {
  // The result set goes before the connection, since SQLite does not fully close a connection that
  // still has unfinished statements.
  searchResultSet_.reset();
  if (database_) database_->close();
  database_.reset();
}

// --- Merge ---

bool VDDatabaseWrapper::prepareMaster(Database& master, std::string* error) {
  auto fail = [&] {
    if (error) *error = master.lastErrorMessage();
    return false;
  };
  // fail() returns false, so a failed create both fills the error and makes the whole expression
  // false.
  if (!master.tableExists("FILE_TABLE")) return master.executeUpdate(kCreateFileTable) || fail();
  // SQLite 3.15 has no table-valued pragmas: the columns of an empty query tell the table's form.
  std::optional<int> columns;
  // rs lives only within this if, so its statement is gone before the table is altered. If the
  // query fails, columns stays empty and the table is left as it is.
  if (auto rs = master.executeQuery("SELECT * FROM FILE_TABLE LIMIT 0")) columns = rs->columnCount();
  // Six columns is the form without BKSET_LMD and SYNC_DATE; existing rows then read "NA" in both.
  // Both callers have begun a transaction, so a later rollback takes the new columns away too.
  if (columns && *columns == 6) {
    if (!master.executeUpdate("ALTER TABLE FILE_TABLE ADD COLUMN BKSET_LMD char(50) DEFAULT 'NA'") ||
        !master.executeUpdate("ALTER TABLE FILE_TABLE ADD COLUMN SYNC_DATE char(50) DEFAULT 'NA'"))
      return fail();
  }
  return true;
}

// Needs an open change file in database_ and a transaction or savepoint on the master, since the
// first failure returns with earlier rows already applied. The passes run by type, INSERT, DELETE,
// UPDATE, RENAME, and by rowid within each. So a change file that both inserts and deletes one
// path ends without it, whichever was recorded first.
bool VDDatabaseWrapper::mergeOpenInto(Database& master, std::string* error) {
  Database& changes = *database_;
  auto fail = [&](Database& db) {
    if (error) *error = db.lastErrorMessage();
    return false;
  };
  auto pass = [&](const char* type) {
    // OPERATION_TYPE is left out of the columns, so indexes 0 to 7 match the parameters of
    // kInsertMaster.
    return changes.executeQuery(
        "SELECT FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE FROM "
        "FILE_TABLE_TEMP WHERE OPERATION_TYPE = ? ORDER BY rowid",
        {type});
  };
  auto fullRow = [](const ResultSet& rs) {
    return Values{rs.stringForColumnIndex(0), rs.stringForColumnIndex(1), rs.longLongIntForColumnIndex(2),
                  rs.stringForColumnIndex(3), rs.stringForColumnIndex(4), rs.longLongIntForColumnIndex(5),
                  rd::orNA(rs, 6),                rd::orNA(rs, 7)};
  };
  auto insertOrRefresh = [&](const ResultSet& rs) {
    if (master.executeUpdate(rd::kInsertMaster, fullRow(rs))) return true;
    // A constraint error is taken to mean that the path is already there, and the row is refreshed
    // instead: date, size, BKSET_LMD and SYNC_DATE change, while the encryption columns and
    // FILE_OR_FOLDER stay. SQLite undoes only the failed insert, so the transaction goes on.
    if (master.lastErrorCode() != Database::kConstraint) return false;
    return master.executeUpdate(
        "UPDATE FILE_TABLE SET FILE_LMD = ?, FILE_SIZE = ?, BKSET_LMD = ?, SYNC_DATE = ? WHERE FILEPATH = ?",
        {rs.stringForColumnIndex(1), rs.longLongIntForColumnIndex(2), rd::orNA(rs, 6), rd::orNA(rs, 7),
         rs.stringForColumnIndex(0)});
  };
  // next() stops on a read error as well as after the last row. Only 101, SQLite's "done", proves
  // that all rows were seen; without this test a half-read change file would count as merged and
  // be deleted by cleanupDatabaseAtPath.
  auto finished = [](const ResultSet& rs) { return rs.lastStepCode() == 101; };

  auto inserts = pass("INSERT");
  if (!inserts) return fail(changes);
  while (inserts->next())
    if (!insertOrRefresh(*inserts)) return fail(master);
  if (!finished(*inserts)) return fail(changes);

  auto deletes = pass("DELETE");
  if (!deletes) return fail(changes);
  while (deletes->next()) {
    const std::string path = deletes->stringForColumnIndex(0);
    bool ok;
    // For "X\ab\" the row "X\ab" goes, and so do rows whose first 5 bytes are "X\ab\", such as
    // "X\ab\c"; "X\abc" stays. The length is size(), a count of bytes, which fits the comparison
    // as BLOB.
    if (!path.empty() && path.back() == '\\') {
      // A folder: its own row (stored without the final "\") and every row below it.
      ok = master.executeUpdate(std::string("DELETE FROM FILE_TABLE WHERE FILEPATH = ? OR ") + rd::kBelowPrefix,
                                {path.substr(0, path.size() - 1), static_cast<std::int64_t>(path.size()), path});
    } else {
      ok = master.executeUpdate("DELETE FROM FILE_TABLE WHERE FILEPATH = ?", {path});
    }
    if (!ok) return fail(master);
  }
  if (!finished(*deletes)) return fail(changes);

  auto updates = pass("UPDATE");
  if (!updates) return fail(changes);
  while (updates->next()) {
    // SQLite counts a matched row as changed even when the new values equal the old ones, so a
    // count of 0 below means that the path is not in the master.
    if (!master.executeUpdate("UPDATE FILE_TABLE SET FILE_LMD = ?, FILE_SIZE = ? WHERE FILEPATH = ?",
                              {updates->stringForColumnIndex(1), updates->longLongIntForColumnIndex(2),
                               updates->stringForColumnIndex(0)}))
      return fail(master);
    // An update of a path the master does not hold yet adds it.
    if (master.changes() == 0 && !insertOrRefresh(*updates)) return fail(master);
  }
  if (!finished(*updates)) return fail(changes);

  auto renames = pass("RENAME");
  if (!renames) return fail(changes);
  while (renames->next()) {
    const std::string from = renames->stringForColumnIndex(0);
    const std::string to = renames->stringForColumnIndex(1);
    bool ok;
    // A nonzero FILE_OR_FOLDER marks a folder. Here, unlike in the DELETE pass, a final "\" does
    // not decide the case and is cut off both paths.
    if (renames->longLongIntForColumnIndex(5) != 0) {
      // The folder's own row and the rows below it by whole components; only the leading old folder is
      // replaced, never the same text further in.
      const std::string base = from.ends_with('\\') ? from.substr(0, from.size() - 1) : from;
      const std::string newBase = to.ends_with('\\') ? to.substr(0, to.size() - 1) : to;
      // From "X\ab" to "X\q", base has 4 bytes, so the tail kept starts at byte 5: "X\ab\c"
      // becomes "X\q\c", and the folder's own row, with an empty tail, becomes "X\q". "X\abc" does
      // not match, because the prefix compared is "X\ab\".
      ok = master.executeUpdate(
          std::string("UPDATE FILE_TABLE SET FILEPATH = ? || CAST(substr(CAST(FILEPATH AS BLOB), ?) AS TEXT) "
                      "WHERE FILEPATH = ? OR ") + rd::kBelowPrefix,
          {newBase, static_cast<std::int64_t>(base.size() + 1), base, static_cast<std::int64_t>(base.size() + 1),
           base + "\\"});
    } else {
      // A path the master does not hold matches no row, and that counts as success.
      ok = master.executeUpdate("UPDATE FILE_TABLE SET FILEPATH = ? WHERE FILEPATH = ?", {to, from});
    }
    if (!ok) return fail(master);
  }
  if (!finished(*renames)) return fail(changes);
  return true;
}

bool VDDatabaseWrapper::updateMasterDatabase(const std::string& masterDBPath, const std::string& mainDBName,
                                             std::string* error) {
  if (!database_ || !database_->isOpen()) {
    if (error) *error = "no change file is open";
    return false;
  }
  const std::string path = masterPath(masterDBPath, mainDBName);
  Database master(path);
  master.setLogsErrors(false);
  if (!master.openWithOutKey()) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  rd::restrictToGroup(path, false, ownerOnly_);
  // The chain stops at the first step that fails, and commit is last, so the master gets the whole
  // change file or none of it.
  bool merged = master.beginTransaction() && prepareMaster(master, error) && mergeOpenInto(master, error) &&
                master.commit();
  if (!merged) {
    // prepareMaster and mergeOpenInto report their own errors, but begin and commit do not. The
    // message is read before the rollback, which is a statement of its own and may replace it.
    if (error && error->empty()) *error = master.lastErrorMessage();
    master.rollback();
  }
  master.close();
  return merged;
}

VDDatabaseWrapper::ChangeFileOutcome VDDatabaseWrapper::mergeDatabase(const std::string& tempPath,
                                                                      const std::string& masterDBPath,
                                                                      const std::string& mainDBName,
                                                                      std::string* error) {
  closeDatabase();
  auto db = std::make_unique<Database>(tempPath);
  db->setLogsErrors(false);
  // Opened read-only, a missing path fails instead of becoming a new empty database, and the merge
  // cannot alter the change file.
  const bool opens = db->openWithFlags(rd::kReadOnly) && db->tableExists("FILE_TABLE_TEMP");
  if (!opens) {
    if (error) *error = "not a change file: " + tempPath;
    return ChangeFileOutcome::damaged;
  }
  // mergeOpenInto reads its changes from database_, so the file has to be handed over before the
  // master is updated.
  database_ = std::move(db);
  const bool merged = updateMasterDatabase(masterDBPath, mainDBName, error);
  closeDatabase();
  return merged ? ChangeFileOutcome::merged : ChangeFileOutcome::failed;
}

// True only when at least one change file was merged and the commit succeeded. error can be set
// even then, since it also tells of the last file that was left out. With no change files found
// the result is false and error is untouched.
bool VDDatabaseWrapper::cleanupDatabaseAtPath(const std::string& folder, const std::string& mainDBName,
                                              std::string* error) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code typeError;
    // is_regular_file follows links, so links are excluded by a test of their own. Files still
    // being written end in ".progress" and those set aside in ".damaged", so neither matches.
    if (it->is_regular_file(typeError) && !it->is_symlink(typeError) && it->path().extension() == ".dkt")
      found.push_back(it->path().string());
  }
  // Applied in the order they were written: the names begin with their UTC date and a counter.
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) {
              // Only the last component is compared; with whole paths, files in different
              // subfolders would be ordered by folder instead of by time.
              return platform::Paths::lastComponent(a) < platform::Paths::lastComponent(b);
            });
  if (found.empty()) return false;
  // One transaction over every file, a savepoint each: a file that fails is rolled back alone and kept,
  // and the master is written (and synced) once.
  const std::string path = masterPath(folder, mainDBName);
  Database master(path);
  master.setLogsErrors(false);
  // A large merge touches pages all over the path index: a 64 MiB page cache keeps them from being
  // spilled and read again within the one transaction.
  if (master.openWithOutKey()) master.executeUpdate("PRAGMA cache_size = -65536");
  if (!master.isOpen() || !master.beginTransaction() || !prepareMaster(master, error)) {
    const std::string message = master.isOpen() ? master.lastErrorMessage() : "cannot open " + path;
    if (error) *error = message;
    for (const std::string& file : found)
      trace("The change file " + file + " did not merge (" + message + "); it stays for the next merge");
    master.rollback();
    return false;
  }
  rd::restrictToGroup(path, false, ownerOnly_);
  // Files applied but not yet committed; they may be deleted only once the commit has succeeded.
  std::vector<std::string> merged;
  for (const std::string& file : found) {
    closeDatabase();
    auto changes = std::make_unique<Database>(file);
    changes->setLogsErrors(false);
    if (!changes->openWithFlags(rd::kReadOnly) || !changes->tableExists("FILE_TABLE_TEMP")) {
      trace("The change file " + file + " does not open; it is kept as " + file + ".damaged");
      // The connection is closed before its file is renamed. The new name keeps later merges from
      // trying the file again, and the loop goes on with the others.
      changes.reset();
      ::rename(file.c_str(), (file + ".damaged").c_str());
      if (error) *error = "not a change file: " + file;
      continue;
    }
    database_ = std::move(changes);
    std::string message;
    if (!master.executeUpdate("SAVEPOINT change_file")) {
      message = master.lastErrorMessage();
    } else if (mergeOpenInto(master, &message)) {
      // Releasing the savepoint only folds its changes into the outer transaction; nothing is
      // permanent until the commit below.
      master.executeUpdate("RELEASE change_file");
      merged.push_back(file);
      closeDatabase();
      continue;
    } else {
      // ROLLBACK TO undoes the file's changes but keeps the savepoint itself open, so the RELEASE
      // that follows is needed to remove it. Without that, the next file's savepoint would be
      // nested inside this one.
      master.executeUpdate("ROLLBACK TO change_file");
      master.executeUpdate("RELEASE change_file");
    }
    closeDatabase();
    trace("The change file " + file + " did not merge (" + message + "); it stays for the next merge");
    if (error) *error = message;
  }
  if (!master.commit()) {
    const std::string message = master.lastErrorMessage();
    master.rollback();
    trace("The merge into " + path + " was not written (" + message + "); the change files stay");
    if (error) *error = message;
    return false;
  }
  master.close();
  // Deleted only after the commit: before it, a failed write would have lost the changes for good.
  for (const std::string& file : merged) ::unlink(file.c_str());
  return !merged.empty();
}

// --- Sums ---

double VDDatabaseWrapper::usedQuotaForUser(std::string_view, const std::string& masterDBPath,
                                           const std::string& mainDBName, std::string_view, bool,
                                           std::string* error) {
  // The unnamed parameters play no part: the sum covers all rows of the table. A failure also
  // returns 0, so error is what tells it from an empty table.
  const std::string path = masterPath(masterDBPath, mainDBName);
  Database master(path);
  master.setLogsErrors(false);
  if (!master.openWithFlags(rd::kReadOnly)) {
    if (error) *error = "cannot open " + path;
    return 0;
  }
  // total() gives 0.0 for a table without rows, where sum() would give NULL, and it adds as a real
  // number, so it does not fail on integer overflow.
  auto rs = master.executeQuery("SELECT total(FILE_SIZE) FROM FILE_TABLE");
  if (!rs || !rs->next()) {
    if (error) *error = master.lastErrorMessage();
    return 0;
  }
  return rs->doubleForColumnIndex(0);
}

double VDDatabaseWrapper::getFolderSize(const std::string& folder, std::string_view folderPath,
                                        std::int64_t* filesCount, const std::string& mainDBName, bool,
                                        std::string* error) {
  // Set first, so the early returns leave a count of 0 and not the caller's old value.
  if (filesCount) *filesCount = 0;
  const std::string path = masterPath(folder, mainDBName);
  Database master(path);
  master.setLogsErrors(false);
  if (!master.openWithFlags(rd::kReadOnly)) {
    if (error) *error = "cannot open " + path;
    return 0;
  }
  std::string prefix(folderPath);
  // The final "\" keeps the match to whole components: "X\ab" counts "X\ab\c" but neither "X\abc"
  // nor the folder's own row. The count includes the rows of subfolders.
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  auto rs = master.executeQuery(std::string("SELECT total(FILE_SIZE), count(*) FROM FILE_TABLE WHERE ") + rd::kBelowPrefix,
                                {static_cast<std::int64_t>(prefix.size()), prefix});
  if (!rs || !rs->next()) {
    if (error) *error = master.lastErrorMessage();
    return 0;
  }
  if (filesCount) *filesCount = rs->longLongIntForColumnIndex(1);
  return rs->doubleForColumnIndex(0);
}

std::string VDDatabaseWrapper::ldbMacPathForString(std::string_view stored, bool isUserZTS) {
  std::string path;
  macPathInto(stored, isUserZTS, path);
  return path;
}

// Writing into the caller's string lets one buffer serve many rows. It is cleared first, so stored
// must not be a view into path.
void VDDatabaseWrapper::macPathInto(std::string_view stored, bool isUserZTS, std::string& path) {
  path.clear();
  if (stored.empty()) return;
  // One pass: "\\" to "/", then (storage-service accounts) "!%" to "\\", then "''" to "'". Runs of other
  // characters are copied whole.
  path.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size();) {
    std::size_t run = i;
    while (run < stored.size() && stored[run] != '\\' && stored[run] != '!' && stored[run] != '\'') ++run;
    path.append(stored, i, run - i);
    if (run == stored.size()) break;
    i = run;
    const char c = stored[i];
    // A character written here is not looked at again, so the "\" made from "!%" does not turn
    // into "/". For a storage-service account "C:\a!%b''c" becomes "C:/a\b'c", and "/a\b'c" once
    // the first two characters are cut. A lone "!" or "'" is copied as it is.
    if (c == '\\') {
      path += '/';
    } else if (isUserZTS && c == '!' && i + 1 < stored.size() && stored[i + 1] == '%') {
      path += '\\';
      ++i;
    } else if (c == '\'' && i + 1 < stored.size() && stored[i + 1] == '\'') {
      path += '\'';
      ++i;
    } else {
      path += c;
    }
    ++i;
  }
  // The first two characters, such as "C:", are dropped, and a path with nothing after them gives
  // empty text. Past this test at least one character remains, which front() and back() below
  // need.
  if (path.size() <= 2) {
    path.clear();
    return;
  }
  path.erase(0, 2);
  // Most stored paths are already in standard form and are given as they are: no empty, "." or ".."
  // component, no "/" at the end, and no "~" in front (standardizing expands one).
  bool plain = path.front() != '~' && path.back() != '/';
  // For "/a//b" the parts are "a" and then an empty one at position 3, so the path goes to
  // standardize. For "/a/b" the last part ends at size 4, at becomes 5 and the loop stops with
  // plain still true.
  for (std::size_t at = path.front() == '/' ? 1 : 0; plain && at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(at, end - at);
    plain = !part.empty() && part != "." && part != "..";
    at = end + 1;
  }
  if (!plain) path = platform::Paths::standardize(path);
}

}  // namespace velmor
