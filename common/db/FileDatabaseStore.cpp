/*
 * Keeps the account's queue pointers and paths behind one mutex, which is released before any
 * database work starts. Writers pass through two stages: writeAndWait and postBlock put a closure
 * on a side's serial write queue, and inDatabase or inTransaction run work on that side's
 * DatabaseQueue. These calls fetch their queue afresh, so once a pointer has been dropped by
 * cancelWriteQueue or shutdown they return false or do nothing. Tracing is separate from the
 * store's state: one sink for the process under its own mutex, and a mute counter per thread.
 */
#include "common/db/FileDatabaseStore.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "common/db/FileDatabaseNames.h"
#include "common/foundation/DaemonServices.h"

namespace velmor {

namespace {

// Function-local statics are built on first use, so a trace or a sink change made during another
// file's static initialisation still finds them ready.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

FileDatabaseStore::TraceSink& sink() {
  static FileDatabaseStore::TraceSink current;
  return current;
}

// Trace lines of this thread are dropped while above 0.
thread_local int mutedTraces = 0;

// Free room below which a disk counts as full: SQLite needs pages, not bytes.
constexpr unsigned long long kFullBelowBytes = 64 * 1024;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteFull = 13;

// The label carries the kind and the user but not the profile: user "u1" gives
// "velmor.filedb.write.u1" for every profile.
std::shared_ptr<SerialWorkQueue> makeWriteQueue(const std::string& userName, const char* kind) {
  return std::make_shared<SerialWorkQueue>("velmor.filedb." + std::string(kind) + "." + userName);
}

}  // namespace

// Members are built in the order the class declares them, so userName_ is filled before
// makeWriteQueue reads it; the parameter has been moved from by then. The database queues start
// out null, so database calls return false until a setter installs one.
FileDatabaseStore::FileDatabaseStore(std::string userName, std::string profileName)
    : userName_(std::move(userName)),
      profileName_(std::move(profileName)),
      backgroundQueue_(makeWriteQueue(userName_, "write")),
      cleanupBackgroundQueue_(makeWriteQueue(userName_, "cleanup")),
      files_(profileName_) {}

FileDatabaseStore::~FileDatabaseStore() { shutdown(); }

void FileDatabaseStore::shutdown() {
  std::call_once(shutdown_, [this] {
    for (Side side : {Side::main, Side::cleanup}) {
      auto queue = writeQueue(side);
      if (!queue) continue;
      // Stopping comes first so that nothing new slips in behind the wait. The empty task then
      // acts as a barrier on the serial queue, and needs Admission::always because the queue
      // already refuses ordinary work. On the queue's own thread the wait would be for itself, so
      // it is skipped.
      queue->stop();
      // Work already running still uses this store: wait for it to end.
      if (!queue->isCurrent()) queue->runAndWait([] {}, SerialWorkQueue::Admission::always);
    }
    // The pointers are moved out under the lock, which leaves the members null for later callers,
    // and closed after it is released. Work still inside a database queue may need mutex_, for
    // example through dbPath(), and closing under the lock could then deadlock.
    std::shared_ptr<DatabaseQueue> queues[3];
    {
      std::lock_guard lock(mutex_);
      queues[0] = std::move(cleanupDbQueue_);
      queues[1] = std::move(cdpDbQueue_);
      queues[2] = std::move(dbQueue_);
    }
    for (auto& queue : queues) {
      if (queue) queue->close();
    }
  });
}

std::string FileDatabaseStore::backupSetLabel() const { return FileDatabaseNames::backupSetLabel(profileName_); }

int FileDatabaseStore::accountType() const { return DaemonServices::shared()->typeOfUser(userName_); }

std::string FileDatabaseStore::mpcName() const { return DaemonServices::shared()->currentMPCNameForUser(userName_); }

std::string FileDatabaseStore::dbPath() const {
  std::lock_guard lock(mutex_);
  return dbPath_;
}

void FileDatabaseStore::setDbPath(std::string path) {
  std::lock_guard lock(mutex_);
  dbPath_ = std::move(path);
}

std::string FileDatabaseStore::cleanupDBPath() const {
  std::lock_guard lock(mutex_);
  return cleanupDBPath_;
}

void FileDatabaseStore::setCleanupDBPath(std::string path) {
  std::lock_guard lock(mutex_);
  cleanupDBPath_ = std::move(path);
}

std::string FileDatabaseStore::cdpDbPath() const {
  std::lock_guard lock(mutex_);
  return cdpDbPath_;
}

void FileDatabaseStore::setCdpDbPath(std::string path) {
  std::lock_guard lock(mutex_);
  cdpDbPath_ = std::move(path);
}

std::string FileDatabaseStore::databaseFolder() const {
  std::lock_guard lock(mutex_);
  return databaseFolder_;
}

void FileDatabaseStore::setDatabaseFolder(std::string folder) {
  std::lock_guard lock(mutex_);
  databaseFolder_ = std::move(folder);
}

RecordsWriteProblem FileDatabaseStore::writeProblem(int sqliteCode) const {
  // Extended result codes keep the primary code in their low byte.
  const int primary = sqliteCode & 0xff;
  if (primary == kSqliteFull) return RecordsWriteProblem::diskFull;
  // Code 1032 (0x408) has the primary code 8 and ends here, without a look at the disk.
  if (primary == kSqliteReadOnly) return RecordsWriteProblem::readOnly;
  // The folder itself may be missing (it could not be made): its nearest existing parent is on that disk.
  std::string folder = databaseFolder();
  // Without a recorded folder, the place of the cleanup database stands in. If that gives nothing
  // either, the loop is skipped and the answer is other.
  if (folder.empty()) folder = FileDatabaseNames::parentPath(cleanupDBPath());
  struct statvfs disk {};
  // Any statvfs failure moves one level up: for /a/b/c with just /a present, c and b fail and /a
  // answers. The test for "/" ends the walk at the root, where no parent is left to try.
  while (!folder.empty() && ::statvfs(folder.c_str(), &disk) != 0) {
    if (folder == "/") return RecordsWriteProblem::other;
    folder = FileDatabaseNames::parentPath(folder);
  }
  if (folder.empty()) return RecordsWriteProblem::other;
  if (disk.f_flag & ST_RDONLY) return RecordsWriteProblem::readOnly;
  // f_bavail counts blocks of f_frsize bytes open to unprivileged users. With 4096-byte blocks, 15
  // free ones make 61440 bytes and count as full, while 16 make exactly 65536 and do not.
  if (static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < kFullBelowBytes) return RecordsWriteProblem::diskFull;
  return RecordsWriteProblem::other;
}

// Hands out a shared copy, so a caller's queue object stays alive even if shutdown() or a setter
// replaces the member meanwhile; it may be closed by then.
std::shared_ptr<DatabaseQueue> FileDatabaseStore::dbQueue() const {
  std::lock_guard lock(mutex_);
  return dbQueue_;
}

void FileDatabaseStore::setDbQueue(std::shared_ptr<DatabaseQueue> queue) {
  std::lock_guard lock(mutex_);
  dbQueue_ = std::move(queue);
}

std::shared_ptr<DatabaseQueue> FileDatabaseStore::cleanupDbQueue() const {
  std::lock_guard lock(mutex_);
  return cleanupDbQueue_;
}

void FileDatabaseStore::setCleanupDbQueue(std::shared_ptr<DatabaseQueue> queue) {
  std::lock_guard lock(mutex_);
  cleanupDbQueue_ = std::move(queue);
}

std::shared_ptr<DatabaseQueue> FileDatabaseStore::cdpDbQueue() const {
  std::lock_guard lock(mutex_);
  return cdpDbQueue_;
}

void FileDatabaseStore::setCdpDbQueue(std::shared_ptr<DatabaseQueue> queue) {
  std::lock_guard lock(mutex_);
  cdpDbQueue_ = std::move(queue);
}

// The changes database belongs to neither side and is reached through cdpDbQueue() alone. The
// getters lock mutex_, which is not recursive, so this must not be called with it held.
std::shared_ptr<DatabaseQueue> FileDatabaseStore::databaseQueue(Side side) const {
  return side == Side::main ? dbQueue() : cleanupDbQueue();
}

std::shared_ptr<SerialWorkQueue> FileDatabaseStore::writeQueue(Side side) const {
  std::lock_guard lock(mutex_);
  return side == Side::main ? backgroundQueue_ : cleanupBackgroundQueue_;
}

// Detaching the pointer under the lock makes the side refuse new work at once; it stays without a
// queue until ensureWriteQueue is called.
void FileDatabaseStore::cancelWriteQueue(Side side) {
  std::shared_ptr<SerialWorkQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = std::move(side == Side::main ? backgroundQueue_ : cleanupBackgroundQueue_);
  }
  if (queue) queue->stop();
}

