// The controller's side of the engine host and the scheduler host: what the coordinator, the managers and
// the schedule watcher ask of the daemon, each handed to the part of the daemon that does it.
#include <chrono>
#include <mutex>

#include "common/foundation/DKLocalizedString.h"
#include "daemon/console/RecordDatabaseController.h"
#include "daemon/core/ConsoleSessionHandle.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/DaemonUpkeep.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/DeviceRecords.h"
#include "daemon/core/LastFileIndex.h"
#include "daemon/core/LocalUsageReport.h"
#include "daemon/core/LogoutStateFile.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/core/RemoteManagement.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "daemon/engine/VelmorOperationLogsController.h"
#include "daemon/legacy/DedupIndexCheck.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

void VelmorDaemonController::sendToApplicationsOfAccount(const nlohmann::json& message, int tag,
                                                         std::string_view account) {
  registry_.sendData(message, tag, std::nullopt, account);
}

void VelmorDaemonController::sendToAllMonitors(const nlohmann::json& message, int tag) {
  registry_.sendData(message, tag, std::nullopt);
}

void VelmorDaemonController::sendToMonitorOfProfile(const nlohmann::json& message, int tag, std::string_view profile) {
  registry_.sendData(message, tag, profile);
}

bool VelmorDaemonController::isDaemonStartedWithin5mins() {
  return std::chrono::steady_clock::now() - startedAt_ < std::chrono::minutes(5);
}

int VelmorDaemonController::accountTypeOfUser(std::string_view account) {
  return velmor::DaemonServices::shared()->typeOfUser(account);
}

bool VelmorDaemonController::shouldUseOldHttpCalls() { return registry_.shouldUseOldHttpCalls(); }

void VelmorDaemonController::clearBackupProgressStates() {
  LogoutStateFile(cache_.logoutState).clearBackupProgressStates();
}

void VelmorDaemonController::removeSessionsOfVelmorUser(std::string_view velmorUserName) {
  LogoutStateFile(cache_.logoutState).removeSessionsOfVelmorUser(velmorUserName);
}

void VelmorDaemonController::displayScheduleLogs(const VelmorScheduleItem& item, std::string_view error,
                                                 bool shouldAddViewLogs, std::int64_t logsUpdateType) {
  SchedulerFiles::trace(platform::format(
      "Scheduled job of user %@ profile %@ recorded (kind %@, logs link %@): %@", item.accountName(),
      item.profileName(), std::to_string(logsUpdateType), shouldAddViewLogs ? "1" : "0", std::string(error)));
  VelmorOperationLogsController logs(this);
  logs.logsDataModel().setLogsUpdateType(static_cast<std::int32_t>(logsUpdateType));
  logs.displayScheduleLogs(item, error, shouldAddViewLogs);
}

void VelmorDaemonController::invokeConnectedChannels(std::string_view profile, const nlohmann::json& details) {
  if (details.is_object()) remoteManagement().invokeConnectedChannels(profile, details);
}

void VelmorDaemonController::checkForRemoteManageIpChangeWithUserInfo(const platform::PlistDict& lastLogin,
                                                                      std::string_view profile) {
  remoteManagement().checkForRemoteManageIpChangeWithUserInfo(lastLogin, profile);
}

void VelmorDaemonController::performCDPOperationOnBackupOrEnumerationCompletion(std::string_view profile,
                                                                             std::string_view account) {
  auto enumeration = registry_.getEnumerationControllerForProfile(profile, "Online");
  if (!enumeration || enumeration->userName() != account) return;
  // The merge writes the database: it leaves the caller's thread for the profile's queue.
  dedupRequests_->onProfileQueue(profile, [enumeration] {
    enumeration->performCDPOperationOnBackupOrEnumerationCompletion();
  });
}

void VelmorDaemonController::startEnumeration(const nlohmann::json& details) {
  dedupRequests_->startEnumeration(details);
}

void VelmorDaemonController::StartEnumerationForDedupAccounts() {
  const std::string loginFile = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
  for (const auto& [home, profile] : homeDirProfile()) {
    if (!UserDS::isValidName(profile)) continue;
    const auto owner = OperationProfile::forName(profile);
    if (!owner) continue;
    const auto value = ProfileFileReader::readPropertyList(*owner, platform::Paths::join(home, loginFile));
    if (!value || !value->asDict()) continue;
    const auto& details = *value->asDict();
    const auto zts = details.find("isZTS");
    const auto user = details.find("Username");
    if (zts == details.end() || !zts->second.boolValue(false) || user == details.end()) continue;
    const std::string account = user->second.stringValue();
    if (!UserDS::isValidName(account) || !registry_.isDedupServerForUserName(account)) continue;
    dedupIndexCheck().dispatchPerformSyncCheck(details, profile);
    lastFileIndex().getLastIndexAndUpdate(account, profile);
    dedupRequests_->startEnumeration({{"Username", account}, {"Profile", profile}, {"BackupsetType", "Online"}});
  }
}

void VelmorDaemonController::stopAllOperationOnMachineAdoptforUser(std::string_view user,
                                                                   std::string_view andDeviceID) {
  olderJobStops_->stopAllOperationOnMachineAdoptforUser(user, andDeviceID);
}

void VelmorDaemonController::uploadLocalBackupQuotaForUser(std::string_view user, std::string_view forProfile) {
  usageReport_->uploadLocalBackupQuotaForUser(user.empty() ? std::nullopt : std::optional<std::string>(user),
                                             forProfile);
}

std::vector<std::shared_ptr<ConsoleProgressChannel>> VelmorDaemonController::consoleProgressChannels(
    std::string_view profile) {
  const auto link = registry_.connChannelForProfile(profile);
  return link ? link->progressChannels() : std::vector<std::shared_ptr<ConsoleProgressChannel>>{};
}

LastFileIndex& VelmorDaemonController::lastFileIndex() {
  std::call_once(lastFileIndexOnce_, [this] {
    lastFileIndex_ = std::make_unique<LastFileIndex>(LastFileIndex::environmentFor(registry_, *upkeep_, *deviceRecords_));
  });
  return *lastFileIndex_;
}

DedupIndexCheck& VelmorDaemonController::dedupIndexCheck() {
  std::call_once(dedupIndexCheckOnce_, [this] {
    DedupIndexCheck::Environment env;
    env.portOf = [this](std::string_view profile) { return registry_.getZTSSrvPort(profile); };
    env.trace = [](std::string_view line) { DaemonTrace::dedup(line); };
    dedupIndexCheck_ = std::make_shared<DedupIndexCheck>(std::move(env));
  });
  return *dedupIndexCheck_;
}

std::optional<ConsoleDashboardLink> VelmorDaemonController::consoleDashboardLink(std::string_view profile) {
  return dashboardLinkOf(registry_.connChannelForProfile(profile));
}

bool VelmorDaemonController::isBackupRunningForProfile(std::string_view account, std::string_view profile) {
  return coordinator_.doesOperationExistForUser(account, CoreOperationRequest::kOnlineBackup, profile);
}

void VelmorDaemonController::notifyDaemonWithOpCode(std::string_view opCode, const std::vector<std::string>& forbackupset,
                                                    std::string_view forUser, std::string_view inProfile) {
  recordDatabase_->notifyDaemonWithOpCode(opCode, forbackupset, forUser, inProfile);
}

void VelmorDaemonController::initLDB() { recordDatabase_->initLDB(mainLoop_); }

}  // namespace velmor::daemon
