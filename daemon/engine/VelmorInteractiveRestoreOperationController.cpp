#include "daemon/engine/VelmorInteractiveRestoreOperationController.h"

#include "daemon/engine/EngineArgumentTable.h"
#include "daemon/engine/OperationLogs.h"
#include "daemon/engine/OperationManager.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

namespace velmor::daemon {

namespace restore_controller_detail {

// Progress types.
constexpr int kFilesWritten = 2;
constexpr int kRetrying = 3;

}  // namespace restore_controller_detail

std::shared_ptr<OperationManager> VelmorInteractiveRestoreOperationController::initializeManager(
    std::string& /*failure*/) {
  return makeOperationManager(OperationManagerKind::Restore);
}

void VelmorInteractiveRestoreOperationController::operationDidCompleteEngineFileGeneration() {
  writeTraceWithString("Complete engine file generation");
  const auto message = messageOfType(restore_controller_detail::kFilesWritten);
  if (message.is_object()) sendTCPMessageWithData(message, restore_controller_detail::kFilesWritten);
}

void VelmorInteractiveRestoreOperationController::operationDidStartRetry() {
  writeTraceWithString("Start retry");
  const auto message = messageOfType(restore_controller_detail::kRetrying);
  if (message.is_object()) sendTCPMessageWithData(message, restore_controller_detail::kRetrying);
}

void VelmorInteractiveRestoreOperationController::operationDidCompleteWithStatus(
    int status, const nlohmann::json& statusData) {
  if (!beginCompletion()) return;
  VelmorOperationDataModel& model = opModelData();
  writeTraceWithString("Complete with status");
  const bool hasStatus = statusData.is_object() && !statusData.empty();
  nlohmann::json message = completionMessage(status, statusData, hasStatus);
  const std::int32_t detailed = model.operationDetailedType();
  if (hasStatus && message.is_object() && (detailed == 6 || detailed == 7) &&
      model.versionModel().versionRestoreType() == 1) {
    // Where the utility put the one file, which the application opens.
    if (const auto manager = operationManager()) {
      const nlohmann::json arguments = manager->opEngineArguments();
      const auto found = arguments.find(std::string(EngineArgumentKey::MRestoreLocation));
      if (found != arguments.end() && found->is_string())
        message["operationData"]["restoreLocation"] = *found;
    }
  }

  const bool scheduled = model.operationStartType() == CoreOperationRequest::kScheduleStart;
  bool powerOff = false;
  if (scheduled) {
    powerOff = isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled();
    logsManager().setIsPowerOffAfterScheduleJobCompletion(powerOff);
    // A restore never restarts a schedule.
    coordinator().processPreScheduleOperationCompletionWithData(nlohmann::json::object());
  }

  taskCompleteStatusUpadateInAllLogFiles(status, message);

  // Files of an rsync account can arrive with the modes of the machine they came from; also after a cancel.
  if (model.operationType() == CoreOperationRequest::kOnlineRestore && model.serverType() == 3)
    changePermissionForRestoreLocationRecursively();
  if (scheduled) coordinator().scheduleOperationCompletedWithData({{"shouldShutDown", powerOff}});
  processOperationCompletion();
}

}  // namespace velmor::daemon
