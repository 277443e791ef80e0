#include "daemon/console/DaemonCleanups.h"

#include <memory>

#include "common/db/LocalPathPresence.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/DaemonListing.h"
#include "daemon/console/DaemonUnlimitedCleanup.h"
#include "daemon/console/RecordDatabaseController.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "common/foundation/DKUtilityFiles.h"

namespace velmor::daemon {

void DaemonCleanups::install(RecordDatabaseController& records, Send send, std::function<void()> trimTraces,
                             DaemonAutosync::Database database, DaemonListing::TunnelMaker listingTunnel,
                             DaemonAutosync::SignedInLookup signedIn) {
  records.setPerformAutosync([send, trimTraces, database, signedIn](const std::string& account) {
    DaemonAutosync(send, trimTraces, database, signedIn).perform(account);
  });
  records.setPerformListing(
      [send, listingTunnel](const std::string& account) { DaemonListing(send, listingTunnel).perform(account); });
  // One owner of the unlimited-plan runs, which lives as long as the share keeps the call.
  auto unlimited = std::make_shared<DaemonUnlimitedCleanup>(send, trimTraces);
  records.setUnlimitedPlanCleanup([unlimited] { unlimited->tick(); });
}

std::unique_ptr<PeriodicCleanup> DaemonCleanups::periodicCleanup(
    std::function<std::map<std::string, std::string>()> homeDirProfile, std::function<int(const std::string&)> typeOfUser,
    DaemonAutosync::Database database, std::function<void()> trimTraces) {
  const auto trace = [](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
  };
  PeriodicCleanup::Host host;
  host.homeDirProfile = std::move(homeDirProfile);
  host.profileFor = [](const std::string& user) { return platform::ProfileFiles::forUser(user); };
  host.typeOfUser = std::move(typeOfUser);
  host.database = std::move(database);
  host.trace = trace;
  host.runServices = [trace, trimTraces](const std::string& account, const std::string& user,
                                         const platform::ProfileFiles::Profile& profile) {
    PeriodicCleanupRun::Services services;
    const auto presence = std::make_shared<LocalPathPresence>();
    services.presence = [presence](std::string_view path) { return presence->stateOfPath(path); };
    services.now = [] { return std::chrono::system_clock::now(); };
    services.trace = trace;
    services.sessionLog = [](const std::string& line, bool flush) {
      velmor::DKBackupProgressLogger::progressLogger().logDaemonSession(line, flush);
    };
    services.trimTraces = trimTraces;
    services.deleteList = [account, user, profile, trace](const std::vector<std::string>& names, std::size_t index) {
      trace("Periodic cleanup started for file list " + std::to_string(index));
      return DaemonAutosync::deleteOnServer(DaemonAutosync::storageAccount(account, user, profile), names, trace,
                                            "file_" + std::to_string(index) + ".txt");
    };
    // The upload names the storage-service utility when the account has its storage-service details.
    const auto details = RecordDatabasePaths::forAccount("ZtsUserDetails", account);
    const bool storageService = details && velmor::DKUtility::isFileExists(*details);
    const std::string machineFolder = PeriodicCleanup::machineFolderFor(account);
    services.uploadLog = [account, user, profile, storageService, machineFolder, trace](
                             const CleanupLogIndex::Entry& entry, const std::vector<std::string>& messages,
                             std::chrono::system_clock::time_point end) {
      if (!DaemonAutosync::uploadCleanupLog(account, user, profile, storageService, entry, messages, end,
                                            machineFolder))
        trace("Periodic cleanup: no folder to upload the cleanup log from");
    };
    return services;
  };
  return std::make_unique<PeriodicCleanup>(std::move(host));
}

}  // namespace velmor::daemon
