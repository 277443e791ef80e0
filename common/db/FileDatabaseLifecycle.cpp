/*
 * Sets up, replaces and empties the databases of one account: the main one, the cleanup one and,
 * for the new folder form, the temporary changes one. Set-up fixes all paths in store_ but opens
 * only the cleanup and changes databases; the main one is opened when its contents are reset or
 * its file is created again. Paths, queues and stop flags are shared through store_, so
 * initializeMainDataBase() has to come before the calls that need a path. Before a database file
 * is removed, its side is stopped and its queue closed.
 */
#include "common/db/FileDatabaseLifecycle.h"

#include <cstring>
#include <vector>

#include "common/db/FileDatabaseNames.h"
#include "common/db/FileDatabaseSchema.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor {

namespace {

using Side = FileDatabaseStore::Side;

// Keys of format strings whose two arguments are the home folder and the user name, in that order.
constexpr const char* kNewFolderKey = "LDB_NEW_Folder";
constexpr const char* kProductionFolderKey = "LDB_PROD_Folder";
constexpr int kChecksumAccount = 1;

// Doubles inner quotes, so a"b becomes "a""b". Table names need this because SQL cannot bind them
// as parameters.
std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

}  // namespace

// Besides answering the folder, stores it in store_ and makes it on disk. The stored folder is set
// before the attempt to make it, so it is there even when the answer is nullopt.
std::optional<std::string> FileDatabaseLifecycle::folderForKey(const char* key) {
  // A missing resource shows itself by the key coming back as the text.
  const std::string format = DKLocalizedString(std::string_view(key));
  if (format == key) {
    store_.trace(platform::format("No folder for the file database: resource key %@ is missing", key), true);
    return std::nullopt;
  }
  const auto home = platform::Paths::homeDirectoryForUser(store_.profileName());
  if (!home) {
    store_.trace(platform::format("No home folder for the profile %@", store_.profileName()), true);
    return std::nullopt;
  }
  const std::string folder = platform::Paths::standardize(platform::format(format, *home, store_.userName()));
  store_.setDatabaseFolder(folder);
  std::string error;
  if (!store_.files().prepareFolder(folder, &error)) {
    store_.trace(platform::format("Cannot make the file database folder %@ : %@", folder, error), true);
    return std::nullopt;
  }
  return folder;
}

// Answers true whatever the set-up gave; the outcome is kept in setUp_, and setUpAgainIfNeeded()
// goes by it. newFolder_ is stored first because setUp() reads it, then and on every later try.
bool FileDatabaseLifecycle::initializeMainDataBase(bool newFolder) {
  std::lock_guard lock(setUpMutex_);
  newFolder_ = newFolder;
  initialized_ = true;
  setUp_ = setUp(true);
  return true;
}

// Cheap to call often: once set up, it returns without taking the mutex. Before
// initializeMainDataBase() it answers false and tries nothing, as the folder form is not known
// yet.
bool FileDatabaseLifecycle::setUpAgainIfNeeded() {
  if (setUp_.load() || !initialized_.load()) return setUp_.load();
  std::lock_guard lock(setUpMutex_);
  // Another thread may have finished the set-up while this one waited for the mutex.
  if (setUp_.load()) return true;
  bool done = false;
  {
    const FileDatabaseStore::MutedTrace muted;
    // A failed try can leave either queue open. Both are stopped, closed and forgotten, so the new
    // try starts from fresh connections.
    for (auto queue : {store_.cdpDbQueue(), store_.cleanupDbQueue()}) {
      if (!queue) continue;
      queue->setStopOperations(true);
      queue->close();
    }
    store_.setCdpDbQueue(nullptr);
    store_.setCleanupDbQueue(nullptr);
    done = setUp(false);
  }
  // The muting ends with the block above, so the success line below is written.
  setUp_ = done;
  if (done)
    store_.trace(platform::format("The file databases of account %@ on profile %@ are set up again in %@",
                                  store_.userName(), store_.profileName(), store_.databaseFolder()),
                 true);
  return done;
}

