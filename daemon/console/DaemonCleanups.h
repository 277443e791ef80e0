// Installs the record-database share's cleanup and listing calls (the automatic sync, the server listing,
// the 48-hour unlimited-plan cleanup) with the daemon's request sender, trace trimming and file databases,
// and makes the daily periodic cleanup of server files over the machine's users. Called once at start-up;
// the share and the functions outlive every call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "daemon/console/DaemonAutosync.h"
#include "daemon/console/DaemonListing.h"
#include "daemon/console/PeriodicCleanup.h"

namespace velmor::daemon {

class RecordDatabaseController;

class DaemonCleanups {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;
  static void install(RecordDatabaseController& records, Send send, std::function<void()> trimTraces,
                      DaemonAutosync::Database database = {}, DaemonListing::TunnelMaker listingTunnel = nullptr,
                      DaemonAutosync::SignedInLookup signedIn = {});
  // The periodic cleanup with the live mount table, the real clock, the storage utility of the resource
  // and the cleanup runs' log upload.
  static std::unique_ptr<PeriodicCleanup> periodicCleanup(
      std::function<std::map<std::string, std::string>()> homeDirProfile, std::function<int(const std::string&)> typeOfUser,
      DaemonAutosync::Database database, std::function<void()> trimTraces);
};

}  // namespace velmor::daemon
