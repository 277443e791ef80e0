#include "daemon/console/DaemonCleanups.h"

#include "daemon/console/DaemonAutosync.h"
#include "daemon/console/DaemonListing.h"
#include "daemon/console/DaemonUnlimitedCleanup.h"
#include "daemon/console/RecordDatabaseController.h"

namespace velmor::daemon {

void DaemonCleanups::install(RecordDatabaseController& records, Send send, std::function<void()> trimTraces) {
  records.setPerformAutosync(
      [send, trimTraces](const std::string& account) { DaemonAutosync(send, trimTraces).perform(account); });
  records.setPerformListing([send](const std::string& account) { DaemonListing(send).perform(account); });
  records.setUnlimitedPlanCleanup([send, trimTraces] { DaemonUnlimitedCleanup(send, trimTraces).tick(); });
}

}  // namespace velmor::daemon
