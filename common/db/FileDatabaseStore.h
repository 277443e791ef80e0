// The shared state of one account's and profile's file database: names, paths, the three database queues,
// the main and cleanup write queues, the stop flags, and the four ways callers wait for database work.
// The controller's helpers share one store. Safe to call from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/db/DatabaseQueue.h"
#include "common/db/FileDatabaseFiles.h"
#include "common/db/RecordsWriteProblem.h"
#include "common/db/SerialWorkQueue.h"

namespace velmor {

class FileDatabaseStore {
 public:
  // Which database (and write queue) a piece of work belongs to.
  enum class Side { main, cleanup };
  using TraceSink = std::function<void(const std::string& line, bool flush)>;

  FileDatabaseStore(std::string userName, std::string profileName);
  // Shuts down (below).
  ~FileDatabaseStore();
  FileDatabaseStore(const FileDatabaseStore&) = delete;
  FileDatabaseStore& operator=(const FileDatabaseStore&) = delete;

  // Refuses queued work, waits for work running on the write queues, then closes the cleanup, changes
  // and main databases in that order. Their files stay closed; later work finds no queue and fails.
  // The first call does the work, later ones return at once.
  void shutdown();

  const std::string& userName() const { return userName_; }
  const std::string& profileName() const { return profileName_; }
  std::string backupSetLabel() const;
  // Asked of the daemon core every time: an account's details may arrive later.
  int accountType() const;
  // The account type of production (per-machine) accounts.
  static constexpr int kProductionAccount = 0;
  std::string mpcName() const;

  std::string dbPath() const;
  void setDbPath(std::string path);
  std::string cleanupDBPath() const;
  void setCleanupDBPath(std::string path);
  std::string cdpDbPath() const;
  void setCdpDbPath(std::string path);
  // The folder that holds the databases, known before it is made: its disk is looked at when a write fails,
  // also when the folder could not be made.
  std::string databaseFolder() const;
  void setDatabaseFolder(std::string folder);

  // Why a write did not happen: the failed statement's SQLite result code (0 when none ran, as when the
  // database could not be opened) and, beyond it, the disk of the database folder.
  RecordsWriteProblem writeProblem(int sqliteCode) const;

  std::shared_ptr<DatabaseQueue> dbQueue() const;
  void setDbQueue(std::shared_ptr<DatabaseQueue> queue);
  std::shared_ptr<DatabaseQueue> cleanupDbQueue() const;
  void setCleanupDbQueue(std::shared_ptr<DatabaseQueue> queue);
  std::shared_ptr<DatabaseQueue> cdpDbQueue() const;
  void setCdpDbQueue(std::shared_ptr<DatabaseQueue> queue);
  std::shared_ptr<DatabaseQueue> databaseQueue(Side side) const;

  std::shared_ptr<SerialWorkQueue> writeQueue(Side side) const;
  // Refuses the work still waiting on the side's write queue and drops the queue.
  void cancelWriteQueue(Side side);
  // Makes a new write queue when the side has none.
  void ensureWriteQueue(Side side);

  bool shouldStopDBOperation() const { return stopMain_.load(); }
  void setShouldStopDBOperation(bool stop) { stopMain_.store(stop); }
  bool shouldStopCleanupDBOperation() const { return stopCleanup_.load(); }
  void setShouldStopCleanupDBOperation(bool stop) { stopCleanup_.store(stop); }
  bool shouldStop(Side side) const {
    return side == Side::main ? shouldStopDBOperation() : shouldStopCleanupDBOperation();
  }

  FileDatabaseFiles& files() { return files_; }

  // Opens a plain queue on a database file made as FileDatabaseFiles says; nullptr (and a trace line) when
  // it cannot be made or opened. Names compare exactly, in LIKE as well.
  std::shared_ptr<DatabaseQueue> openQueue(const std::string& path);

  // Busy, locked and cannot-open end a batch and are written to the trace.
  static bool isBatchError(int code) { return code == 5 || code == 6 || code == 14; }

  // Writes a line to the deduplication trace; flush writes it at once.
  void trace(std::string_view line, bool flush) const;
  // While one lives, the lines this thread traces are dropped: a set-up tried again that fails as before
  // says nothing new.
  class MutedTrace {
   public:
    MutedTrace();
    ~MutedTrace();
    MutedTrace(const MutedTrace&) = delete;
    MutedTrace& operator=(const MutedTrace&) = delete;
  };
  // Where trace lines go, for the whole process (the daemon points it at its progress logger).
  static void setTraceSink(TraceSink sink);

  // Queued write with wait: the work runs on the side's write queue and the caller waits for its answer.
  // False at once when the work cannot run (no queue, cancelled, or the stop flag set when testsStop).
  bool writeAndWait(Side side, bool testsStop, const std::function<bool()>& work);
  // Queued block: added to the write queue, returns at once; skipped while the side's stop flag is set.
  void postBlock(Side side, std::function<void()> work);
  // Direct call: runs on the side's database queue, on the caller's thread. False when it did not run.
  bool inDatabase(Side side, const std::function<void(Database&)>& work);
  // Direct call in one exclusive transaction; the answer is the work's, false when it did not run.
  // failureCode gets the result code of a begin or commit that failed.
  bool inTransaction(Side side, const std::function<bool(Database&)>& work, int* failureCode = nullptr);

 private:
  const std::string userName_;
  const std::string profileName_;
  mutable std::mutex mutex_;
  std::string dbPath_;
  std::string cleanupDBPath_;
  std::string cdpDbPath_;
  std::string databaseFolder_;
  std::shared_ptr<DatabaseQueue> dbQueue_;
  std::shared_ptr<DatabaseQueue> cleanupDbQueue_;
  std::shared_ptr<DatabaseQueue> cdpDbQueue_;
  std::shared_ptr<SerialWorkQueue> backgroundQueue_;
  std::shared_ptr<SerialWorkQueue> cleanupBackgroundQueue_;
  std::atomic<bool> stopMain_{false};
  std::atomic<bool> stopCleanup_{false};
  std::once_flag shutdown_;
  FileDatabaseFiles files_;
};

}  // namespace velmor
