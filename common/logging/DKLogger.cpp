#include "common/logging/DKLogger.h"

#include "common/foundation/DaemonServices.h"

namespace velmor {

std::string DKLogger::mappedUserName() { return DaemonServices::shared()->currentdunmeerUserName().value_or(""); }

std::string DKLogger::actualUserName() { return DaemonServices::shared()->currentvelmorUserName().value_or(""); }

DKLogger::UserNames DKLogger::userNames() {
  const auto services = DaemonServices::shared();
  UserNames names{services->currentdunmeerUserName().value_or(""), {}};
  if (!names.mapped.empty()) names.actual = services->currentvelmorUserName().value_or("");
  return names;
}

void DKLogger::clearLogs(const std::string& path) { kWriter.clearLogs(path); }

}  // namespace velmor
