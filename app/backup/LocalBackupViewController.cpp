#include "app/backup/LocalBackupViewController.h"

#include "app/backup/CoreOperationTypes.h"
#include "app/backup/OperationProgressSteps.h"
#include "common/apphelpers/DKLogger.h"
#include "platform/Paths.h"

namespace velmor::app {

nlohmann::json LocalBackupViewController::localBackupRequest(int actionType) const {
  return {{"operationType", static_cast<int>(CoreOperationType::LocalBackup)},
          {"operationDetailedType", static_cast<int>(OperationDetailedType::LocalBackupOp)},
          {"actionType", actionType},
          {"operationData",
           {{"localBackupDestination", platform::Paths::join(platform::Paths::volumesRoot(), mLocalVolume_)}}}};
}

void LocalBackupViewController::startLocalBackup() {
  if (mainController_)
    mainController_->sendDataToDaemonForCoreOperationWithDetails(
        localBackupRequest(static_cast<int>(CoreOperationAction::Start)));
}

void LocalBackupViewController::stopProcess() {
  DKLogger::logAppInterfaceTrace("Stop local backup process");
  if (mainController_)
    mainController_->sendDataToDaemonForCoreOperationWithDetails(
        localBackupRequest(static_cast<int>(CoreOperationAction::Stop)));
}

void LocalBackupViewController::didReceiveOperationProgress(const nlohmann::json& message) {
  OperationProgressSteps::Screen screen;
  screen.display = progressView_;
  screen.sender = mainController_;
  screen.onOperationStart = [this] { onOperationStart(); };
  screen.didReceiveCompleteOperationProgress = [this](const nlohmann::json&) { setMBackupRunning(false); };
  const int type = OperationProgressSteps::apply(message, screen);
  if (type == 4 || type == 5) setPauseButtonPaused(type == 4);
}

}  // namespace velmor::app
