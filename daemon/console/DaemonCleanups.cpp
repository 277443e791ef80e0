#include "daemon/console/DaemonCleanups.h"

#include <memory>

#include "daemon/console/DaemonAutosync.h"
#include "daemon/console/DaemonListing.h"
#include "daemon/console/DaemonUnlimitedCleanup.h"
#include "daemon/console/RecordDatabaseController.h"

namespace velmor::daemon {

void DaemonCleanups::install(RecordDatabaseController& records, Send send, std::function<void()> trimTraces) {
  records.setPerformAutosync(
      [send, trimTraces](const std::string& account) { DaemonAutosync(send, trimTraces).perform(account); });
  records.setPerformListing([send](const std::string& account) { DaemonListing(send).perform(account); });
  // One owner of the unlimited-plan runs, which lives as long as the share keeps the call.
  auto unlimited = std::make_shared<DaemonUnlimitedCleanup>(send, trimTraces);
  records.setUnlimitedPlanCleanup([unlimited] { unlimited->tick(); });
}

}  // namespace velmor::daemon
