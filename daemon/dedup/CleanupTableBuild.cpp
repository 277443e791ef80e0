#include "daemon/dedup/CleanupTableBuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/db/FileDatabaseCleanup.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/FileDatabaseSchema.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace table_build_detail {

// Room for the pages of the table and its unique index while they grow (SQLite's form: minus KiB).
constexpr const char* kBuildCache = "PRAGMA cache_size = -131072";

void removeFiles(const std::string& path) {
  std::error_code error;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, error);
}

bool syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace table_build_detail

std::unique_ptr<CleanupTableBuild> CleanupTableBuild::begin(std::shared_ptr<DataBaseController> db) {
  if (!db || db->cleanupDBPath().empty()) return nullptr;
  const std::string path = db->cleanupDBPath() + ".rebuild";
  table_build_detail::removeFiles(path);
  auto queue = db->lifecycle().createCleanupDBAt(path);
  if (!queue) return nullptr;
  bool tuned = false;
  queue->inDatabase([&](Database& connection) {
    // The journal in memory: nothing of it is written, yet a batch that fails (the rebuild's, or a backup's
    // recorded meanwhile) still rolls back cleanly, which it would not without a journal.
    tuned = connection.executeUpdate("PRAGMA journal_mode = MEMORY") &&
            connection.executeUpdate("PRAGMA synchronous = OFF") &&
            connection.executeUpdate(table_build_detail::kBuildCache);
  });
  if (!tuned) {
    queue->close();
    table_build_detail::removeFiles(path);
    return nullptr;
  }
  if (auto old = db->cleanupDbQueue()) {
    old->setStopOperations(true);
    old->close();
  }
  db->store().setShouldStopCleanupDBOperation(false);
  db->store().setCleanupDbQueue(queue);
  return std::unique_ptr<CleanupTableBuild>(new CleanupTableBuild(std::move(db), path, std::move(queue)));
}

CleanupTableBuild::CleanupTableBuild(std::shared_ptr<DataBaseController> db, std::string path,
                                     std::shared_ptr<DatabaseQueue> queue)
    : db_(std::move(db)), path_(std::move(path)), queue_(std::move(queue)) {}

CleanupTableBuild::~CleanupTableBuild() {
  if (!done_) abandon();
}

struct CleanupTableBuild::Batch {
  std::vector<std::string> paths;
  std::vector<FileDatabaseCleanup::CleanupRow> rows;  // views into paths
  std::string profile;
};

void CleanupTableBuild::storeHandedBatches() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return handed_ || stopWorker_; });
    if (!handed_) return;
    const Batch* batch = inFlightBatch_.get();
    lock.unlock();
    bool stored = false;
    try {
      stored = db_->cleanup().updateCleanupTableWithRows(batch->rows, batch->profile, "Online");
    } catch (const std::exception& e) {
      DKBackupProgressLogger::progressLogger().logDaemonTrace(
          std::string("Cleanup table build: a batch was not stored: ") + e.what(), true);
    }
    lock.lock();
    handed_ = false;
    if (!stored) refused_ = true;
    changed_.notify_all();
  }
}

bool CleanupTableBuild::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !handed_; });
  // Freed here, on the owner's thread, so that it never holds up the next batch.
  inFlightBatch_.reset();
  return !refused_;
}

void CleanupTableBuild::stopWorker() {
  settle();
  {
    std::lock_guard lock(mutex_);
    stopWorker_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool CleanupTableBuild::store(std::vector<std::string> paths, const std::string& profile) {
  if (done_ || !settle()) return false;
  // The rows are worked out here, while the batch before is stored.
  auto batch = std::make_unique<Batch>();
  batch->paths = std::move(paths);
  batch->rows = FileDatabaseCleanup::cleanupRows(batch->paths);
  batch->profile = profile;
  if (!worker_.joinable()) worker_ = std::thread([this] { storeHandedBatches(); });
  {
    std::lock_guard lock(mutex_);
    inFlightBatch_ = std::move(batch);
    handed_ = true;
  }
  changed_.notify_all();
  return true;
}

void CleanupTableBuild::close() {
  stopWorker();
  if (db_->cleanupDbQueue() == queue_) db_->store().setCleanupDbQueue(nullptr);
  queue_->setStopOperations(true);
  queue_->close();
}

bool CleanupTableBuild::commit() {
  if (done_) return false;
  if (!settle()) {
    abandon();
    return false;
  }
  bool journaled = false;
  queue_->inDatabase([&](Database& connection) {
    // The file keeps the journal the cleanup database is always opened with.
    journaled = FileDatabaseSchema::enableWal(connection) || connection.executeUpdate("PRAGMA journal_mode = DELETE");
  });
  close();
  const std::string target = db_->cleanupDBPath();
  const bool placed = journaled && table_build_detail::syncPath(path_, O_RDONLY) &&
                      std::rename(path_.c_str(), target.c_str()) == 0;
  if (!placed) {
    DKBackupProgressLogger::progressLogger().logDaemonTrace("Cleanup table build not put in place: " + path_, true);
    abandon();
    return false;
  }
  table_build_detail::syncPath(platform::Paths::parent(target), O_RDONLY | O_DIRECTORY);
  table_build_detail::removeFiles(path_);
  db_->store().setCleanupDbQueue(db_->store().openQueue(target));
  done_ = true;
  return true;
}

void CleanupTableBuild::abandon() {
  if (done_) return;
  done_ = true;
  // No batch may run on into the file once it is gone.
  settle();
  close();
  table_build_detail::removeFiles(path_);
}

}  // namespace velmor::daemon
