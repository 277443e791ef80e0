/*
 * Opens one index database, creating its tables when they are missing, and runs batched writes and
 * restore reads on it through a DatabaseQueue. The constructor and openInFolder go through open,
 * which publishes the queue with setDbQueue only once the database is usable; openExisting does
 * its own narrower check. Every operation takes its own shared pointer to the queue and gives up
 * cleanly when there is none. Writes run as one transaction per batch, and reads collect their
 * records inside the queue and hand them to the callback after leaving it.
 */
#include "common/db/LocalDBQueueWrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/db/LocalIndexReads.h"
#include "common/db/LocalIndexSchema.h"
#include "common/foundation/DaemonServices.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace velmor {

namespace {

using Schema = LocalIndexSchema;

void traceQueue(std::string_view line) { Schema::trace(Schema::Trace::interactive, line); }

// Gives nullptr both for a missing key and for a value that is not a text. The pointer leads into
// dict, so it is good only as long as dict lives.
const std::string* text(const platform::PlistValue& dict, std::string_view key) {
  const platform::PlistValue* value = dict.find(key);
  return value ? value->asString() : nullptr;
}

}  // namespace

LocalDBQueueWrapper::LocalDBQueueWrapper(std::string dbPath, bool isDedupUser)
    : path_(std::move(dbPath)), isDedupUser_(isDedupUser) {
  // A failure is not thrown; it shows as a null dbQueue().
  open(true);
}

std::shared_ptr<LocalDBQueueWrapper> LocalDBQueueWrapper::openInFolder(HeldFolder folder, const std::string& name,
                                                                       bool isDedupUser, Missing missing) {
  // The name must be a single path component. A "/" or ".." would lead out of the held folder, and
  // a NUL would cut the name short in the system calls.
  if (folder.fd < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return nullptr;
  // This constructor does not open anything, because open looks at folder_ and name_ to choose its
  // way and they are set just below. With descriptor 7 and the name "a.dkenc" the path is
  // "/proc/self/fd/7/a.dkenc". The text is built before folder is moved from.
  std::shared_ptr<LocalDBQueueWrapper> wrapper(new LocalDBQueueWrapper(
      Existing{}, "/proc/self/fd/" + std::to_string(folder.fd) + "/" + name, isDedupUser));
  wrapper->folder_ = std::move(folder);
  wrapper->name_ = name;
  wrapper->open(missing == Missing::create);
  if (!wrapper->dbQueue()) return nullptr;
  return wrapper;
}

LocalDBQueueWrapper::LocalDBQueueWrapper(Existing, std::string dbPath, bool isDedupUser)
    : path_(std::move(dbPath)), isDedupUser_(isDedupUser) {}

std::shared_ptr<LocalDBQueueWrapper> LocalDBQueueWrapper::openExisting(std::string dbPath, bool isDedupUser) {
  std::shared_ptr<LocalDBQueueWrapper> wrapper(
      new LocalDBQueueWrapper(Existing{}, std::move(dbPath), isDedupUser));
  // Without the create flag a missing file is not made.
  auto queue = DatabaseQueue::databaseQueueWithPath(wrapper->path_, Database::kOpenReadWrite, true);
  if (!queue) return nullptr;
  bool index = false;
  // Opening alone does not prove that the file is an index, so the "dkFolder" table is looked for
  // before the handle is given out.
  queue->inDatabase([&](Database& db) { index = db.tableExists("dkFolder"); });
  if (!index) {
    queue->close();
    return nullptr;
  }
  wrapper->setDbQueue(std::move(queue));
  return wrapper;
}

LocalDBQueueWrapper::~LocalDBQueueWrapper() {
  // Work that took its own pointer from dbQueue() can outlive this object's pointer, so the queue
  // is closed explicitly and not left to the last owner.
  if (auto queue = dbQueue()) queue->close();
}

// mutex_ guards just the pointer. Callers work on their copy without the lock, and the queue
// itself puts the database work in order.
std::shared_ptr<DatabaseQueue> LocalDBQueueWrapper::dbQueue() const {
  std::lock_guard lock(mutex_);
  return dbQueue_;
}

void LocalDBQueueWrapper::setDbQueue(std::shared_ptr<DatabaseQueue> queue) {
  std::lock_guard lock(mutex_);
  dbQueue_ = std::move(queue);
}

void LocalDBQueueWrapper::createFolderPath(const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) createDirectoryHierarchyAtPath(folder);
  // Sharing also happens for a folder that was already there.
  Schema::shareWithConsoleUser(folder, true);
}

