// The daemon's long-lived shared handle on one device index: the keyed index opened once as a database
// queue, through which every add, delete and restore read of any thread runs one at a time. Each read
// hands its records to the callback given with it, so concurrent readers never see each other's results.
// The daemon opens it in a held folder (openInFolder), and its registry keeps one per folder and name. Safe
// to call from any thread; never from inside a callback of the same wrapper's read while that read's caller
// holds a lock the callback needs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/DatabaseQueue.h"
#include "common/db/LocalIndexEntry.h"
#include "common/db/LocalIndexResultRecord.h"
#include "platform/PlistValue.h"

namespace velmor {

class LocalDBQueueWrapper {
 public:
  // Read kinds of selectQueryLocalDatabase's "operationType".
  static constexpr int kFolderVersionRestore = 2;
  static constexpr int kFileRestore = 3;
  static constexpr int kSearch = 4;
  static constexpr int kFolderRestore = 5;

  // Opens (and, when new, creates with its tables) the index at dbPath, making its folders. When that fails
  // the wrapper has no queue: writes answer false and reads answer with an error.
  LocalDBQueueWrapper(std::string dbPath, bool isDedupUser);

  // A folder open as a descriptor, which its holder keeps open for as long as a handle opened in it lives.
  struct HeldFolder {
    std::shared_ptr<const void> holder;
    int fd = -1;
    bool wal = true;  // whether the folder's file system takes a write-ahead log
  };
  enum class Missing { create, refuse };
  // The index `name` in the held folder, reached only through its descriptor ("/proc/self/fd/<fd>/<name>"),
  // so the database and its journals are opened and made in that folder alone, whatever is renamed or
  // linked meanwhile; no folder is made. A missing index is made there, with its tables, only for
  // Missing::create. nullptr when no index opens there.
  static std::shared_ptr<LocalDBQueueWrapper> openInFolder(HeldFolder folder, const std::string& name,
                                                           bool isDedupUser, Missing missing);
  // A handle on the index that already is at dbPath: nothing is made, moved or given to anyone; nullptr when
  // no index opens there.
  static std::shared_ptr<LocalDBQueueWrapper> openExisting(std::string dbPath, bool isDedupUser);
  // Closes the queue after the work already waiting.
  ~LocalDBQueueWrapper();
  LocalDBQueueWrapper(const LocalDBQueueWrapper&) = delete;
  LocalDBQueueWrapper& operator=(const LocalDBQueueWrapper&) = delete;

  const std::string& path() const { return path_; }
  std::shared_ptr<DatabaseQueue> dbQueue() const;
  void setDbQueue(std::shared_ptr<DatabaseQueue> queue);
  bool isDedupUser() const { return isDedupUser_.load(); }
  void setIsDedupUser(bool dedup) { isDedupUser_.store(dedup); }

  // operationType 0: each record is a LocalIndexEntry's positional values; 1: each record's first value
  // is a path to delete. Any other type does nothing (and answers true).
  bool updateLocalDatabase(const std::vector<std::vector<std::string>>& records, int operationType);
  // Adds or refreshes the entries in one transaction; any failure rolls the whole batch back (false).
  bool localDBInsertOperation(const std::vector<LocalIndexEntry>& entries);
  // Deletes file paths and folder subtrees (paths ending in "/") in one transaction; the root row stays.
  bool localDBDeleteOperation(const std::vector<std::string>& paths);

  // {"operationType": 2..5, "data": ...}: runs the read and calls done once before returning. false
  // (done not called) for a request of another type or none.
  bool selectQueryLocalDatabase(const platform::PlistDict& request, const LocalIndexResultCallback& done);
  // data {"RootPath", "folderVersionInfo"}: files below the folder with a stored version above that one.
  void selectQueryForFolderVersionRestore(const platform::PlistValue& data, const LocalIndexResultCallback& done);
  // data {folder without its first and last "/": [file names]}: those files of that one folder.
  void selectQueryForFile(const platform::PlistValue& data, const LocalIndexResultCallback& done);
  // data {"SearchKey", "PathRootForSearch"}: records with "FileName", the full path.
  void selectQueryForRooth(const platform::PlistValue& data, const LocalIndexResultCallback& done);
  // data: a folder path; every visible file below it.
  void selectQueryForFolderRestore(const platform::PlistValue& data, const LocalIndexResultCallback& done);

  // Creates the folder with its missing parents and shares it with the console user's programs.
  static void createFolderPath(const std::string& folder);
  // Creates the tables and the root row when "dkFolder" is missing; false when that failed.
  static bool createTable(Database& db, bool isDedupUser);

 private:
  struct Existing {};
  LocalDBQueueWrapper(Existing, std::string dbPath, bool isDedupUser);
  // Opens path_ (in folder_ when it is held); a missing index is made only when create.
  void open(bool create);
  bool existsNow() const;
  void share() const;
  void removeMade() const;
  void read(const std::function<std::vector<LocalIndexResultRecord>(Database&)>& query,
            const LocalIndexResultCallback& done);

  const std::string path_;
  // The folder the index was opened in and its name there; no folder (fd -1) for a handle opened by path.
  // Declared before the queue, so the descriptor its path names closes only after the queue has.
  HeldFolder folder_;
  std::string name_;
  std::atomic<bool> isDedupUser_;
  mutable std::mutex mutex_;
  std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace velmor
