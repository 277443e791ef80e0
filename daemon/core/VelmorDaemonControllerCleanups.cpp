// The controller's cleanups of server files: the automatic sync, server listings and the unlimited-plan
// cleanup of the record-database share, and the daily periodic cleanup, all with the registry's file
// databases; their requests go through the proxy settings.
#include "daemon/console/DaemonCleanups.h"
#include "daemon/console/PeriodicCleanup.h"
#include "daemon/console/RecordDatabaseController.h"
#include "daemon/core/DaemonUpkeep.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/legacy/LegacyJobPath.h"

namespace velmor::daemon {

void VelmorDaemonController::makeCleanups() {
  const auto fileDatabase = [this](const std::string& account, const std::string& profile) {
    return registry_.dbControllerForUser(account, profile);
  };
  DaemonCleanups::install(
      *recordDatabase_,
      [this](const velmor::HttpRequest& request) {
        std::string error;
        return upkeep_->executeAsynchronousRequest(request, error);
      },
      [this] { upkeep_->cleanupLogFiles(); }, fileDatabase,
      // Listing downloads go through the older driver's tunnel.
      [this](const std::string&) -> std::shared_ptr<ListingTunnel> {
        return std::make_shared<LegacyListingTunnel>(legacyJobPath_->tunnel(), isVelmorApplication());
      },
      // The record-database update loads the signed-in account just before its automatic sync.
      [this] {
        const SignedInAccountData::Record record = signedInAccount();
        return DaemonAutosync::SignedIn{record.gVelmorUserName, record.guserName, record.gPasswordString,
                                        record.gServerName};
      });
  periodicCleanup_ = DaemonCleanups::periodicCleanup(
      [this] { return homeDirProfile(); }, [this](const std::string& account) { return registry_.typeOfUser(account); },
      fileDatabase, [this] { upkeep_->cleanupLogFiles(); });
}

void VelmorDaemonController::performPeriodicCleanupOperation() {
  if (periodicCleanup_) periodicCleanup_->performPeriodicCleanupOperation();
}

}  // namespace velmor::daemon
