#include "daemon/engine/VelmorIntercativeBackupOperationController.h"

#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineHost.h"
#include "daemon/engine/OperationLogs.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace backup_controller_detail {

// Progress types.
constexpr int kFilesWritten = 2;
constexpr int kRetrying = 3;

// Stop reasons after which a scheduled backup's schedule starts again: Verify Now, the exclusions or the
// backup set changed.
bool restartsSchedule(std::int32_t reason) { return reason >= 3 && reason <= 5; }

}  // namespace backup_controller_detail

std::optional<OperationManagerKind> VelmorIntercativeBackupOperationController::managerKindFor(
    std::int64_t detailedType, std::int32_t serverType) {
  switch (detailedType) {
    case 0:
      return serverType == 3 ? OperationManagerKind::RsyncBackup : OperationManagerKind::EnumerateBackup;
    case 1:
    case 8:
      return OperationManagerKind::EnumerateBackup;
    default:
      return std::nullopt;
  }
}

void VelmorIntercativeBackupOperationController::checkDedupStatusForOnlineBackupFromPlist() {
  VelmorOperationDataModel& model = opModelData();
  model.setShouldEnumerateForOnlineBackup(false);
  if (!profile() || model.operationDetailedType() != 0) return;
  const auto path = ConfiguredPath::forKey("UserStatusForDedup", {profile()->home, accountName()});
  if (!path) return;
  const auto status = ProfileFileReader::readDictionary(*profile(), *path);
  if (!status) return;
  const auto found = status->find("EnumerationStatus");
  if (found != status->end() && found->second.stringValue() == "0")
    model.setShouldEnumerateForOnlineBackup(true);
}

std::shared_ptr<OperationManager> VelmorIntercativeBackupOperationController::initializeManager(
    std::string& failure) {
  checkDedupStatusForOnlineBackupFromPlist();
  const auto kind = managerKindFor(OperationDetailedType(), opModelData().serverType());
  if (!kind) {
    failure = std::string(kUnknownOperationError);
    return nullptr;
  }
  // One text for both kinds of manager.
  writeTraceWithString("Initializing Enumerate type Backup Manager");
  return makeOperationManager(*kind);
}

void VelmorIntercativeBackupOperationController::operationDidCompleteEngineFileGeneration() {
  writeTraceWithString("Completed engine file generation");
  const auto message = messageOfType(backup_controller_detail::kFilesWritten);
  if (message.is_object()) sendTCPMessageWithData(message, backup_controller_detail::kFilesWritten);
}

void VelmorIntercativeBackupOperationController::operationDidStartRetry() {
  const auto message = messageOfType(backup_controller_detail::kRetrying);
  if (message.is_object()) sendTCPMessageWithData(message, backup_controller_detail::kRetrying);
}

void VelmorIntercativeBackupOperationController::operationDidCompleteWithStatus(
    int status, const nlohmann::json& statusData) {
  if (!beginCompletion()) return;
  VelmorOperationDataModel& model = opModelData();
  writeTraceWithString(platform::format("Operation Did Complete With Status %d", status));
  const bool hasStatistics = statusData.is_object() && statusData.contains("statsData");
  const nlohmann::json message = completionMessage(status, statusData, hasStatistics);

  const bool scheduled = model.operationStartType() == CoreOperationRequest::kScheduleStart;
  bool powerOff = false;
  if (scheduled) {
    nlohmann::json schedule = nlohmann::json::object();
    if (backup_controller_detail::restartsSchedule(model.operationCancellationType())) {
      schedule["shouldRestartSchedule"] = 1;
    } else {
      powerOff = isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled();
    }
    logsManager().setIsPowerOffAfterScheduleJobCompletion(powerOff);
    coordinator().processPreScheduleOperationCompletionWithData(schedule);
  }

  EngineHost* engineHost = host();
  if (model.operationType() == CoreOperationRequest::kOnlineBackup) {
    // Also after a failure or a cancel: what was transferred is stored.
    double size = 0;
    if (hasStatistics) {
      const nlohmann::json& statistics = statusData["statsData"];
      if (statistics.is_object() && statistics.contains("totalQuotaSize") &&
          statistics["totalQuotaSize"].is_number())
        size = statistics["totalQuotaSize"].get<double>();
    }
    writeTraceWithString(platform::format("Added quota details with size:%f", size));
    updateQuotaDetails(size);
  }
  // The application reports the usage itself while it runs.
  if (model.operationType() == CoreOperationRequest::kLocalBackup && engineHost &&
      !services().isApplicationRunningForProfile(profileName()))
    engineHost->uploadLocalBackupQuotaForUser(accountName(), profileName());

  taskCompleteStatusUpadateInAllLogFiles(status, message);

  if (model.operationDetailedType() == 0 && engineHost)
    engineHost->notifyDaemonWithOpCode("bckp", model.operationSet(), accountName(), profileName());
  if (scheduled) coordinator().scheduleOperationCompletedWithData({{"shouldShutDown", powerOff}});
  processOperationCompletion();
}

}  // namespace velmor::daemon