// The test and the creation share one lock, so two threads cannot both make a queue and split the
// side's writes between them.
void FileDatabaseStore::ensureWriteQueue(Side side) {
  std::lock_guard lock(mutex_);
  auto& queue = side == Side::main ? backgroundQueue_ : cleanupBackgroundQueue_;
  if (!queue) queue = makeWriteQueue(userName_, side == Side::main ? "write" : "cleanup");
}

// The new queue is handed back without being installed: the caller passes it to the matching
// setter.
std::shared_ptr<DatabaseQueue> FileDatabaseStore::openQueue(const std::string& path) {
  std::string error;
  if (!files_.prepareDatabaseFile(path, &error)) {
    trace("Cannot open database " + path + " : " + error, true);
    return nullptr;
  }
  auto queue = DatabaseQueue::databaseQueueWithPath(path);
  if (!queue) {
    trace("Cannot open database " + path, true);
    return nullptr;
  }
  // File names on Linux differ by case: LIKE must not fold it.
  queue->inDatabase([](Database& db) { db.executeUpdate("PRAGMA case_sensitive_like = ON"); });
  return queue;
}

// A counter instead of a flag lets scopes nest: the inner one ending does not unmute the outer. It
// is per thread, so the object must be destroyed on the thread that made it.
FileDatabaseStore::MutedTrace::MutedTrace() { ++mutedTraces; }

