/*
 * Keeps an account's local index database up to date and answers questions from it. A job first
 * writes its inserts and deletes to a progress database; closing that renames it from
 * .dkt.progress to .dkt, and a later merge copies its rows into the .dkenc index in one
 * transaction and then deletes the file. One connection, database_, serves in turn as progress
 * file, merge source and index for reads, so starting one use drops the former. Reads need
 * initializeDatabaseAtPath to have set up the index first; they reopen it, collect their answer
 * and close it again before reporting.
 */
#include "common/db/LocalVDDatabaseWrapper.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "common/db/LocalDBPathsFile.h"
#include "common/db/LocalIndexReads.h"
#include "common/db/LocalIndexSchema.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/DaemonServices.h"
#include "platform/Paths.h"

namespace velmor {

namespace {

using Schema = LocalIndexSchema;
namespace fs = std::filesystem;

// FILEPATH is the primary key, so one progress file holds one row per path: a second plain INSERT
// for the same path fails. The 13 columns stand in the same order as in the statement of
// insertValues, with OPERATION_TYPE at index 6.
constexpr const char* kProgressTable =
    "CREATE TABLE FILE_TABLE_TEMP(FILEPATH char(1024) primary key,FILE_LMD char(256),FILE_SIZE __int64, "
    "ENC_METHOD char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool, OPERATION_TYPE char(32),BKSET_LMD char(50), "
    "SYNC_DATE char(50),VERSION integer(3),FOLDER_ID char(1024),MPC char(50),ENC_NAME char(1024))";
// Waited before an index or progress database is opened, and after a former index has been moved.
constexpr auto kOpenPause = std::chrono::seconds(1);
constexpr auto kMergePause = std::chrono::milliseconds(100);
// Counted in index writes, not rows: a file in a new folder may account for several.
constexpr int kWritesPerPause = 50;
// The amount of the path scramble.
constexpr char16_t kScramble = 63;

void traceIndex(std::string_view line) { Schema::trace(Schema::Trace::daemon, line); }

// 100 and 101 (row, done) are what a successful step leaves behind.
bool isError(int code) { return code != 0 && code != 100 && code != 101; }

// Gives the text form of a value that may hold text or a number. A real number gets six decimals,
// so 1.5 becomes "1.500000"; a value of a kind not tested here, such as null, becomes the empty
// text, which callers take as "no path".
std::string textOf(const SqlValue& value) {
  const auto& v = value.storage();
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

// The link itself is asked, not its target, so a dangling link counts as existing. An error such
// as a refused look-up counts as not existing and does not throw.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The database file with the journal files SQLite keeps beside it.
void removeDatabaseFiles(const std::string& path) {
  // The empty suffix stands for the database itself. Results are ignored because the side files
  // are often not there. Leaving a journal behind would let SQLite apply it to a later database of
  // the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// The time is taken in UTC, which is why the offset can be a fixed "+0000". The text has a
// resolution of one second, so initializeProgress, which uses it as a file name, has to tell equal
// ones apart itself.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

// A dedup account's index lives in LDBNEW/<server root>/ of the local-backup folder.
bool isDedupFolderForm(std::string_view folder) {
  // A folder whose path lacks the marker is accepted as it is; the LDBNEW form is demanded just of
  // paths that contain it.
  const std::string marker = DKLocalizedString("ApplicationName") + "Local";
  if (folder.find(marker) == std::string_view::npos) return true;
  const auto parts = splitKeepingEmpty(folder, '/');
  const std::size_t n = parts.size();
  // The parts are counted from the end and the last one is the empty text after the closing slash:
  // "/x/LDBNEW/root/" splits into "", "x", "LDBNEW", "root", "", so n is 5, parts[2] is the marker
  // folder and parts[3] the server root.
  return n >= 4 && parts[n - 3] == "LDBNEW" && !parts[n - 2].empty();
}

// UTF-8 to UTF-16 units and back; unpaired surrogates travel as three-byte sequences so that any unit
// sequence round-trips.
std::u16string toUnits(std::string_view text) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    std::size_t length = 1;
    // The lead byte alone decides the length. A stray continuation byte (0x80 to 0xBF) matches
    // none of the three tests and becomes a unit of its own value, so malformed text is carried
    // along and not refused.
    if (c >= 0xF0) {
      length = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      length = 2;
      cp = c & 0x1F;
    }
    // A sequence cut off by the end of the text would be read past its end below; its lead byte is
    // taken as a single unit instead.
    if (i + length > text.size()) {
      length = 1;
      cp = c;
    }
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Code points above the 16-bit range need two units. F0 9F 98 80 decodes to 0x1F600; less
    // 0x10000 that is 0xF600, whose upper ten bits give 0xD83D and lower ten bits 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return units;
}

std::string fromUnits(const std::u16string& units) {
  std::string text;
  auto put = [&text](char32_t cp) {
    if (cp < 0x80) {
      text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      text += static_cast<char>(0xC0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (cp >> 18));
      text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // Only a high unit directly followed by a low one is joined: 0xD83D and 0xDE00 give 0x1F600
    // again. The bound on i + 1 is tested before the next unit is read. A surrogate without its
    // partner falls to the else branch and is written in three bytes.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      put(0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (units[i + 1] - 0xDC00)));
      // The low half has been used up with the high one, so the loop must step over it.
      ++i;
    } else {
      put(u);
    }
  }
  return text;
}

// Shifts each UTF-16 unit by kScramble, up for direction 1 and down for -1, wrapping at 16 bits.
// Quotes and both slashes stay, so the path keeps its folder structure. For example 'a' (97)
// becomes unit 160, which takes two bytes in UTF-8: the result can be longer than the input.
std::string scramble(std::string_view path, int direction) {
  std::u16string units = toUnits(path);
  for (char16_t& u : units)
    if (u != u'\'' && u != u'/' && u != u'\\') u = static_cast<char16_t>(u + direction * kScramble);
  return fromUnits(units);
}

}  // namespace

LocalVDDatabaseWrapper::LocalVDDatabaseWrapper() = default;

LocalVDDatabaseWrapper::~LocalVDDatabaseWrapper() = default;

// A pause_ function, when set, takes the place of the real sleep, so the waits can be observed or
// skipped without blocking the thread.
void LocalVDDatabaseWrapper::pause(std::chrono::milliseconds duration) const {
  if (pause_) pause_(duration);
  else std::this_thread::sleep_for(duration);
}

// Closes the connection and forgets its path as well, so reads fail until another database is set
// up. closeDatabase, by contrast, keeps the object so that a read can reopen it.
void LocalVDDatabaseWrapper::dropDatabase() {
  if (database_) database_->close();
  database_.reset();
}

// --- Index and progress databases ---

bool LocalVDDatabaseWrapper::initializeDatabaseAtPath(const std::string& folder, const std::string& mainDBName,
                                                      bool listingCGI) {
  // The kind of account decides the tables and the record layout, so it is settled before anything
  // is opened. With an empty name, or while dedupGiven_ is set, the flag keeps its present value.
  if (!mainDBName.empty() && !dedupGiven_)
    isDedupServer_ = DaemonServices::shared()->isDedupServerForUserName(mainDBName);
  // Refused before the folder is created, so a dedup account given a folder of the wrong form
  // leaves nothing on the disk.
  if (isDedupServer_ && !isDedupFolderForm(folder)) return false;
  // A read that never makes an index makes no folder either: the folder may lie on a drive that is not
  // plugged in, where root would otherwise create it on the system disk.
  if (listingCGI && missingIndex_ == MissingIndex::refuse && !isCalledFromReindexing_ && !exists(folder))
    return false;
  createDirectoryHierarchyAtPath(folder);
  Schema::shareWithConsoleUser(folder, true);
  // Has to come before the index is opened: initializeIndex would otherwise make a new, empty
  // index under the name the former one is to take.
  moveFormerIndex(folder, mainDBName);
  if (listingCGI) return initializeIndex(folder, platform::Paths::join(folder, mainDBName + ".dkenc"));
  return initializeProgress(folder);
}

// Renames an index from the "_Dedup.dkenc" name to the plain ".dkenc" one and brings the list of
// database paths in line. Without a former file it returns at once, with neither the rewrite nor
// the pause.
void LocalVDDatabaseWrapper::moveFormerIndex(const std::string& folder, const std::string& mainDBName) {
  const std::string former = platform::Paths::join(folder, mainDBName + "_Dedup.dkenc");
  if (!exists(former)) return;
  const std::string index = platform::Paths::join(folder, mainDBName + ".dkenc");
  // An index already there stays, and so does the former file.
  if (!exists(index)) {
    std::error_code ec;
    fs::rename(former, index, ec);
  }
  // The list lies two levels above the folder: for /a/LDBNEW/root it is /a/dbpaths.xml. The path
  // is standardized first so that a closing slash does not count as a level.
  const std::string list =
      platform::Paths::join(platform::Paths::parent(platform::Paths::parent(platform::Paths::standardize(folder))),
                            "dbpaths.xml");
  if (exists(list)) LocalDBPathsFile::replaceFormerIndexNames(list);
  pause(kOpenPause);
}

bool LocalVDDatabaseWrapper::initializeIndex(const std::string& folder, const std::string& indexPath) {
  pause(kOpenPause);
  dropDatabase();
  // Noted before the open, which may create the file. It tells fail whether the file on disk is
  // this call's own, to be removed, or an index that was there before and must survive a failed
  // open.
  const bool existed = exists(indexPath);
  // With MissingIndex::refuse an absent index is an error and not a reason to make one; reindexing
  // is exempt, as it has to build the index anew.
  if (!existed && missingIndex_ == MissingIndex::refuse && !isCalledFromReindexing_) return false;
  database_ = std::make_unique<Database>(indexPath);
  auto fail = [&] {
    // The connection is closed before its files are unlinked, so that SQLite does not go on
    // working on files that have lost their names.
    dropDatabase();
    if (!existed) removeDatabaseFiles(indexPath);
    return false;
  };
  if (!database_->open() || !database_->goodConnection()) {
    traceIndex("DB Error while Opening Main DB " + database_->lastErrorMessage() + " code " +
          std::to_string(database_->lastErrorCode()));
    return fail();
  }
  // The journal mode depends on the disk the index lies on. fileSystemPath_ names that disk when
  // given; otherwise the folder itself is asked.
  const std::string& kind = fileSystemPath_.empty() ? folder : fileSystemPath_;
  // SQLite's write-ahead log relies on memory shared between the processes using the file, which
  // network disks do not provide. The mode is set before the transaction begins because SQLite
  // cannot switch to or from it inside one.
  if (Schema::shouldUseWal(kind) && !DKUtility::isWifiDiskForUser(kind)) database_->setWal();
  // The check for tables and their creation share one transaction, so an interrupted start leaves
  // either all tables or none. An index that already has dkfolder is left unchanged.
  if (!database_->beginTransaction()) return fail();
  if (!database_->tableExists("dkfolder") && !Schema::createTables(*database_, isDedupServer_)) {
    traceIndex("DB Error while creating local database tables: " + database_->lastErrorMessage() + " code: " +
          std::to_string(database_->lastErrorCode()));
    database_->rollback();
    return fail();
  }
  if (!database_->commit()) {
    traceIndex("DB Error while commiting local database: " + database_->lastErrorMessage() +
          " code: " + std::to_string(database_->lastErrorCode()));
    database_->rollback();
    return fail();
  }
  Schema::shareWithConsoleUser(indexPath, false);
  // Closed, but kept for the reads, which open it again.
  database_->close();
  return true;
}

// Creates a new progress file with its empty table and keeps it open in database_. On success the
// transaction begun here stays open: the table and the rows inserted after it belong to it until
// commitTransaction.
bool LocalVDDatabaseWrapper::initializeProgress(const std::string& folder) {
  const std::string stem = nowText();
  // The account's file ends in ".dkt", or for index 2 in ".dkt.wifi_2". The latter has the
  // extension ".wifi_2", so cleanupDatabaseAtPath, which looks for ".dkt", leaves it alone.
  const std::string kind = wifrArididIndex_ >= 0 ? ".dkt.wifi_" + std::to_string(wifrArididIndex_) : ".dkt";
  // Two jobs in the same second must not share (and then delete) one file.
  std::string path;
  // The first try uses the time alone, later ones add "_1", "_2" and so on until a free name is
  // found.
  for (int n = 0;; ++n) {
    const std::string base =
        platform::Paths::standardize(platform::Paths::join(folder, n == 0 ? stem : stem + "_" + std::to_string(n)));
    // Both names must be free: the finished name too, because the rename at the end of the job
    // would silently replace a file of that name whose rows may not be merged yet.
    if (!exists(base + kind + ".progress") && !exists(base + kind)) {
      path = base + kind + ".progress";
      break;
    }
  }
  // Remembered for the end of the job: unInitializeDatabase derives the finished name from it, and
  // openDatabaseAtPath falls back on it.
  tempFilePath_ = path;
  dropDatabase();
  database_ = std::make_unique<Database>(path);
  pause(kOpenPause);
  if (!database_->open()) {
    traceIndex("DB Error While Opening Temp Table " + database_->lastErrorMessage() + " " +
          std::to_string(database_->lastErrorCode()));
    dropDatabase();
    removeDatabaseFiles(path);
    return false;
  }
  if (!database_->beginTransaction() || !database_->executeUpdate(kProgressTable)) {
    traceIndex("DB Error While Creating temp table in file " + database_->lastErrorMessage() + "  " +
          std::to_string(database_->lastErrorCode()));
    database_->rollback();
    dropDatabase();
    removeDatabaseFiles(path);
    return false;
  }
  Schema::shareWithConsoleUser(path, false);
  return true;
}

// Opens an existing database without making tables. Here mainDBName is the complete file name,
// with no ".dkenc" added; without it the folder is ignored and the current progress file is
// opened. Nothing is returned: after a failure no database is held, which isGoodConnection
// reports.
void LocalVDDatabaseWrapper::openDatabaseAtPath(const std::string& folder,
                                                const std::optional<std::string>& mainDBName) {
  dropDatabase();
  const std::string path = mainDBName ? platform::Paths::join(folder, *mainDBName) : tempFilePath_;
  database_ = std::make_unique<Database>(path);
  if (!database_->open() || !database_->goodConnection()) {
    traceIndex("DB Error while Opening tempDatabase " + database_->lastErrorMessage() + ", " +
          std::to_string(database_->lastErrorCode()));
    dropDatabase();
  }
}

void LocalVDDatabaseWrapper::beginTransaction() {
  if (database_) database_->beginTransaction();
}

void LocalVDDatabaseWrapper::commitTransaction() {
  if (database_) database_->commit();
}

// Takes the 12 values of a file in column order without the operation. "INSERT" is put in at index
// 6, which moves the later ones up by one and gives the 13 that insertValues demands.
bool LocalVDDatabaseWrapper::insertRecord(const Values& values, bool shouldEncrypt, bool listingCGI,
                                          std::string* error) {
  if (values.size() != 12) return false;
  Values row = values;
  row.insert(row.begin() + 6, SqlValue("INSERT"));
  return addProgressRow(std::move(row), shouldEncrypt, listingCGI, error);
}

bool LocalVDDatabaseWrapper::deleteRecord(std::string_view path, bool shouldEncrypt, bool listingCGI,
                                          std::string* error) {
  // Only the path and the operation matter to the merge; the other values fill the remaining
  // columns.
  Values row{path, "NA", 0, "", "", 0, "DELETE", "", "", "", "", "", ""};
  return addProgressRow(std::move(row), shouldEncrypt, listingCGI, error);
}

// The caller supplies the whole row, including the operation at index 6.
// updateMasterDatabaseWorker picks up "INSERT" and "DELETE"; a row with another operation stays in
// the progress file and does not reach the index.
bool LocalVDDatabaseWrapper::updateRecord(const Values& values, bool shouldEncrypt, bool listingCGI,
                                          std::string* error) {
  if (values.size() != 13) return false;
  return addProgressRow(values, shouldEncrypt, listingCGI, error);
}

bool LocalVDDatabaseWrapper::renameRecord(const Values& values, bool shouldEncrypt, bool listingCGI,
                                          std::string* error) {
  return updateRecord(values, shouldEncrypt, listingCGI, error);
}

// The common way of the record methods into the progress table. They have checked or built the row
// with 13 values, so row[0] exists; scrambling replaces the path alone.
bool LocalVDDatabaseWrapper::addProgressRow(Values row, bool shouldEncrypt, bool listingCGI, std::string* error) {
  if (listingCGI) {
    if (error) *error = "a device index has no listing table";
    return false;
  }
  if (shouldEncrypt) row[0] = SqlValue(encryptPath(textOf(row[0])));
  return insertValues(row, "FILE_TABLE_TEMP", error);
}

bool LocalVDDatabaseWrapper::insertValues(const Values& values, std::string_view table, std::string* error) {
  // A row of the wrong length would not match the 13 placeholders. Here false comes back without a
  // message in error.
  if (table == "dkFile" || values.size() != 13) return false;
  if (!database_ || !database_->isOpen()) {
    if (error) *error = "database is not open";
    return false;
  }
  // The table name is an identifier: quoted, its own quotes doubled.
  std::string quoted = "\"";
  // A name a"b becomes "a""b". Identifiers cannot be bound as parameters, unlike the values, which
  // are.
  for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += "\"";
  const bool ok = database_->executeUpdate(
      "INSERT INTO " + quoted +
          "  ( FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER, OPERATION_TYPE, BKSET_LMD, "
          "SYNC_DATE,VERSION,FOLDER_ID,MPC,ENC_NAME ) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
      values);
  if (!ok && error) *error = database_->lastErrorMessage();
  return ok;
}

// Ends a progress job: the file is closed and then renamed, which makes it visible to
// cleanupDatabaseAtPath.
void LocalVDDatabaseWrapper::unInitializeDatabase() {
  // Cuts the last extension: "x.dkt.progress" becomes "x.dkt".
  const std::string finished = tempFilePath_.substr(0, tempFilePath_.rfind('.'));
  // The error state lives in the connection, so it is read before dropDatabase destroys it.
  if (database_ && isError(database_->lastErrorCode()))
    traceIndex("unInitializeDatabase " + tempFilePath_ + " ext " + finished + " \n error is " +
          database_->lastErrorMessage() + " and code is " + std::to_string(database_->lastErrorCode()));
  dropDatabase();
  // For a dedup account the file keeps its ".progress" name and tempFilePath_ stays set.
  if (isDedupServer_ || tempFilePath_.empty()) return;
  ::rename(tempFilePath_.c_str(), finished.c_str());
  // Cleared so that a second call finds nothing to rename.
  tempFilePath_.clear();
}

// Renames the progress file as unInitializeDatabase does, but for dedup accounts too; the
// connection is not closed and tempFilePath_ keeps the former name.
void LocalVDDatabaseWrapper::renameDktProgressToDkt() {
  if (tempFilePath_.empty()) return;
  const std::string finished = tempFilePath_.substr(0, tempFilePath_.rfind('.'));
  if (database_ && isError(database_->lastErrorCode()))
    traceIndex("renameDktProgressToDkt " + tempFilePath_ + " ext " + finished + " \n error is " +
          database_->lastErrorMessage() + " and code is " + std::to_string(database_->lastErrorCode()));
  ::rename(tempFilePath_.c_str(), finished.c_str());
}

// Lets go of whatever database is held, even one at another path, before the files are removed.
void LocalVDDatabaseWrapper::removeDataBaseAtPath(const std::string& path) {
  dropDatabase();
  removeDatabaseFiles(path);
}

void LocalVDDatabaseWrapper::closeDatabase() {
  if (database_) database_->close();
}

std::string LocalVDDatabaseWrapper::lastErrorMessage() const {
  return database_ ? database_->lastErrorMessage() : std::string();
}

bool LocalVDDatabaseWrapper::isGoodConnection() { return database_ && database_->goodConnection(); }

std::string LocalVDDatabaseWrapper::encryptPath(std::string_view path) { return scramble(path, 1); }

std::string LocalVDDatabaseWrapper::decryptPath(std::string_view path) { return scramble(path, -1); }

// --- Updates of the index ---

namespace {

// The index of a folder, opened with the key; nullptr (the message in error) when it is missing or
// cannot be read.
std::unique_ptr<Database> openIndex(const std::string& folder, const std::string& mainDBName, std::string* error) {
  const std::string path = platform::Paths::join(folder, mainDBName + ".dkenc");
  auto index = std::make_unique<Database>(path);
  // A missing index is not created here: only an initialisation makes one, with its tables.
  if (!exists(path) || !index->open() || !index->goodConnection()) {
    // The existence is asked again to choose the message: a missing file has no SQLite error to
    // report.
    if (error) *error = exists(path) ? index->lastErrorMessage() : "no index database at " + path;
    traceIndex("DB Error 2 " + std::to_string(index->lastErrorCode()));
    return nullptr;
  }
  return index;
}

bool abortBatch(Database& index, std::string* error) {
  // Message and code are copied first, because the rollback and the close may replace them with
  // their own results.
  const std::string message = index.lastErrorMessage();
  const int code = index.lastErrorCode();
  if (error) *error = message;
  index.rollback();
  index.close();
  traceIndex("local db Error : " + message + " code " + std::to_string(code) + "; the batch was rolled back");
  return false;
}

bool finishBatch(Database& index, std::string* error) {
  // A commit can still fail, for example on a full disk; the batch is then rolled back like any
  // other failed one.
  if (!index.commit()) return abortBatch(index, error);
  index.close();
  return true;
}

}  // namespace

// Applies records straight to the index, without a progress file, all in one transaction: one
// failed write undoes the whole batch. An operationType other than "Insert" or "Delete" changes
// nothing and still returns true if the commit succeeds.
bool LocalVDDatabaseWrapper::updateMasterDatabaseTable(const std::string& folder, const std::string& mainDBName,
                                                       std::string* error, const std::vector<Values>& records,
                                                       std::string_view operationType) {
  if (!mainDBName.empty() && !dedupGiven_)
    isDedupServer_ = DaemonServices::shared()->isDedupServerForUserName(mainDBName);
  auto index = openIndex(folder, mainDBName, error);
  if (!index) return false;
  if (!index->beginTransaction()) return abortBatch(*index, error);
  if (operationType == "Insert") {
    // A dedup record carries the checksum at index 1, so everything after the path sits one place
    // further on: the version is at index 8 in a plain record and at 9 in a dedup one.
    const std::size_t shift = isDedupServer_ ? 1 : 0;
    std::optional<std::string> previousParent;
    std::optional<std::int64_t> dirId;
    int writes = 0;
    for (const Values& record : records) {
      // A record too short to be indexed, or without a path, is skipped; it does not abort the
      // batch.
      if (record.size() < 12 + shift || textOf(record[0]).empty()) {
        traceIndex("local db Error : a record without its " + std::to_string(12 + shift) + " values was left out");
        continue;
      }
      Schema::FileRow row;
      row.path = textOf(record[0]);
      const std::string parent = Schema::parentOf(row.path);
      // Folder chain and id are looked up once for a run of records with the same parent. Records
      // grouped by folder therefore save most look-ups; ungrouped ones give the same result more
      // slowly. The empty optional makes the first record differ.
      if (parent != previousParent) {
        previousParent = parent;
        if (Schema::insertFolderChain(*index, row.path, writes) == Schema::Write::failed)
          return abortBatch(*index, error);
        dirId = Schema::folderId(*index, parent);
      }
      // Without a folder id the file has no row to hang on. The id is kept for the whole run, so
      // the following records of that folder are skipped too.
      if (!dirId) continue;
      row.dirId = *dirId;
      if (isDedupServer_) row.checksum = textOf(record[1]);
      row.modificationDate = record[1 + shift];
      row.size = record[2 + shift];
      row.version = record[8 + shift];
      row.folderID = textOf(record[9 + shift]);
      row.mpcName = textOf(record[10 + shift]);
      row.encFilename = textOf(record[11 + shift]);
      const bool refreshOnly = isDedupServer_ && row.checksum.empty();
      if (Schema::writeFile(*index, row, isDedupServer_, refreshOnly) == Schema::Write::failed)
        return abortBatch(*index, error);
    }
  } else if (operationType == "Delete") {
    for (const Values& record : records) {
      const std::string path = record.empty() ? std::string() : textOf(record[0]);
      if (path.empty()) continue;
      if (Schema::deletePath(*index, path) == Schema::Write::failed) return abortBatch(*index, error);
    }
  }
  return finishBatch(*index, error);
}

// Drops both the result and the message; a failure shows in the trace alone.
void LocalVDDatabaseWrapper::insertRecordIntoMainDB(const std::vector<Values>& records, const std::string& folder,
                                                    const std::string& userName, std::string_view operationType) {
  updateMasterDatabaseTable(folder, userName, nullptr, records, operationType);
}

bool LocalVDDatabaseWrapper::updateMasterDatabase(const std::string& folder, const std::string& mainDBName,
                                                  std::string* error) {
  if (!exists(folder)) return false;
  return updateMasterDatabaseWorker(folder, mainDBName, error);
}

// Merges the progress database held in database_ into the index, which is opened as a second
// connection. The index changes in one transaction, so a failure on the way leaves it as it was
// and the progress file can be merged again later.
bool LocalVDDatabaseWrapper::updateMasterDatabaseWorker(const std::string& folder, const std::string& mainDBName,
                                                        std::string* error) {
  if (!database_ || !database_->isOpen()) {
    if (error) *error = "no progress database is open";
    return false;
  }
  if (!mainDBName.empty() && !dedupGiven_)
    isDedupServer_ = DaemonServices::shared()->isDedupServerForUserName(mainDBName);
  auto index = openIndex(folder, mainDBName, error);
  if (!index) return false;
  if (!index->beginTransaction()) return abortBatch(*index, error);
  int writes = 0;
  // Readers of the index get room every 50 writes.
  auto paced = [&] {
    // The count restarts after each pause. It is checked after the folder chain and again after
    // the file, since both add to it; one step may overshoot 50. The transaction stays open during
    // the pause.
    if (writes >= kWritesPerPause) {
      pause(kMergePause);
      writes = 0;
    }
  };
  Database& progress = *database_;
  auto rs = progress.executeQuery(
      "SELECT FILEPATH, FILE_LMD, FILE_SIZE, VERSION, FOLDER_ID, MPC, ENC_NAME FROM FILE_TABLE_TEMP WHERE "
      "OPERATION_TYPE = 'INSERT' ORDER BY FILEPATH");
  // This failure lies in the progress database, so its message is reported; abortBatch would
  // report the index's.
  if (!rs) {
    if (error) *error = progress.lastErrorMessage();
    index->rollback();
    index->close();
    return false;
  }
  while (rs->next()) {
    Schema::FileRow row;
    row.path = rs->stringForColumnIndex(0);
    if (row.path.empty()) continue;
    // A path with a closing slash is a folder. For /a/b/ the chain is made for "/a/b/.", whose
    // parent is the folder itself, so /a/b gets its row and not just /a.
    const bool isFolder = row.path.back() == '/';
    // A folder row makes the folder itself (its chain seen from a child); it is no file.
    if (Schema::insertFolderChain(*index, isFolder ? row.path + "." : row.path, writes) == Schema::Write::failed)
      return abortBatch(*index, error);
    paced();
    if (isFolder) continue;
    const auto dirId = Schema::folderId(*index, Schema::parentOf(row.path));
    if (!dirId) continue;
    row.dirId = *dirId;
    row.modificationDate = rs->stringForColumnIndex(1);
    row.size = rs->longLongIntForColumnIndex(2);
    row.version = rs->longLongIntForColumnIndex(3);
    row.folderID = rs->stringForColumnIndex(4);
    row.mpcName = rs->stringForColumnIndex(5);
    row.encFilename = rs->stringForColumnIndex(6);
    if (Schema::writeFile(*index, row, isDedupServer_, false) == Schema::Write::failed)
      return abortBatch(*index, error);
    ++writes;
    paced();
  }
  // next() returns false at the end of the rows as well as on a read error; the last step code
  // tells them apart. Committing after an error would report a half-read file as merged, and
  // cleanupDatabaseAtPath would then delete it with its unread rows.
  if (isError(rs->lastStepCode())) {
    if (error) *error = progress.lastErrorMessage();
    index->rollback();
    index->close();
    return false;
  }
  rs->close();
  auto deletes = progress.executeQuery("SELECT FILEPATH FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = 'DELETE'");
  if (deletes) {
    while (deletes->next()) {
      const std::string path = deletes->stringForColumnIndex(0);
      if (path.empty()) continue;
      if (Schema::deletePath(*index, path) == Schema::Write::failed) return abortBatch(*index, error);
      ++writes;
      paced();
    }
  }
  return finishBatch(*index, error);
}

// Puts the progress file in the place of the held database for the length of the merge. Afterwards
// none is held, whatever the outcome, so an index must be initialised again before it is read.
bool LocalVDDatabaseWrapper::mergeDatabase(const std::string& progressPath, const std::string& folder,
                                           const std::string& mainDBName, std::string* error) {
  dropDatabase();
  database_ = std::make_unique<Database>(progressPath);
  bool merged = false;
  if (database_->open() && database_->goodConnection())
    merged = updateMasterDatabaseWorker(folder, mainDBName, error);
  dropDatabase();
  return merged;
}

bool LocalVDDatabaseWrapper::cleanupDatabaseAtPath(const std::string& folder, const std::string& mainDBName,
                                                   std::string* error) {
  // The paths are gathered before any merge, so that deleting merged files does not disturb the
  // directory walk.
  std::vector<std::string> finished;
  std::error_code ec;
  // The walk covers subfolders and ends at the first error; the files found by then are still
  // merged. Files of running jobs, ending in ".progress", do not match.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".dkt") finished.push_back(it->path().string());
  bool any = false;
  for (const std::string& path : finished) {
    // A file that did not merge keeps its rows for the next run.
    if (!mergeDatabase(path, folder, mainDBName, error)) continue;
    // Reached only after the index has committed the file's rows, which makes the file
    // superfluous.
    removeDatabaseFiles(path);
    any = true;
  }
  // True when at least one file was merged. Error may then still hold the message of another that
  // was not.
  return any;
}

// Works on its own connection to folder/subFolder/<name>.dkenc, so the held database is not
// touched. A caller learns of a failure through error alone, which is left as it was on success.
void LocalVDDatabaseWrapper::vacuum(const std::string& subFolder, const std::string& folder,
                                    const std::string& mainDBName, std::string* error) {
  Database db(platform::Paths::join(platform::Paths::join(folder, subFolder), mainDBName + ".dkenc"));
  if (!db.open() || !db.goodConnection()) {
    if (error) *error = db.lastErrorMessage();
    return;
  }
  // SQLite refuses VACUUM inside a transaction, so none is begun here.
  if (!db.executeUpdate("VACUUM") && error) *error = db.lastErrorMessage();
  db.close();
}

// --- Reads ---

Database* LocalVDDatabaseWrapper::openIndexForRead() {
  // The file may have gone since the index was initialised, for instance with its drive; the check
  // keeps the open from making an empty database in its place.
  if (!database_ || !database_->path() || !exists(*database_->path())) return nullptr;
  if (!database_->open() || !database_->goodConnection()) {
    database_->close();
    return nullptr;
  }
  // The pointer stays owned by database_: the caller closes the connection after reading but must
  // not delete it.
  return database_.get();
}

// The common frame of most searches. The records are complete and the database closed before done
// runs, so done may itself start another read. It is called once on either path.
void LocalVDDatabaseWrapper::readRecords(const std::function<std::vector<LocalIndexResultRecord>(Database&)>& read,
                                         const LocalIndexResultCallback& done) {
  Database* db = openIndexForRead();
  if (!db) {
    done({}, "unable to open database");
    return;
  }
  auto records = read(*db);
  db->close();
  done(std::move(records), std::nullopt);
}

// Does the work of readRecords itself because the error state has to be looked at between the
// query and the close. A query error goes to the trace; done still receives the records read,
// without an error.
void LocalVDDatabaseWrapper::fetchChildrenForPath(std::string_view path, const LocalIndexResultCallback& done) {
  Database* db = openIndexForRead();
  if (!db) {
    traceIndex("DB Error : fetchChildrenForPath is " + lastErrorMessage());
    done({}, "unable to open database");
    return;
  }
  auto records = LocalIndexReads::children(*db, path);
  if (isError(db->lastErrorCode()))
    traceIndex("DB Error : fetchChildrenForPathEND error is " + db->lastErrorMessage() + " output " +
          std::to_string(records.size()) + " rows ErrorCode is " + std::to_string(db->lastErrorCode()));
  db->close();
  done(std::move(records), std::nullopt);
}

void LocalVDDatabaseWrapper::searchForKeyInsidePath(std::string_view searchKey, std::string_view pathRootForSearch,
                                                    const LocalIndexResultCallback& done,
                                                    LocalIndexReads::KeyForm form) {
  readRecords([&](Database& db) { return LocalIndexReads::search(db, searchKey, pathRootForSearch, form); }, done);
}

void LocalVDDatabaseWrapper::searchEncryptedNameForPaths(std::string_view folder,
                                                         const std::vector<std::string>& names,
                                                         const LocalIndexResultCallback& done) {
  readRecords([&](Database& db) { return LocalIndexReads::filesNamed(db, folder, names); }, done);
}

void LocalVDDatabaseWrapper::searchEncryptedNameForPath(std::string_view path, const LocalIndexResultCallback& done) {
  readRecords([&](Database& db) { return LocalIndexReads::fileAt(db, path); }, done);
}

void LocalVDDatabaseWrapper::searchEncryptedNameInsidePath(std::string_view folder,
                                                           const LocalIndexResultCallback& done) {
  readRecords([&](Database& db) { return LocalIndexReads::filesBelow(db, folder); }, done);
}

void LocalVDDatabaseWrapper::searchEncryptedNameInsidePathForFolderVersion(std::string_view rootPath,
                                                                           std::string_view folderVersionInfo,
                                                                           const LocalIndexResultCallback& done) {
  // Text that does not begin with a number gives version 0, and anything after the digits is
  // ignored: "12x" gives 12.
  const std::int64_t version = std::strtoll(std::string(folderVersionInfo).c_str(), nullptr, 10);
  readRecords([&](Database& db) { return LocalIndexReads::folderVersions(db, rootPath, version); }, done);
}

void LocalVDDatabaseWrapper::searchEncryptedNameInsidePaths(const std::vector<std::string>& folders,
                                                            const LocalIndexResultCallback& done) {
  readRecords([&](Database& db) { return LocalIndexReads::filesDirectlyIn(db, folders); }, done);
}

std::optional<std::string> LocalVDDatabaseWrapper::searchTimeMachineFolderForPath(std::string_view folder) {
  Database* db = openIndexForRead();
  if (!db) return std::nullopt;
  auto id = LocalIndexReads::firstFolderId(*db, folder);
  db->close();
  return id;
}

// An empty optional means the index could not be opened, as opposed to an empty list, which is the
// answer of a readable index.
std::optional<std::vector<std::string>> LocalVDDatabaseWrapper::getAllFilesInside(std::string_view folder) {
  Database* db = openIndexForRead();
  if (!db) return std::nullopt;
  auto paths = LocalIndexReads::allPathsInside(*db, folder);
  db->close();
  return paths;
}

// False also when the index cannot be opened, so it does not prove that the file is absent.
bool LocalVDDatabaseWrapper::doesFileExistOnPortable(std::string_view path) {
  Database* db = openIndexForRead();
  if (!db) return false;
  const bool found = LocalIndexReads::fileExists(*db, path);
  db->close();
  return found;
}

// On failure done gets a record describing it as well as the error text, so a caller that looks
// just at the records sees the status too.
void LocalVDDatabaseWrapper::getProperties(std::string_view pathForInfo, bool isFolder,
                                           const LocalIndexResultCallback& done) {
  Database* db = openIndexForRead();
  if (!db) {
    LocalIndexResultRecord record;
    record.set("ErrorMssg", "LDB cannot be accessed");
    record.set("Status", "Failure");
    done({record}, "LDB cannot be accessed");
    return;
  }
  LocalIndexResultRecord record = LocalIndexReads::properties(*db, pathForInfo, isFolder);
  db->close();
  done({record}, std::nullopt);
}

namespace {
// Both rename methods report in this form, whether the index could not be opened or the update
// failed.
LocalIndexResultRecord renameResult(std::string_view original, std::string_view renamed, bool ok) {
  LocalIndexResultRecord record;
  record.set("OriginalPath", std::string(original));
  record.set("RenamedPath", std::string(renamed));
  record.set("Status", ok ? "Success" : "Failure");
  if (!ok) record.set("ErrorDesc", "Database update failed");
  return record;
}
}  // namespace

// Changes the path in the index; no file on disk is renamed here. When the update itself fails,
// done gets no error text: the outcome stands in the record's "Status", which the caller has to
// check.
void LocalVDDatabaseWrapper::renameFile(std::string_view originalPath, std::string_view renamedPath,
                                        const LocalIndexResultCallback& done) {
  Database* db = openIndexForRead();
  if (!db) {
    done({renameResult(originalPath, renamedPath, false)}, "unable to open database");
    return;
  }
  const bool ok = LocalIndexReads::renameFile(*db, originalPath, renamedPath);
  db->close();
  done({renameResult(originalPath, renamedPath, ok)}, std::nullopt);
}

// Reports like renameFile; the difference is that LocalIndexReads::renameFolder does the update.
void LocalVDDatabaseWrapper::renameFolder(std::string_view originalPath, std::string_view renamedPath,
                                          const LocalIndexResultCallback& done) {
  Database* db = openIndexForRead();
  if (!db) {
    done({renameResult(originalPath, renamedPath, false)}, "unable to open database");
    return;
  }
  const bool ok = LocalIndexReads::renameFolder(*db, originalPath, renamedPath);
  db->close();
  done({renameResult(originalPath, renamedPath, ok)}, std::nullopt);
}

}  // namespace velmor
