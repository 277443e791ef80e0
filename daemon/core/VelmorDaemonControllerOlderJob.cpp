// The controller's forwarding calls into the older in-controller job driver: the helpers of it that live
// code calls by their names.
#include <nlohmann/json.hpp>

#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/legacy/LegacyJobDriver.h"
#include "daemon/legacy/LegacyJobPath.h"

namespace velmor::daemon {

std::string VelmorDaemonController::getRemoteFolderName(std::string_view computerName) {
  return LegacyJobPath::getRemoteFolderName(computerName);
}

void VelmorDaemonController::startRSyncOperation() { legacyJobPath_->startRSyncOperation(); }

void VelmorDaemonController::stopRSyncOperation() { legacyJobPath_->stopRSyncOperation(); }

void VelmorDaemonController::setPauseState(bool paused) { legacyJobPath_->setPauseState(paused); }

void VelmorDaemonController::bandwidthThrottleVaclueChange(const nlohmann::json& value,
                                                           const std::shared_ptr<ClientLinkConnection>& socket) {
  LegacyJobPath::Requester from;
  const auto uid = socket ? socket->peerUid() : std::nullopt;
  from.isRoot = uid && *uid == 0;
  std::weak_ptr<ClientLinkConnection> peer = socket;
  from.mayActForProfile = [peer](std::string_view profile) {
    const auto connection = peer.lock();
    return connection && connection->mayActForProfile(profile);
  };
  legacyJobPath_->bandwidthThrottleVaclueChange(value, from);
}

bool VelmorDaemonController::launchStunnel() { return legacyJobPath_->launchStunnel(); }

bool VelmorDaemonController::ExecuteBackup(const LegacyBackupJob& job) { return legacyJobDriver_->ExecuteBackup(job); }

bool VelmorDaemonController::ExecuteRestore(const LegacyRestoreJob& job) { return legacyJobDriver_->ExecuteRestore(job); }

}  // namespace velmor::daemon
