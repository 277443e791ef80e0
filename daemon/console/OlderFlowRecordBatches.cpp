/*
 * Collects what the engines report about backed-up files in memory and writes it out in batches,
 * so that not every file costs a database transaction. Paths pass from a set to an array and then
 * to the host, which marks them. Records pass through one buffer per engine into an online change
 * file or the local drive's database, and a flush commits the rest and closes the databases. The
 * state is copied under its own lock. The database mutex is taken before the buffer lock and is
 * recursive, because the insert methods hold it while calling commit and close methods that take
 * it again.
 */
#include "daemon/console/OlderFlowRecordBatches.h"

#include <sys/stat.h>

#include <ctime>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "daemon/engine/DriveIndexFolder.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/AccountNames.h"
#include "daemon/console/MachineDetailsUpload.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace older_flow_detail {

using platform::PlistValue;

// Always UTC, so a zero time gives "1970-01-01 00:00:00 +0000" whatever the machine's time zone.
// The result of strftime is the length of the text, and gmtime_r fills a local structure, so
// engine threads don't share one.
std::string utcText(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char buffer[64];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc));
}

// A missing key reads as empty text, so callers test for both cases with empty().
std::string recordText(const platform::PlistDict& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? std::string() : it->second.stringValue();
}

}  // namespace older_flow_detail

using namespace older_flow_detail;

OlderFlowRecordBatches::OlderFlowRecordBatches(Host& host) : host_(host) {}

// Defined here, where the database wrappers and the folder type are complete; the header only
// declares them, and unique_ptr needs the full type to delete. Nothing is committed on
// destruction, so a flush has to come before it.
OlderFlowRecordBatches::~OlderFlowRecordBatches() = default;

void OlderFlowRecordBatches::setState(const State& state) {
  std::lock_guard lock(stateMutex_);
  state_ = state;
}

// Takes no lock, so it belongs before the first record. Only databases opened afterwards get the
// new pause.
void OlderFlowRecordBatches::setPause(std::function<void(std::chrono::milliseconds)> pause) { pause_ = std::move(pause); }

// Counts both stages. A path added again after its first copy moved to the array counts twice,
// since only the set removes duplicates.
std::size_t OlderFlowRecordBatches::pendingBackedUpFiles() const {
  std::lock_guard lock(filesLock_);
  return filesToBackUp_.size() + backupFileArrays_.size();
}

std::size_t OlderFlowRecordBatches::bufferSize(Engine engine) const {
  std::lock_guard lock(localBackupLock_);
  return engine == Engine::one ? engine1_.size() : engine == Engine::two ? engine2_.size() : 0;
}

// The mutex isn't mutable, hence the cast. The call waits while another thread is inserting or
// committing. The result is empty when no change file is open and for Engine::other.
std::string OlderFlowRecordBatches::changeFilePath(Engine engine) const {
  auto& self = const_cast<OlderFlowRecordBatches&>(*this);
  std::lock_guard lock(self.databaseMutex_);
  return engine == Engine::one ? dbFilePath1_ : engine == Engine::two ? dbFilePath2_ : std::string();
}

// An empty stamp from the host counts as none, and the current UTC time takes its place.
std::string OlderFlowRecordBatches::timestamp() {
  if (auto stamp = host_.batchTimestamp(); stamp && !stamp->empty()) return *stamp;
  return utcText(std::time(nullptr));
}

// --- File database batches ---

void OlderFlowRecordBatches::addBackedUpFile(const std::string& path) {
  if (path.empty() || path.starts_with("/private/")) return;
  bool full;
  {
    // The size is tested under the lock but acted on after its release: updateDBinBackground takes
    // the same non-recursive mutex and would deadlock inside this block.
    std::lock_guard lock(filesLock_);
    filesToBackUp_.insert(path);
    full = filesToBackUp_.size() >= kFileDatabaseBatch;
  }
  if (full) updateDBinBackground();
}

// Moves the set to the array even when it is small, and asks for a write only once the array
// reaches the batch size. With 600 paths waiting and 1500 in the set, the array grows to 2100 and
// is dispatched; with 300 waiting it holds 1800 and stays.
void OlderFlowRecordBatches::updateDBinBackground() {
  bool full;
  {
    std::lock_guard lock(filesLock_);
    backupFileArrays_.insert(backupFileArrays_.end(), filesToBackUp_.begin(), filesToBackUp_.end());
    filesToBackUp_.clear();
    full = backupFileArrays_.size() >= kFileDatabaseBatch;
  }
  if (!full) return;
  bool cdp;
  {
    std::lock_guard lock(stateMutex_);
    cdp = state_.isCDPBackupRunning;
  }
  // The work keeps a plain pointer to this object, which must therefore live until the work has
  // run. The continuous-protection flag is the one in force now, not when the queue gets to it.
  host_.dispatch([this, cdp] { updateDataIntoMainDBIsCDP(cdp); });
}

