// Creation, rebuild and removal of the file databases of one account and profile: the folder and files,
// the first open, the rebuild at the start of every full enumeration, the replacement of the file table
// when the main file cannot be deleted, the removal of old file tables, the production root rows and the
// folder look-ups. Safe to call from any thread; the rebuild runs on its caller's thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/db/FileDatabaseStore.h"

namespace velmor {

class FileDatabaseLifecycle {
 public:
  // The store outlives this object (both belong to one controller).
  explicit FileDatabaseLifecycle(FileDatabaseStore& store) : store_(store) {}

  // Makes the folder, the cleanup database and (new folder) the changes database; the main database is
  // made by the first rebuild. newFolder chooses "LDB_NEW_Folder" over "LDB_PROD_Folder". Always true; a
  // folder or file that cannot be made leaves its database absent, and work sent to it fails at once.
  bool initializeMainDataBase(bool newFolder);
  // Whether the last set-up left the cleanup database (and the changes database of a new folder) open
  // with all their tables.
  bool isSetUp() const { return setUp_.load(); }
  // After a set-up that did not (its disk full or read-only, say): makes the folder and opens and
  // completes those databases again, the ones it left closed first. A set-up that fails as before traces
  // nothing more. True when they are set up. One set-up at a time; safe from any thread.
  bool setUpAgainIfNeeded();

  // The rebuild at the start of a full enumeration: stops and deletes the main database (and, with
  // newBucketOrAdoption, the cleanup database) and makes it again empty; when the main file cannot be
  // deleted its file table is replaced instead. skipDBRemoval keeps the main database as it is.
  bool stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(bool newBucketOrAdoption,
                                                                                  bool skipDBRemoval);
  void recreateMainDB();
  void recreateCleanupDB();
  // A cleanup database with this account's tables at the path, opened on a queue of its own that is not
  // made the store's; nullptr when it cannot be opened.
  std::shared_ptr<DatabaseQueue> createCleanupDBAt(const std::string& path);
  void recreateTempCDPDB();

  // Renames dkfile to the first unused "dkfile_old<n>" and makes an empty dkfile; waits for the answer.
  bool deleteAllRecordsforProfileName(std::string_view profileName, std::string_view backupType);
  // Queued: drops every table whose name contains "dkfile_old".
  void deleteOldTables();
  // The root row "'/'" of this machine in the main and the cleanup database of a production account.
  void addRootToZtsUserFolderforProfileName(std::string_view profileName, std::string_view backupType);
  // Refuses the work still waiting on the main write queue; later work runs on a new one.
  void cancelOperationQueue(std::string_view profileName, std::string_view backupType);

  // DIRID (as text) of the folder row of a folder path ("/" for the root); the last row read.
  static std::optional<std::string> fetchDiridForParentFolderName(std::string_view folder, Database& db);
  // The same among the rows of one machine of a production account.
  static std::optional<std::string> fetchDiridProductionUserForParentFolderName(std::string_view folder,
                                                                                std::string_view mpcName,
                                                                                Database& db);

 private:
  // The database folder for the key, formatted with the profile's home folder and the user name.
  std::optional<std::string> folderForKey(const char* key);
  // The set-up's work; an earlier installation's single database becomes the cleanup database only at the
  // first. True when set up.
  bool setUp(bool first);
  // Inserts this machine's root row unless it has one.
  void addMachineRoot(Database& db, const std::string& mpcName);

  FileDatabaseStore& store_;
  // The next number tried for a renamed file table.
  std::atomic<int> oldtableCount_{0};
  // One set-up at a time; the folder choice of the first.
  std::mutex setUpMutex_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> setUp_{false};
  bool newFolder_ = false;
};

}  // namespace velmor