FileDatabaseStore::MutedTrace::~MutedTrace() { --mutedTraces; }

void FileDatabaseStore::trace(std::string_view line, bool flush) const {
  if (mutedTraces > 0) return;
  // The sink is copied and then called without the lock, so it may itself trace or replace the
  // sink. A sink just replaced can therefore still receive a line.
  TraceSink current;
  {
    std::lock_guard lock(sinkMutex());
    current = sink();
  }
  if (current) {
    current(std::string(line), flush);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

void FileDatabaseStore::setTraceSink(TraceSink newSink) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(newSink);
}

// False may also be the work's own answer, so callers cannot tell a refusal from a failure. The
// stop flag is read when the task starts, not when it is queued.
bool FileDatabaseStore::writeAndWait(Side side, bool testsStop, const std::function<bool()>& work) {
  auto queue = writeQueue(side);
  if (!queue) return false;
  bool result = false;
  const bool ran = queue->runAndWait([&] {
    if (testsStop && shouldStop(side)) return;
    result = work();
  });
  return ran && result;
}

void FileDatabaseStore::postBlock(Side side, std::function<void()> work) {
  auto queue = writeQueue(side);
  if (!queue) return;
  // The block holds a plain pointer to the store, which must outlive it. Nothing reports back
  // whether the work ran or was skipped.
  queue->post([this, side, work = std::move(work)] {
    if (shouldStop(side)) return;
    work();
  });
}

bool FileDatabaseStore::inDatabase(Side side, const std::function<void(Database&)>& work) {
  auto queue = databaseQueue(side);
  return queue && queue->inDatabase(work);
}

bool FileDatabaseStore::inTransaction(Side side, const std::function<bool(Database&)>& work, int* failureCode) {
  auto queue = databaseQueue(side);
  if (!queue) return false;
  bool result = false;
  // The lambda leaves the bool& it is given untouched, so a false from work changes just the value
  // returned here. With no queue for the side, failureCode is not written.
  const bool ran = queue->inTransaction([&](Database& db, bool&) { result = work(db); }, failureCode);
  return ran && result;
}

}  // namespace velmor