// True when the cleanup tables are complete and, for the new folder form, the changes table exists
// too. A failure of the changes database does not keep the cleanup database from being tried. With
// first false, the one-time steps (moving the old database, dropping old tables) are left out.
bool FileDatabaseLifecycle::setUp(bool first) {
  const bool newFolder = newFolder_;
  const auto folder = folderForKey(newFolder ? kNewFolderKey : kProductionFolderKey);
  if (!folder) return false;
  const std::string& user = store_.userName();
  // With the folder "/home/u/db" and the user "u7" the files are "/home/u/db/u7.dk" (main),
  // "u7_ac.dk" (cleanup) and, further down, "cdptemp_u7.dk" (changes).
  store_.setDbPath(platform::Paths::standardize(platform::format("%@/%@.dk", *folder, user)));
  store_.setCleanupDBPath(platform::Paths::standardize(platform::format("%@/%@_ac.dk", *folder, user)));
  const std::string mainPath = store_.dbPath();
  const std::string cleanupPath = store_.cleanupDBPath();

  // A single database of an earlier installation becomes the cleanup database; a failed move is ignored.
  if (first && FileDatabaseFiles::exists(mainPath) && !FileDatabaseFiles::exists(cleanupPath)) {
    // Has to happen before the cleanup database is opened below. After the move no main file is
    // left, so the next reset takes the path that creates one; the cleanup file now exists, so a
    // later start does not move again.
    store_.files().moveDatabase(mainPath, cleanupPath);
  }

  // A set-up tried again writes its database errors only once it succeeds: one that fails as the last did
  // says nothing new.
  const auto open = [&](const std::string& path) {
    // Logging is switched off per connection here and back on at the end, once everything is
    // ready.
    auto queue = store_.openQueue(path);
    if (queue && !first) queue->inDatabase([](Database& db) { db.setLogsErrors(false); });
    return queue;
  };
  // Stays true for the production form, which has no changes database and must not be held back by
  // it.
  bool changesReady = true;
  if (newFolder) {
    store_.setCdpDbPath(platform::Paths::standardize(platform::format("%@/cdptemp_%@.dk", *folder, user)));
    // False until the table is made, so a database that cannot be opened counts as not ready.
    changesReady = false;
    if (auto queue = open(store_.cdpDbPath())) {
      queue->inDatabase([&](Database& db) { changesReady = FileDatabaseSchema::createChangesTable(db); });
      store_.setCdpDbQueue(std::move(queue));
    }
    if (first) deleteOldTables();
  }

  bool cleanupReady = false;
  if (auto queue = open(cleanupPath)) {
    // In the new folder form a folder's name alone is its key and one root row is enough.
    // Production rows are kept per machine, so their root row is left to addMachineRoot().
    FileDatabaseSchema::Options options;
    options.uniqueNameOnly = newFolder;
    options.checksumTable = newFolder && store_.accountType() == kChecksumAccount;
    options.rootRow = newFolder;
    const auto lines = FileDatabaseSchema::creationLines(mainPath, cleanupPath);
    queue->inDatabase([&](Database& db) {
      FileDatabaseSchema::create(db, options, lines, [this](const std::string& line) { store_.trace(line, true); });
      // A creation that a full disk cut short leaves tables out; the files' records need every one.
      cleanupReady = FileDatabaseSchema::completeTables(db, options);
    });
    // The queue is stored even when tables are missing; the next try closes it before opening
    // another.
    store_.setCleanupDbQueue(std::move(queue));
  }
  const bool ready = cleanupReady && changesReady;
  if (ready && !first)
    for (const auto& queue : {store_.cdpDbQueue(), store_.cleanupDbQueue()})
      if (queue) queue->inDatabase([](Database& db) { db.setLogsErrors(true); });
  return ready;
}

