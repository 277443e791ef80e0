// Serialises all work on one database file through a serial queue of its own: every block gets the
// queue's connection, one block at a time. A queue is keyed (device index databases) or plain (file
// databases) for its whole life. Once stopOperations is set, work that has not begun is refused and its
// callers get false at once. Safe to call from any thread; never from inside one of its own blocks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/db/Database.h"
#include "common/db/SerialWorkQueue.h"

namespace velmor {

class DatabaseQueue {
 public:
  using Block = std::function<void(Database& db)>;
  // A transaction block sets rollback to true to roll the transaction back instead of committing it.
  using TransactionBlock = std::function<void(Database& db, bool& rollback)>;

  // A plain queue: opened read-write (created when missing), no key. nullptr when SQLite refuses the file.
  static std::shared_ptr<DatabaseQueue> databaseQueueWithPath(const std::string& path);
  // A keyed queue. The database key is applied whatever isEncrypted says: every keyed database uses it;
  // nullptr when no key is set.
  static std::shared_ptr<DatabaseQueue> databaseQueueWithPath(const std::string& path, bool isEncrypted);
  // Opens with the given SQLite flags; keyed or plain.
  static std::shared_ptr<DatabaseQueue> databaseQueueWithPath(const std::string& path, int flags, bool keyed);

  // Closes the database after the work already waiting.
  ~DatabaseQueue();
  DatabaseQueue(const DatabaseQueue&) = delete;
  DatabaseQueue& operator=(const DatabaseQueue&) = delete;

  const std::string& path() const { return path_; }
  int openFlags() const { return openFlags_; }
  bool isKeyed() const { return keyed_; }

  bool stopOperations() const { return work_.isStopped(); }
  // Setting it refuses all work not yet begun, for good; a queue is not started again.
  void setStopOperations(bool stop);

  // Runs the block with the connection and waits. False when the block did not run (queue stopped or
  // closed, or the block threw).
  bool inDatabase(const Block& block);
  // The same inside an exclusive or a deferred transaction: committed unless the block asks for a roll
  // back. False when the block did not run or the transaction could not begin or commit; failureCode
  // then gets the SQLite result code of the begin or the commit that failed.
  bool inTransaction(const TransactionBlock& block, int* failureCode = nullptr);
  bool inDeferredTransaction(const TransactionBlock& block);
  // Inside a savepoint named "savePoint<n>"; runs even while stopped.
  bool inSavePoint(const TransactionBlock& block);

  // Closes and drops the connection after every block already waiting; later work is refused.
  void close();

  bool isClosed() const { return closed_.load(); }

 private:
  DatabaseQueue(std::string path, int flags, bool keyed);
  bool runTransaction(const TransactionBlock& block, bool exclusive, int* failureCode = nullptr);

  std::string path_;
  int openFlags_;
  bool keyed_;
  std::unique_ptr<Database> database_;
  SerialWorkQueue work_;
  std::atomic<bool> closed_{false};
};

}  // namespace velmor
