#include "common/logging/DKLogger.h"

#include "common/foundation/DaemonServices.h"

namespace velmor {

std::string DKLogger::mappedUserName() { return DaemonServices::shared()->currentdunmeerUserName().value_or(""); }

std::string DKLogger::actualUserName() { return DaemonServices::shared()->currentvelmorUserName().value_or(""); }

const DKLogger::UserNames& DKLogger::userNames() {
  // Every log line asks, and the services answer through locks and copies: each thread keeps the names it
  // read until the services say they changed. The version is read before the names, so a change made
  // meanwhile moves it past the one kept and the next call reads again.
  struct Kept {
    std::uint64_t version = 0;
    bool read = false;
    UserNames names;
  };
  thread_local Kept kept;
  const std::uint64_t version = DaemonServices::userNamesVersion();
  if (kept.read && kept.version == version) return kept.names;
  const auto services = DaemonServices::shared();
  kept.names.mapped = services->currentdunmeerUserName().value_or("");
  kept.names.actual = kept.names.mapped.empty() ? std::string() : services->currentvelmorUserName().value_or("");
  kept.version = version;
  kept.read = true;
  return kept.names;
}

void DKLogger::clearLogs(const std::string& path) { kWriter.clearLogs(path); }

}  // namespace velmor