// Resets the main database, unless skipDBRemoval keeps it, and with newBucketOrAdoption the
// cleanup database too. Normally the main file is deleted and created again; if it cannot be
// deleted, its file table is swapped for an empty one instead. False only when no path is set yet
// or that swap failed.
bool FileDatabaseLifecycle::stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(
    bool newBucketOrAdoption, bool skipDBRemoval) {
  const std::string mainPath = store_.dbPath();
  if (mainPath.empty()) return false;
  bool result = true;

  if (!FileDatabaseFiles::exists(mainPath)) {
    store_.trace(platform::format("Recreating DB at : %@", mainPath), true);
    recreateMainDB();
  } else {
    // The order matters: the flag tells running work to end, cancelling drops the waiting writes,
    // and only then is the database closed. Clearing the queue in the store makes later code open
    // a new one.
    auto stopSide = [this](Side side) {
      if (side == Side::main) {
        store_.setShouldStopDBOperation(true);
      } else {
        store_.setShouldStopCleanupDBOperation(true);
      }
      store_.cancelWriteQueue(side);
      if (auto queue = store_.databaseQueue(side)) {
        queue->setStopOperations(true);
        // Returns once the work already running has ended; nothing touches the file afterwards.
        queue->close();
      }
      if (side == Side::main) {
        store_.setDbQueue(nullptr);
      } else {
        store_.setCleanupDbQueue(nullptr);
      }
    };
    if (!skipDBRemoval) stopSide(Side::main);
    if (newBucketOrAdoption) stopSide(Side::cleanup);

    // Kept for the trace below; whether the removal worked is decided by looking for the file
    // again.
    int deleteError = 0;
    if (!skipDBRemoval) deleteError = store_.files().removeDatabase(mainPath);
    if (newBucketOrAdoption) {
      store_.files().removeDatabase(store_.cleanupDBPath());
      // stopSide() cancelled the write queue of this side, and the rebuilt database needs one.
      store_.ensureWriteQueue(Side::cleanup);
    }
    store_.ensureWriteQueue(Side::main);

    if (FileDatabaseFiles::exists(mainPath)) {
      if (skipDBRemoval) {
        // A kept database (of an earlier run, say): opened as it is, and open to work again.
        if (!store_.dbQueue()) store_.setDbQueue(store_.openQueue(mainPath));
        store_.setShouldStopDBOperation(false);
      }
      if (!skipDBRemoval) {
        store_.trace(platform::format("Deleting DB at : %@ error : %@", mainPath, std::strerror(deleteError)),
                     false);
        store_.trace(platform::format("Starting renaming the main table in DB: %@", mainPath), true);
        // The removal failed and stopSide() dropped the old queue, so the surviving file is opened
        // afresh. The queue and the lowered stop flag come first because the next call writes to
        // this database.
        store_.setDbQueue(store_.openQueue(mainPath));
        store_.setShouldStopDBOperation(false);
        result = deleteAllRecordsforProfileName(store_.profileName(), "Online");
      }
    } else {
      store_.trace(platform::format("Recreating DB at : %@", mainPath), true);
      recreateMainDB();
    }

    if (newBucketOrAdoption) {
      store_.trace(
          platform::format("Recreating cleanup table on new bucket or adopting user : %@", store_.userName()),
          true);
      recreateCleanupDB();
    }
  }

  const std::string cdpPath = store_.cdpDbPath();
  // The path is empty for accounts set up in the production form, which have no changes database.
  if (!cdpPath.empty() && FileDatabaseFiles::exists(cdpPath)) recreateTempCDPDB();
  return result;
}

// Lowers the stop flag that stopSide() may have raised, then opens the file and creates the
// tables. When the open fails, the store is left with a null main queue.
void FileDatabaseLifecycle::recreateMainDB() {
  store_.setShouldStopDBOperation(false);
  const std::string mainPath = store_.dbPath();
  auto queue = store_.openQueue(mainPath);
  store_.setDbQueue(queue);
  if (!queue) return;
  const int type = store_.accountType();
  FileDatabaseSchema::Options options;
  // Chosen by account type here, not by newFolder_ as in setUp(): production accounts key folders
  // by name and machine and get no common root row.
  options.uniqueNameOnly = type != FileDatabaseStore::kProductionAccount;
  options.rootRow = type != FileDatabaseStore::kProductionAccount;
  options.checksumTable = type == kChecksumAccount;
  const auto lines = FileDatabaseSchema::recreateMainLines(mainPath, type);
  queue->inDatabase([&](Database& db) {
    FileDatabaseSchema::create(db, options, lines, [this](const std::string& line) { store_.trace(line, true); });
  });
}

