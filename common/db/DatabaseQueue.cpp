/*
 * Lends one SQLite connection to callers a block at a time, through a serial work queue. A factory
 * returns a queue only once its connection is open and, if asked for, keyed; otherwise null. The
 * calls that run a block wait for it, and answer false without running it once close has dropped
 * the connection. An exception from a block first undoes its transaction or savepoint, then is
 * thrown on.
 */
#include "common/db/DatabaseQueue.h"

#include <sqlcipher/sqlite3.h>

#include <string>

namespace velmor {

namespace {
// Shared by the queues of the process, hence atomic; nested savepoints get different names, such
// as savePoint1 and savePoint2.
std::atomic<unsigned long> savePointCounter{0};
}

DatabaseQueue::DatabaseQueue(std::string path, int flags, bool keyed)
    : path_(std::move(path)), openFlags_(flags), keyed_(keyed), work_("velmor.db." + path_) {}

std::shared_ptr<DatabaseQueue> DatabaseQueue::databaseQueueWithPath(const std::string& path) {
  return databaseQueueWithPath(path, Database::kOpenReadWriteCreate, false);
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::databaseQueueWithPath(const std::string& path, bool) {
  return databaseQueueWithPath(path, Database::kOpenReadWriteCreate, true);
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::databaseQueueWithPath(const std::string& path, int flags,
                                                                    bool keyed) {
  std::shared_ptr<DatabaseQueue> queue(new DatabaseQueue(path, flags, keyed));
  queue->database_ = std::make_unique<Database>(path);
  // Only this queue uses the connection, one block at a time: SQLite need not lock it for every call.
  if (!queue->database_->openWithFlags(flags | SQLITE_OPEN_NOMUTEX)) return nullptr;
  // Without the key the queue would work on an unencrypted database.
  if (keyed && !queue->database_->applyKey()) return nullptr;
  return queue;
}

DatabaseQueue::~DatabaseQueue() {
  // When the last reference goes from within this queue's own work, the connection is closed right
  // here instead of by a further job that would be waited for.
  if (work_.isCurrent()) {
    database_.reset();
    return;
  }
  close();
}

void DatabaseQueue::setStopOperations(bool stop) {
  // The flag never goes back: a stopped queue is replaced, not restarted.
  if (stop) work_.stop();
}

bool DatabaseQueue::inDatabase(const Block& block) {
  bool ran = false;
  const bool finished = work_.runAndWait([&] {
    if (!database_) return;
    block(*database_);
    ran = true;
  });
  return finished && ran;
}

bool DatabaseQueue::inTransaction(const TransactionBlock& block, int* failureCode) {
  return runTransaction(block, true, failureCode);
}

bool DatabaseQueue::inDeferredTransaction(const TransactionBlock& block) {
  return runTransaction(block, false);
}

bool DatabaseQueue::runTransaction(const TransactionBlock& block, bool exclusive, int* failureCode) {
  bool ran = false;
  const bool finished = work_.runAndWait([&] {
    if (!database_) return;
    Database& db = *database_;
    if (!(exclusive ? db.beginTransaction() : db.beginDeferredTransaction())) {
      if (failureCode) *failureCode = db.lastErrorCode();
      return;
    }
    bool rollback = false;
    try {
      block(db, rollback);
    } catch (...) {
      db.rollback();
      throw;
    }
    // A rollback the block asked for still gives true: the answer means the block ran, not that
    // its writes were kept.
    if (rollback) {
      db.rollback();
    } else if (!db.commit()) {
      // Read before the rollback, whose own result would replace the code of the failed commit.
      if (failureCode) *failureCode = db.lastErrorCode();
      // The block's writes are undone: that is no success to report.
      db.rollback();
      return;
    }
    ran = true;
  });
  return finished && ran;
}

bool DatabaseQueue::inSavePoint(const TransactionBlock& block) {
  bool ran = false;
  const bool finished = work_.runAndWait(
      [&] {
        if (!database_) return;
        Database& db = *database_;
        const std::string name = "savePoint" + std::to_string(++savePointCounter);
        if (!db.executeUpdate("savepoint " + name)) return;
        bool rollback = false;
        try {
          block(db, rollback);
        } catch (...) {
          // Rolling back to a savepoint undoes its changes but leaves it open, so the release must
          // follow; an outermost savepoint would otherwise keep its transaction open.
          db.executeUpdate("rollback transaction to savepoint " + name);
          db.executeUpdate("release savepoint " + name);
          throw;
        }
        if (rollback) db.executeUpdate("rollback transaction to savepoint " + name);
        db.executeUpdate("release savepoint " + name);
        ran = true;
      },
      SerialWorkQueue::Admission::always);
  return finished && ran;
}

void DatabaseQueue::close() {
  // The first call does the work; a later one, such as the destructor's after an explicit close,
  // returns at once.
  if (closed_.exchange(true)) return;
  work_.runAndWait([this] { database_.reset(); }, SerialWorkQueue::Admission::always);
  work_.stop();
}

}  // namespace velmor
