// The file database of one account and profile: a small controller that owns the shared store and one
// helper per concern (lifecycle, checksums, counts); callers reach the operations through the helpers.
// The registry keeps one controller per pair for the daemon's life. Safe to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/db/FileDatabaseCdpChanges.h"
#include "common/db/FileDatabaseChecksums.h"
#include "common/db/FileDatabaseCleanup.h"
#include "common/db/FileDatabaseCounts.h"
#include "common/db/FileDatabaseFileRecords.h"
#include "common/db/FileDatabaseLifecycle.h"
#include "common/db/FileDatabaseProduction.h"
#include "common/db/FileDatabaseStore.h"

namespace velmor {

class DataBaseController {
 public:
  DataBaseController(std::string userName, std::string profileName);
  // Refuses the queued work, waits for the work running, and closes the cleanup, changes and main
  // databases in that order, all before the helpers that queued work uses go.
  ~DataBaseController() { store_->shutdown(); }
  DataBaseController(const DataBaseController&) = delete;
  DataBaseController& operator=(const DataBaseController&) = delete;

  const std::string& userName() const { return store_->userName(); }
  const std::string& profileName() const { return store_->profileName(); }

  // Called once by the registry right after creation: YES for account types 1 and 2.
  bool initializeMainDataBase(bool newFolder) { return lifecycle_.initializeMainDataBase(newFolder); }
  // The rebuild at the start of every full enumeration.
  bool stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(bool newBucketOrAdoption,
                                                                                  bool skipDBRemoval) {
    return lifecycle_.stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(
        newBucketOrAdoption, skipDBRemoval);
  }
  // "Default Backupset_" + profile, whatever the backup type.
  static std::string getBackupsetStringWithBackupType(std::string_view backupType, std::string_view profile);

  FileDatabaseLifecycle& lifecycle() { return lifecycle_; }
  FileDatabaseChecksums& checksums() { return checksums_; }
  FileDatabaseCounts& counts() { return counts_; }
  FileDatabaseCleanup& cleanup() { return cleanup_; }
  FileDatabaseFileRecords& fileRecords() { return fileRecords_; }
  FileDatabaseCdpChanges& cdpChanges() { return cdpChanges_; }
  FileDatabaseProduction& production() { return production_; }
  FileDatabaseStore& store() { return *store_; }

  std::string dbPath() const { return store_->dbPath(); }
  std::string cleanupDBPath() const { return store_->cleanupDBPath(); }
  std::string cdpDbPath() const { return store_->cdpDbPath(); }
  std::shared_ptr<DatabaseQueue> dbQueue() const { return store_->dbQueue(); }
  std::shared_ptr<DatabaseQueue> cleanupDbQueue() const { return store_->cleanupDbQueue(); }
  std::shared_ptr<DatabaseQueue> cdpDbQueue() const { return store_->cdpDbQueue(); }
  bool shouldStopDBOperation() const { return store_->shouldStopDBOperation(); }
  void setShouldStopDBOperation(bool stop) { store_->setShouldStopDBOperation(stop); }
  bool shouldStopCleanupDBOperation() const { return store_->shouldStopCleanupDBOperation(); }
  void setShouldStopCleanupDBOperation(bool stop) { store_->setShouldStopCleanupDBOperation(stop); }

 private:
  // First member: the helpers refer to it, so it goes last.
  std::unique_ptr<FileDatabaseStore> store_;
  FileDatabaseLifecycle lifecycle_;
  FileDatabaseChecksums checksums_;
  FileDatabaseCounts counts_;
  FileDatabaseCleanup cleanup_;
  FileDatabaseFileRecords fileRecords_;
  FileDatabaseCdpChanges cdpChanges_;
  FileDatabaseProduction production_;
};

}  // namespace velmor