// Makes the account's folder again if need be, then replaces the cleanup queue. The file path
// stays the one that setUp() stored.
void FileDatabaseLifecycle::recreateCleanupDB() {
  const int type = store_.accountType();
  if (!folderForKey(type == FileDatabaseStore::kProductionAccount ? kProductionFolderKey : kNewFolderKey)) return;
  store_.setShouldStopCleanupDBOperation(false);
  const std::string cleanupPath = store_.cleanupDBPath();
  // After a reset the old queue is already gone; this closes one that is still open when the call
  // comes another way.
  if (auto old = store_.cleanupDbQueue()) {
    old->setStopOperations(true);
    old->close();
  }
  store_.setCleanupDbQueue(createCleanupDBAt(cleanupPath));
}

// Answers null only when the database cannot be opened. Storing the new queue is left to the
// caller.
std::shared_ptr<DatabaseQueue> FileDatabaseLifecycle::createCleanupDBAt(const std::string& path) {
  auto queue = store_.openQueue(path);
  if (!queue) return nullptr;
  const int type = store_.accountType();
  FileDatabaseSchema::Options options;
  options.uniqueNameOnly = type != FileDatabaseStore::kProductionAccount;
  options.rootRow = type != FileDatabaseStore::kProductionAccount;
  options.checksumTable = type == kChecksumAccount;
  const auto lines = FileDatabaseSchema::recreateCleanupLines(store_.dbPath(), path);
  queue->inDatabase([&](Database& db) {
    FileDatabaseSchema::create(db, options, lines, [this](const std::string& line) { store_.trace(line, true); });
  });
  return queue;
}

// Starts the changes database over with an empty table. The queue is closed and cleared before its
// file is removed, so if the folder cannot be made the store holds no queue to a deleted file.
void FileDatabaseLifecycle::recreateTempCDPDB() {
  if (store_.accountType() == FileDatabaseStore::kProductionAccount) return;
  if (auto old = store_.cdpDbQueue()) {
    old->setStopOperations(true);
    old->close();
    store_.setCdpDbQueue(nullptr);
  }
  const std::string oldPath = store_.cdpDbPath();
  if (!oldPath.empty()) store_.files().removeDatabase(oldPath);
  const auto folder = folderForKey(kNewFolderKey);
  if (!folder) return;
  store_.setCdpDbPath(platform::Paths::standardize(platform::format("%@/cdptemp_%@.dk", *folder, store_.userName())));
  if (auto queue = store_.openQueue(store_.cdpDbPath())) {
    queue->inDatabase([](Database& db) { FileDatabaseSchema::createChangesTable(db); });
    store_.setCdpDbQueue(std::move(queue));
  }
}

// Empties the file table by renaming it and creating a new one, which takes about the same time
// however many rows there are. The old rows stay under the new name until deleteOldTables() drops
// them at a first set-up. Both steps share one transaction, so no other connection sees the
// database without dkfile in between.
bool FileDatabaseLifecycle::deleteAllRecordsforProfileName(std::string_view profileName, std::string_view) {
  const std::string profile(profileName);
  return store_.writeAndWait(Side::main, false, [&] {
    return store_.inTransaction(Side::main, [&](Database& db) {
      // A table left by an earlier run keeps its name: take the first number not in use.
      int index = oldtableCount_.load();
      while (db.tableExists("dkfile_old" + std::to_string(index))) ++index;
      // With the counter at 0 and dkfile_old0 and dkfile_old1 in the file, the search stops at 2:
      // dkfile becomes dkfile_old2 and the counter 3.
      oldtableCount_.store(index + 1);
      const std::string oldName = "dkfile_old" + std::to_string(index);
      store_.trace(platform::format("Alter file table starts profile name %@ with newIndex %d", profile, index),
                   false);
      bool result = db.executeUpdate("ALTER TABLE dkfile RENAME TO " + oldName);
      store_.trace("Alter file table stops", false);
      if (db.lastErrorCode() != 0) {
        store_.trace(platform::format("deleteAllRecordsforProfileName  error %@ for path %@",
                                      db.lastErrorMessage(), store_.dbPath()),
                     true);
      }
      // Creates the table only if the rename really took the old one away and the folder table is
      // there. Otherwise the result of the rename stands.
      if (db.tableExists("dkfolder") && !db.tableExists("dkfile")) {
        store_.trace("kCreateDkfileQuery starts", false);
        result = db.executeUpdate(FileDatabaseSchema::kCreateDkfile);
        store_.trace("kCreateDkfileQuery stops", true);
      } else {
        store_.trace("New file table create unsuccessful", true);
      }
      return result;
    });
  });
}