// Takes the whole array whatever its size, but not paths still in the set. The swap lets the host
// work without the lock held, and a second dispatch that finds the array already taken does
// nothing.
void OlderFlowRecordBatches::updateDataIntoMainDBIsCDP(bool cdp) {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(filesLock_);
    batch.swap(backupFileArrays_);
  }
  if (!batch.empty()) host_.markBackedUp(batch, host_.profile(), cdp);
}

// --- Record batches ---

std::vector<OlderFlowRecordBatches::Record> OlderFlowRecordBatches::takeBuffer(Engine engine) {
  // Swapping empties the buffer in one step, so a record lands either in this batch or in the
  // next, never in both. Engine::other yields an empty batch.
  std::lock_guard lock(localBackupLock_);
  std::vector<Record> taken;
  if (engine == Engine::one) taken.swap(engine1_);
  if (engine == Engine::two) taken.swap(engine2_);
  return taken;
}

// Gives no folder when the destination is unset, the account name isn't valid or the volume isn't
// mounted.
std::optional<std::string> OlderFlowRecordBatches::localFolder(const std::string& account) const {
  std::string destination, volume;
  {
    std::lock_guard lock(stateMutex_);
    destination = state_.localBackupDestinationPath;
    volume = state_.volumePathOfCurrentLocalBackup;
  }
  if (destination.empty() || !velmor::isValidAccountName(account)) return std::nullopt;
  // Opening the destination's index makes it and its folders when missing: with the drive gone, that
  // would be under its empty mount point, on the system disk. The records wait for the drive, as their
  // writes do.
  if (!host_.isVolume(volume)) return std::nullopt;
  return ConfiguredPath::forKey("LDBLocalFolder", {destination, account});
}

// Returns null when the folder can't be made or held; the reason text is dropped. The base handed
// over is the parent of the volume path, so "/Volumes/Disk" gives "/Volumes" and the drive's own
// name is part of what gets checked below it.
std::shared_ptr<const DriveIndexFolder> OlderFlowRecordBatches::heldFolder(const std::string& folder) const {
  std::string volume;
  {
    std::lock_guard lock(stateMutex_);
    volume = state_.volumePathOfCurrentLocalBackup;
  }
  // Made below the drive's mount point without following a link, and written only through the held folder.
  std::string why;
  auto held = DriveIndexFolder::make(platform::Paths::parent(platform::Paths::standardize(volume)), folder, why);
  if (!held) return nullptr;
  return std::make_shared<const DriveIndexFolder>(std::move(*held));
}

