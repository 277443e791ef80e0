// The new cleanup table of a rebuild, built in a file of its own beside the cleanup database and renamed
// into place only when complete: while it is built the file is written with its journal in memory and
// without syncs (a crash leaves only that file, never a damaged cleanup database), and with a cache large
// enough for the table's unique index. Meanwhile it is the store's cleanup queue, so backups that finish during the
// rebuild record their files in it. A batch is stored while the caller reads the next one: at most one is
// in flight, each in its own transaction and in the order given, and a refusal is answered by the next
// store or by commit. One owner (the rebuild), one thread at a time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor {
class DataBaseController;
class DatabaseQueue;
}  // namespace velmor

namespace velmor::daemon {

class CleanupTableBuild {
 public:
  // Starts the file "<cleanup database>.rebuild" (anything left there by an earlier run is removed) and
  // makes it the store's cleanup queue; nullptr when it cannot be made.
  static std::unique_ptr<CleanupTableBuild> begin(std::shared_ptr<DataBaseController> db);
  // A build neither committed nor abandoned is abandoned.
  ~CleanupTableBuild();
  CleanupTableBuild(const CleanupTableBuild&) = delete;
  CleanupTableBuild& operator=(const CleanupTableBuild&) = delete;

  // Starts storing one batch of cleanup paths once the one before is stored; false (nothing started) when
  // the database refused an earlier batch.
  bool store(std::vector<std::string> paths, const std::string& profile);
  // Journals the file again, syncs it and renames it over the cleanup database, which the store then
  // opens; false (the build abandoned) when a step failed.
  bool commit();
  // Closes and removes the file; the store is left without a cleanup queue.
  void abandon();

  const std::string& path() const { return path_; }
  // Committed or abandoned.
  bool finished() const { return done_; }

 private:
  CleanupTableBuild(std::shared_ptr<DataBaseController> db, std::string path, std::shared_ptr<DatabaseQueue> queue);
  void close();
  // Waits for the batch in flight; false once any batch was refused.
  bool settle();
  // The worker's loop: stores each batch handed to it until told to stop.
  void storeHandedBatches();
  void stopWorker();

  std::shared_ptr<DataBaseController> db_;
  std::string path_;
  std::shared_ptr<DatabaseQueue> queue_;
  bool done_ = false;
  // The batch in flight and the worker that stores it; the owner's thread drops a batch once stored.
  struct Batch;
  std::unique_ptr<Batch> inFlightBatch_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool handed_ = false;
  bool stopWorker_ = false;
  bool refused_ = false;
};

}  // namespace velmor::daemon