// Drops the tables set aside by earlier resets, as a block on the main write queue.
void FileDatabaseLifecycle::deleteOldTables() {
  store_.postBlock(Side::main, [this] {
    store_.inTransaction(Side::main, [](Database& db) {
      std::vector<std::string> names;
      if (auto rs = db.executeQuery("SELECT name FROM sqlite_master where type='table'")) {
        while (rs->next()) names.push_back(rs->stringForColumnIndex(0));
      }
      // The names are gathered first because SQLite refuses to drop a table while a SELECT on the
      // same connection is still running.
      for (const auto& name : names) {
        if (name.find("dkfile_old") != std::string::npos) db.executeUpdate("DROP TABLE " + quoteIdentifier(name));
      }
      return true;
    });
  });
}

// Gives one machine its own root folder row, unless it has one. Needs to run inside the caller's
// transaction, as both callers here do.
void FileDatabaseLifecycle::addMachineRoot(Database& db, const std::string& mpcName) {
  if (fetchDiridProductionUserForParentFolderName("/", mpcName, db)) return;
  // The name is bound as a value, so the single quotes in the insert below are part of the stored
  // text and not SQL quoting.
  const auto root = FileDatabaseFiles::folderAttributes("/");
  // A failed insert is not reported: the next enumeration tries again. A root row of the folder form
  // that keys names alone (made while the account was of another kind) already takes this one's place.
  db.executeUpdate(
      "INSERT OR IGNORE INTO dkFolder (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID,MPC_NAME) VALUES(?,?,?,?,?,?)",
      {"'/'", root.modificationDate, root.size, "0", "", mpcName});
}

// Adds the machine's root row to both databases: first to the main one, through its write queue
// and with a wait, then to the cleanup one on the calling thread.
void FileDatabaseLifecycle::addRootToZtsUserFolderforProfileName(std::string_view, std::string_view) {
  store_.writeAndWait(Side::main, true, [this] {
    const std::string mpcName = store_.mpcName();
    store_.inTransaction(Side::main, [&](Database& db) {
      addMachineRoot(db, mpcName);
      return true;
    });
    // Runs after the transaction has ended and has SQLite give back the cache memory it can spare.
    store_.inDatabase(Side::main, [](Database& db) { db.shrinkMemory(); });
    return true;
  });
  const std::string mpcName = store_.mpcName();
  store_.inTransaction(Side::cleanup, [&](Database& db) {
    addMachineRoot(db, mpcName);
    return true;
  });
}

// Drops the waiting main writes, then provides a write queue for those that follow. The database
// itself stays open.
void FileDatabaseLifecycle::cancelOperationQueue(std::string_view, std::string_view) {
  store_.cancelWriteQueue(Side::main);
  store_.ensureWriteQueue(Side::main);
}

// For databases where the name alone identifies a folder. The name is first brought into its
// stored form; nullopt means that no row matched or the query failed.
std::optional<std::string> FileDatabaseLifecycle::fetchDiridForParentFolderName(std::string_view folder,
                                                                                Database& db) {
  std::optional<std::string> dirid;
  if (auto rs = db.executeQuery("SELECT DIRID FROM dkfolder WHERE NAME = ?", {FileDatabaseNames::folderName(folder)})) {
    while (rs->next()) dirid = rs->stringForColumnIndex(0);
  }
  return dirid;
}

// The same folder can have a row for each machine: "/" on two machines gives two rows with
// different DIRIDs, so the machine name has to be part of the search.
std::optional<std::string> FileDatabaseLifecycle::fetchDiridProductionUserForParentFolderName(
    std::string_view folder, std::string_view mpcName, Database& db) {
  std::optional<std::string> dirid;
  if (auto rs = db.executeQuery("SELECT DIRID FROM dkfolder WHERE NAME = ? AND MPC_NAME = ?",
                                {FileDatabaseNames::folderName(folder), mpcName})) {
    while (rs->next()) dirid = rs->stringForColumnIndex(0);
  }
  return dirid;
}

}  // namespace velmor