// Buffers one record, opening its database on first need, and commits when a limit is reached.
// Without a record it only checks the limits, or with flush commits and closes. A local backup
// ignores the engine and puts everything in engine one's buffer.
void OlderFlowRecordBatches::insertRecord(const std::optional<Record>& record, Engine engine, bool flush) {
  State state;
  {
    std::lock_guard lock(stateMutex_);
    state = state_;
  }
  const std::string account = host_.account();
  std::lock_guard databases(databaseMutex_);
  if (state.isLocalBackup) {
    const bool smallFiles = state.isLessThan3MBBackupStartedSchB && !state.isVelmorWifiDevice;
    if (record && !engine1LocalDatabase_) {
      // A new database starts with an empty buffer, so records left from an earlier one don't get
      // into it.
      takeBuffer(Engine::one);
      const auto folder = localFolder(account);
      if (auto held = folder ? heldFolder(*folder) : nullptr) {
        auto wrapper = std::make_unique<velmor::LocalVDDatabaseWrapper>();
        if (pause_) wrapper->setPause(pause_);
        wrapper->setIsDedupServer(host_.isDedup(account));
        wrapper->setFileSystemPath(held->where());
        wrapper->initializeDatabaseAtPath(held->path(), account, true);
        // The counter lives as long as this object, so each small-file database gets the next
        // number, starting at 1. It is set before the second initialization.
        if (smallFiles) wrapper->setWifrArididIndex(++wifrArididIndex_);
        wrapper->initializeDatabaseAtPath(held->path(), account, false);
        wrapper->commitTransaction();
        wrapper->closeDatabase();
        // Kept closed between batches; commitLocal reopens it through the folder held beside it.
        engine1LocalDatabase_ = std::move(wrapper);
        engine1Folder_ = std::move(held);
      }
    }
    if (record) {
      std::lock_guard lock(localBackupLock_);
      engine1_.push_back(*record);
    }
    const std::size_t size = bufferSize(Engine::one);
    // Small-file runs close the database after every full batch, so the next record opens a new
    // one with the next number: 2500 records and a flush give databases of 1000, 1000 and 500.
    // Other runs commit at 5000 and keep the same database.
    if (smallFiles) {
      if (size >= kSmallFileLocalBatch) {
        commitEngine1Files();
        unInitializeDatabaseForEngine(Engine::one);
      }
    } else if (size >= kLocalBatch) {
      commitEngine1Files();
    }
    if (flush) {
      commitEngine1Files();
      unInitializeDatabaseForEngine(Engine::one);
    }
    return;
  }
  // Dedup accounts keep no online change files, so their records end here.
  if (host_.isDedup(account)) return;
  if (record) {
    for (const Engine e : {Engine::one, Engine::two}) {
      auto& database = e == Engine::one ? engine1Database_ : engine2Database_;
      if (database || e != engine) continue;
      takeBuffer(e);
      const auto folder = RecordDatabasePaths::folder(account);
      if (!folder) continue;
      auto wrapper = std::make_unique<velmor::VDDatabaseWrapper>();
      if (pause_) wrapper->setPause(pause_);
      std::string path, error;
      // The path is stored only on success, and commitOnline writes nothing without one.
      if (wrapper->initializeDatabaseAtPathFor1000(*folder, account, false, &error, &path))
        (e == Engine::one ? dbFilePath1_ : dbFilePath2_) = path;
      wrapper->closeDatabase();
      database = std::move(wrapper);
    }
    std::lock_guard lock(localBackupLock_);
    (engine == Engine::one ? engine1_ : engine2_).push_back(*record);
  }
  // Both buffers are checked on every call, whichever engine reported.
  if (bufferSize(Engine::one) >= kOnlineBatch) commitEngine1Files();
  if (bufferSize(Engine::two) >= kOnlineBatch) commitEngine2Files();
  // Commits come first, because closing discards what is still buffered and gives the change file
  // its final name.
  if (flush) {
    commitEngine1Files();
    commitEngine2Files();
    unInitializeDatabaseForEngine(Engine::one);
    unInitializeDatabaseForEngine(Engine::two);
  }
}

void OlderFlowRecordBatches::commitOnline(Engine engine) {
  std::lock_guard databases(databaseMutex_);
  auto& database = engine == Engine::one ? engine1Database_ : engine2Database_;
  const std::string& path = engine == Engine::one ? dbFilePath1_ : dbFilePath2_;
  // Taken before the checks, so without a database or path these records are let go, not kept for
  // a later batch.
  const auto records = takeBuffer(engine);
  if (!database || path.empty() || records.empty()) return;
  database->openDatabaseAtPath(platform::Paths::parent(path), platform::Paths::lastComponent(path));
  database->beginTransaction();
  // Read once, so all rows of a batch carry the same stamp.
  const std::string stamp = timestamp();
  for (const Record& record : records) {
    const std::string file = recordText(record, "LDBFilePath");
    const auto size = record.find("LDBFileSize");
    // A record without a path or size gets no row, and neither does a file that has gone since it
    // was reported. The size comes from the record, the date and the folder mark from the file.
    if (file.empty() || size == record.end()) continue;
    struct stat st {};
    // One rule for both engines: the date of the file itself, a link followed.
    if (::stat(file.c_str(), &st) != 0) continue;
    database->insertRecord({MachineDetailsUpload::recordFormOfServerPath(file, false), utcText(st.st_mtime),
                            size->second.intValue(), "NA", "NA", S_ISDIR(st.st_mode) ? 1 : 0, stamp, "NA"},
                           false, false);
  }
  database->commitTransaction();
  database->closeDatabase();
}

