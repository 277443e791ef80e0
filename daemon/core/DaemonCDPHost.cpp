#include "daemon/core/DaemonCDPHost.h"

#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

namespace velmor::daemon {

bool DaemonCDPHost::isOnlineBackupRunning(const std::string& user, const std::string& profile) {
  const auto& coordinator = controller_.coordinator();
  return coordinator.isOperationRunning(user, CoreOperationRequest::kOnlineBackup) &&
         coordinator.currentOperationDetailsForUser(user, CoreOperationRequest::kOnlineBackup, profile).has_value();
}

bool DaemonCDPHost::startCDPBackupOperationWithDetails(const CoreOperationRequest& request) {
  return controller_.coreOperationSwitch().startCDPBackupOperationWithDetails(request);
}

void DaemonCDPHost::enumerationUpdateCDP(const std::string& user, const std::string& profile,
                                         const CDPChangeRecord& record) {
  const auto enumeration = controller_.registry().getEnumerationControllerForProfile(profile, "Online");
  if (enumeration && enumeration->userName() == user) enumeration->cdp().updateCDP(record);
}

std::optional<bool> DaemonCDPHost::enumerationExcludes(const std::string& user, const std::string& profile,
                                                       const std::string& path) {
  const auto enumeration = controller_.registry().getEnumerationControllerForProfile(profile, "Online");
  if (!enumeration || enumeration->userName() != user) return std::nullopt;
  return enumeration->shouldExcludeFromEnumerationForFolder(path);
}

int DaemonCDPHost::typeOfUser(const std::string& user) { return controller_.registry().typeOfUser(user); }

}  // namespace velmor::daemon