bool LocalDBQueueWrapper::createTable(Database& db, bool isDedupUser) {
  // "dkFolder" stands for the whole set of tables. That holds for indexes made by open, which
  // creates the tables in one transaction.
  if (db.tableExists("dkFolder")) return true;
  return Schema::createTables(db, isDedupUser);
}

bool LocalDBQueueWrapper::existsNow() const {
  if (folder_.fd < 0) {
    std::error_code ec;
    // The link itself is examined, not its target. A dangling link therefore counts as existing,
    // and open does not create a database where it points.
    return std::filesystem::exists(std::filesystem::symlink_status(path_, ec));
  }
  struct stat st {};
  return ::fstatat(folder_.fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void LocalDBQueueWrapper::share() const {
  if (folder_.fd < 0) {
    Schema::shareWithConsoleUser(path_, false);
    return;
  }
  Schema::shareWithConsoleUser(folder_.fd, true);
  // O_NOFOLLOW keeps a link's target from being shared, and O_NONBLOCK keeps the open from hanging
  // if the name is a FIFO. If the file cannot be opened, it is left unshared.
  const platform::UniqueFd file(::openat(folder_.fd, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file) Schema::shareWithConsoleUser(file.get(), false);
}

void LocalDBQueueWrapper::removeMade() const {
  // The empty suffix is the database itself; the others are the side files SQLite may put next to
  // it. A file that is not there just makes its unlink fail, which is ignored.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (folder_.fd < 0) ::unlink((path_ + suffix).c_str());
    else ::unlinkat(folder_.fd, (name_ + suffix).c_str(), 0);
  }
}

// The order matters: existence is noted before the database is opened, because opening can create
// the file, and that note later decides about sharing and clean-up. The journal mode is set next,
// then the tables are made, and the queue is published last, so other threads never get a
// half-made index.
void LocalDBQueueWrapper::open(bool create) {
  const bool held = folder_.fd >= 0;
  if (!held) createFolderPath(platform::Paths::parent(path_));
  const bool existed = existsNow();
  if (!existed && !create) return;
  // An index that is there is never made again: gone meanwhile, it is not opened.
  auto queue = DatabaseQueue::databaseQueueWithPath(
      path_, existed ? Database::kOpenReadWrite : Database::kOpenReadWriteCreate, true);
  if (!queue) {
    traceQueue("local db Error : cannot open " + path_);
    return;
  }
  // A user's index that was there keeps its owner and mode.
  if (!held || !existed) share();
  bool readable = false;
  bool isNew = false;
  const bool wal = held ? folder_.wal : Schema::shouldUseWal(path_);
  queue->inDatabase([&](Database& db) {
    readable = db.goodConnection();
    // This goes by the table, while existed goes by the file. A file that was there without
    // "dkFolder" gets its tables below, but is not removed if that fails.
    isNew = readable && !db.tableExists("dkFolder");
    // The journal mode cannot change inside a transaction; WAL stays set in the file.
    if (isNew && wal) db.setWal();
  });
  // An index that already has its tables is finished here and skips the transaction.
  bool created = readable;
  if (readable && isNew) {
    const bool dedup = isDedupUser_.load();
    queue->inTransaction([&](Database& db, bool& rollback) {
      created = createTable(db, dedup);
      // The message is read inside the transaction, before the rollback can replace it.
      if (!created) traceQueue("local db Error : " + db.lastErrorMessage());
      rollback = !created;
    });
  }
  if (!created) {
    if (!readable) traceQueue("local db Error : cannot read " + path_);
    // The queue is closed before the files are removed, so no open connection is left on them.
    queue->close();
    // A file this open made and could not finish is removed; an existing one is left alone.
    if (!existed) removeMade();
    return;
  }
  setDbQueue(std::move(queue));
}

// A record that cannot be turned into an entry, or a delete record without values, is skipped and
// the rest of the batch still runs. A true answer therefore does not mean that every record was
// used.
bool LocalDBQueueWrapper::updateLocalDatabase(const std::vector<std::vector<std::string>>& records,
                                              int operationType) {
  if (operationType == 0) {
    std::vector<LocalIndexEntry> entries;
    for (const auto& values : records) {
      auto entry = LocalIndexEntry::fromValues(values, isDedupUser());
      if (entry) entries.push_back(std::move(*entry));
      else traceQueue("local db Error : an entry without its values was left out");
    }
    return localDBInsertOperation(entries);
  }
  if (operationType == 1) {
    std::vector<std::string> paths;
    for (const auto& values : records)
      if (!values.empty()) paths.push_back(values[0]);
    return localDBDeleteOperation(paths);
  }
  return true;
}

bool LocalDBQueueWrapper::localDBInsertOperation(const std::vector<LocalIndexEntry>& entries) {
  auto queue = dbQueue();
  if (!queue) return false;
  const bool dedup = isDedupUser();
  bool ok = true;
  const bool ran = queue->inTransaction([&](Database& db, bool& rollback) {
    int writes = 0;
    for (const LocalIndexEntry& entry : entries) {
      // The folder rows come first, because the file row needs the id of its parent folder. The
      // writes counter runs on through the whole batch.
      if (Schema::insertFolderChain(db, entry.path, writes) == Schema::Write::failed) {
        ok = false;
        break;
      }
      const auto dirId = Schema::folderId(db, Schema::parentOf(entry.path));
      // An entry whose parent folder has no row is passed over without failing the batch.
      if (!dirId) continue;
      Schema::FileRow row;
      row.dirId = *dirId;
      row.path = entry.path;
      row.modificationDate = entry.modificationDate;
      row.size = entry.size;
      row.version = entry.version;
      if (dedup) row.checksum = entry.checksum;
      row.folderID = entry.folderID;
      row.mpcName = entry.mpcName;
      row.encFilename = entry.encFilename;
      // The last argument is true just for a dedup index and an entry without a checksum.
      if (Schema::writeFile(db, row, dedup, dedup && entry.checksum.empty()) == Schema::Write::failed) {
        ok = false;
        break;
      }
    }
    if (!ok) traceQueue("local db Error : " + db.lastErrorMessage());
    else db.shrinkMemory();
    // Breaking out of the loop does not undo earlier entries; this flag does. If the third of five
    // entries fails, the first two are taken back as well.
    rollback = !ok;
  });
  // ran covers a transaction that did not go through, ok a write that failed inside it.
  return ran && ok;
}

bool LocalDBQueueWrapper::localDBDeleteOperation(const std::vector<std::string>& paths) {
  auto queue = dbQueue();
  if (!queue) return false;
  bool ok = true;
  const bool ran = queue->inTransaction([&](Database& db, bool& rollback) {
    for (const std::string& path : paths) {
      if (path.empty()) continue;
      if (Schema::deletePath(db, path) == Schema::Write::failed) {
        ok = false;
        // Traced at once, while the connection still holds the error of the failed delete.
        traceQueue("local db Error : " + db.lastErrorMessage());
        break;
      }
    }
    rollback = !ok;
  });
  return ran && ok;
}

// done is called exactly once, with either records or an error. A query that finds nothing gives
// an empty list and no error, which is how a caller tells it from a database that could not be
// used.
void LocalDBQueueWrapper::read(const std::function<std::vector<LocalIndexResultRecord>(Database&)>& query,
                               const LocalIndexResultCallback& done) {
  std::vector<LocalIndexResultRecord> records;
  auto queue = dbQueue();
  const bool ran = queue && queue->inDatabase([&](Database& db) { records = query(db); });
  // Called after the queue is free again, so the callback may use this wrapper.
  if (!ran) done({}, "unable to open database");
  else done(std::move(records), std::nullopt);
}

// True means that the request was passed to a read, not that the read succeeded; failures reach
// the caller through done.
bool LocalDBQueueWrapper::selectQueryLocalDatabase(const platform::PlistDict& request,
                                                   const LocalIndexResultCallback& done) {
  const auto type = request.find("operationType");
  if (type == request.end() || !(type->second.isInteger() || type->second.isString())) return false;
  const auto dataIt = request.find("data");
  // Missing data becomes an empty value, so the chosen read reports the problem through done.
  const platform::PlistValue data = dataIt == request.end() ? platform::PlistValue() : dataIt->second;
  // The fallback -1 matches no case, so it ends in the default branch.
  switch (type->second.intValue(-1)) {
    case kFolderVersionRestore:
      selectQueryForFolderVersionRestore(data, done);
      return true;
    case kFileRestore:
      selectQueryForFile(data, done);
      return true;
    case kSearch:
      selectQueryForRooth(data, done);
      return true;
    case kFolderRestore:
      selectQueryForFolderRestore(data, done);
      return true;
    default:
      return false;
  }
}

void LocalDBQueueWrapper::selectQueryForFolderVersionRestore(const platform::PlistValue& data,
                                                             const LocalIndexResultCallback& done) {
  const std::string* root = text(data, "RootPath");
  const platform::PlistValue* version = data.find("folderVersionInfo");
  if (!root || !version) {
    done({}, "the request has no \"RootPath\" or \"folderVersionInfo\"");
    return;
  }
  // A version that gives no number falls back to 0.
  const std::int64_t above = version->intValue(0);
  read([&](Database& db) { return LocalIndexReads::folderVersions(db, *root, above); }, done);
}

void LocalDBQueueWrapper::selectQueryForFile(const platform::PlistValue& data, const LocalIndexResultCallback& done) {
  const platform::PlistDict* dict = data.asDict();
  // Just the dictionary's first pair is used: its key is the folder, its value the list of names.
  // In {"docs/a": ["x.txt", 5]} the folder is "docs/a" and the one name is "x.txt", since items
  // that are not texts are dropped.
  if (!dict || dict->empty() || !dict->begin()->second.asArray()) {
    done({}, "the request names no folder and files");
    return;
  }
  const std::string& folder = dict->begin()->first;
  std::vector<std::string> names;
  for (const platform::PlistValue& name : *dict->begin()->second.asArray())
    if (const std::string* s = name.asString()) names.push_back(*s);
  // The lambda may capture locals by reference because read runs it before returning.
  read([&](Database& db) { return LocalIndexReads::filesNamed(db, folder, names); }, done);
}

void LocalDBQueueWrapper::selectQueryForRooth(const platform::PlistValue& data, const LocalIndexResultCallback& done) {
  const std::string* key = text(data, "SearchKey");
  const std::string* root = text(data, "PathRootForSearch");
  // Both texts must be present, but either may be empty; that is left to the search.
  if (!key || !root) {
    done({}, "the request has no \"SearchKey\" or \"PathRootForSearch\"");
    return;
  }
  read([&](Database& db) { return LocalIndexReads::search(db, *key, *root); }, done);
}

void LocalDBQueueWrapper::selectQueryForFolderRestore(const platform::PlistValue& data,
                                                      const LocalIndexResultCallback& done) {
  // Here data is the folder text itself, not a dictionary.
  const std::string* folder = data.asString();
  if (!folder) {
    done({}, "the request names no folder");
    return;
  }
  read([&](Database& db) { return LocalIndexReads::filesBelow(db, *folder); }, done);
}

}  // namespace velmor