// Builds the twelve values of a local row. The version is stored under the file's own path: with
// "LDBFilePath" = "/a/b", the key "/a/b" holds it. If that or another needed key is missing,
// complete is false and the row is empty.
std::vector<platform::PlistValue> OlderFlowRecordBatches::localRow(const Record& record, const std::string&,
                                                                   const std::string& mpc, bool& complete) const {
  const std::string file = recordText(record, "LDBFilePath");
  const auto version = record.find(file);
  complete = !file.empty() && version != record.end() && record.count("folderID") && record.count("mpcName") &&
             record.count("encFilename");
  if (!complete) return {};
  struct stat st {};
  // Unlike the online rows, a link is described as itself, not as its target. A file that has gone
  // still gets a row, with size 0, the current time and no folder mark.
  const bool known = ::lstat(file.c_str(), &st) == 0;
  const std::string date = utcText(known ? st.st_mtime : std::time(nullptr));
  return {MachineDetailsUpload::recordFormOfServerPath(mpc + file, false),
          date,
          static_cast<std::int64_t>(known ? st.st_size : 0),
          "NA",
          "NA",
          known && S_ISDIR(st.st_mode) ? 1 : 0,
          "NA",
          "NA",
          version->second.stringValue(),
          recordText(record, "folderID"),
          recordText(record, "mpcName"),
          recordText(record, "encFilename")};
}

void OlderFlowRecordBatches::commitLocal() {
  State state;
  {
    std::lock_guard lock(stateMutex_);
    state = state_;
  }
  std::lock_guard databases(databaseMutex_);
  // Checked before the buffer is taken, so with the drive away this call leaves the records where
  // they are.
  if (!host_.isVolume(state.volumePathOfCurrentLocalBackup) || !engine1LocalDatabase_ || !engine1Folder_) return;
  const std::string account = host_.account();
  const auto records = takeBuffer(Engine::one);
  if (records.empty()) return;
  // The progress database made in the held folder, reached through it again.
  engine1LocalDatabase_->openDatabaseAtPath(engine1Folder_->path(), std::nullopt);
  engine1LocalDatabase_->beginTransaction();
  const std::string mpc = host_.mpcFolder(account);
  for (const Record& record : records) {
    bool complete = false;
    const auto row = localRow(record, account, mpc, complete);
    if (!complete) continue;
    velmor::LocalVDDatabaseWrapper::Values values;
    for (const auto& v : row) {
      if (v.isInteger())
        values.emplace_back(v.intValue());
      else
        values.emplace_back(v.stringValue());
    }
    engine1LocalDatabase_->insertRecord(values, false, false);
  }
  engine1LocalDatabase_->commitTransaction();
  engine1LocalDatabase_->closeDatabase();
}

// Engine one's buffer serves both kinds of backup; the state at the moment of the commit decides
// where its records go.
void OlderFlowRecordBatches::commitEngine1Files() {
  bool local;
  {
    std::lock_guard lock(stateMutex_);
    local = state_.isLocalBackup;
  }
  if (local)
    commitLocal();
  else
    commitOnline(Engine::one);
}

void OlderFlowRecordBatches::commitEngine2Files() { commitOnline(Engine::two); }

// Works for local backups only and ignores the engine. The database opened here is prepared and
// closed at once; the rows are written by insertRecordInDB through a wrapper of its own.
void OlderFlowRecordBatches::insertRecordinLocalDB(const std::optional<Record>& record, Engine, bool flush) {
  bool local;
  {
    std::lock_guard lock(stateMutex_);
    local = state_.isLocalBackup;
  }
  if (!local) return;
  std::lock_guard databases(databaseMutex_);
  const std::string account = host_.account();
  if (record && !engine1LocalDatabase_) {
    takeBuffer(Engine::one);
    if (auto folder = localFolder(account)) {
      const std::string mpcName = recordText(*record, "mpcName");
      // The machine's folder replaces the account's: "/V/idx/acct" with "mpcName" "Mac1" becomes
      // "/V/idx/LDBNEW/Mac1/".
      if (!mpcName.empty()) folder = platform::Paths::parent(*folder) + "/LDBNEW/" + mpcName + "/";
      if (auto held = heldFolder(*folder)) {
        auto wrapper = std::make_unique<velmor::LocalVDDatabaseWrapper>();
        if (pause_) wrapper->setPause(pause_);
        wrapper->setIsDedupServer(host_.isDedup(account));
        wrapper->setFileSystemPath(held->where());
        wrapper->initializeDatabaseAtPath(held->path(), account, true);
        wrapper->closeDatabase();
        engine1LocalDatabase_ = std::move(wrapper);
        engine1Folder_ = std::move(held);
      }
    }
  }
  if (record) {
    std::lock_guard lock(localBackupLock_);
    engine1_.push_back(*record);
  }
  if (bufferSize(Engine::one) >= kDirectLocalBatch) insertRecordInDB();
  if (flush) {
    insertRecordInDB();
    unInitializeDatabaseForEngine(Engine::one);
  }
}

