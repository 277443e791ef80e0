/*
 * Builds the store for one user and profile and connects every helper to it.
 */
#include "common/db/DataBaseController.h"

#include "common/db/FileDatabaseNames.h"

namespace velmor {

// Members are built in declaration order: cleanup_ must stay declared before fileRecords_, and
// fileRecords_ before cdpChanges_ and production_, which take references to it.
DataBaseController::DataBaseController(std::string userName, std::string profileName)
    : store_(std::make_unique<FileDatabaseStore>(std::move(userName), std::move(profileName))),
      lifecycle_(*store_),
      checksums_(*store_),
      counts_(*store_),
      cleanup_(*store_),
      fileRecords_(*store_, cleanup_),
      cdpChanges_(*store_, fileRecords_),
      production_(*store_, fileRecords_) {}

std::string DataBaseController::getBackupsetStringWithBackupType(std::string_view, std::string_view profile) {
  return FileDatabaseNames::backupSetLabel(profile);
}

}  // namespace velmor