void OlderFlowRecordBatches::insertRecordInDB() {
  State state;
  {
    std::lock_guard lock(stateMutex_);
    state = state_;
  }
  std::lock_guard databases(databaseMutex_);
  if (!state.isLocalBackup || !host_.isVolume(state.volumePathOfCurrentLocalBackup)) return;
  const std::string account = host_.account();
  auto folder = ConfiguredPath::forKey("LDBLocalFolder", {state.volumePathOfCurrentLocalBackup, account});
  if (!folder) return;
  const bool dedup = host_.isDedup(account);
  auto records = takeBuffer(Engine::one);
  if (records.empty()) return;
  // The first record's name picks the folder for the whole dedup batch.
  const std::string firstMpc = recordText(records.front(), "mpcName");
  if (dedup && !firstMpc.empty()) folder = platform::Paths::parent(*folder) + "/LDBNEW/" + firstMpc + "/";
  const auto held = heldFolder(*folder);
  if (!held) return;
  // From here on the held folder's path is used, so the writes go through it and not through the
  // path built above.
  folder = held->path();
  const std::string mpc = host_.mpcFolder(account);
  velmor::LocalVDDatabaseWrapper wrapper;
  if (pause_) wrapper.setPause(pause_);
  wrapper.setIsDedupServer(dedup);
  wrapper.setFileSystemPath(held->where());
  std::vector<velmor::LocalVDDatabaseWrapper::Values> direct;
  // Other accounts open the database now and insert row by row; dedup accounts collect their rows
  // and hand them over in one call after the loop.
  if (!dedup) {
    wrapper.initializeDatabaseAtPath(*folder, account, false);
  }
  for (const Record& record : records) {
    bool complete = false;
    auto row = localRow(record, account, mpc, complete);
    if (!complete) continue;
    velmor::LocalVDDatabaseWrapper::Values values;
    if (dedup) {
      // A dedup row has thirteen values: this path, the checksum, then the local row from its
      // second value on. "Mac1" and "/Users/a/f" give "/Mac1/Users/a/f", replacing the first value
      // of the local row.
      values.emplace_back("/" + recordText(record, "mpcName") + recordText(record, "LDBFilePath"));
      values.emplace_back(recordText(record, "checkSum"));
      for (std::size_t i = 1; i < row.size(); ++i)
        values.emplace_back(row[i].isInteger() ? velmor::SqlValue(row[i].intValue()) : velmor::SqlValue(row[i].stringValue()));
      direct.push_back(std::move(values));
    } else {
      for (const auto& v : row)
        values.emplace_back(v.isInteger() ? velmor::SqlValue(v.intValue()) : velmor::SqlValue(v.stringValue()));
      wrapper.insertRecord(values, false, false);
    }
  }
  if (dedup) {
    wrapper.insertRecordIntoMainDB(direct, *folder, account, "Insert");
  } else {
    wrapper.commitTransaction();
    wrapper.unInitializeDatabase();
  }
}

// Closes an engine's databases and discards its buffer, so a commit has to come first if the
// records matter. Calling it with nothing open is harmless.
void OlderFlowRecordBatches::unInitializeDatabaseForEngine(Engine engine) {
  if (engine == Engine::other) return;
  std::lock_guard databases(databaseMutex_);
  auto& database = engine == Engine::one ? engine1Database_ : engine2Database_;
  std::string& path = engine == Engine::one ? dbFilePath1_ : dbFilePath2_;
  if (database) {
    // The change file gets its final name: reopened as the object's own so the rename finds it.
    if (!path.empty()) {
      database->openDatabaseAtPath(platform::Paths::parent(path), platform::Paths::lastComponent(path));
      database->closeDatabase();
      // "x.progress" becomes "x". For a path shorter than the suffix the count wraps round and
      // substr returns the whole text; the test below then prevents the rename.
      const std::string finished = path.substr(0, path.size() - std::string(".progress").size());
      if (path.ends_with(".progress")) ::rename(path.c_str(), finished.c_str());
    }
    database.reset();
  }
  path.clear();
  if (engine == Engine::one && engine1LocalDatabase_) {
    engine1LocalDatabase_->unInitializeDatabase();
    engine1LocalDatabase_.reset();
  }
  // Released only after the database lying in it has been closed.
  if (engine == Engine::one) engine1Folder_.reset();
  takeBuffer(engine);
}

}  // namespace velmor::daemon
