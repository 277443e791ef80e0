/*
 * Passes the daemon's progress messages to the shared progress steps on behalf of the restore
 * screen, and sends the daemon the request to stop a restore.
 */
#include "app/restore/RemoteViewController.h"

#include "app/backup/CoreOperationTypes.h"
#include "app/backup/OperationProgressSteps.h"
#include "common/apphelpers/DKLogger.h"

namespace velmor::app {

void RemoteViewController::didReceiveOperationProgress(const nlohmann::json& message) {
  OperationProgressSteps::Screen screen;
  screen.display = progressView_;
  screen.sender = mainController_;
  screen.onOperationStart = [this] { onOperationStart(); };
  // One completion callback serves local and online restores, so it clears both flags. It uses the
  // virtual setters, which lets a subclass react.
  screen.didReceiveCompleteOperationProgress = [this](const nlohmann::json&) {
    setIsRestoreRunning(false);
    setIsOnlineRestoreRunning(false);
  };
  OperationProgressSteps::apply(message, screen);
}

void RemoteViewController::stopProcess() {
  DKLogger::logAppInterfaceTrace("Stop restore process");
  if (!mainController_) return;
  // This flag picks both type fields, so they agree; it must still describe the running restore
  // when stop is called.
  const bool local = mIsLocalDiskRestore();
  const auto detailed = local ? OperationDetailedType::LocalRestoreOp : OperationDetailedType::OnlineRestoreOp;
  mainController_->sendDataToDaemonForCoreOperationWithDetails(
      {{"operationType", static_cast<int>(local ? CoreOperationType::LocalRestore : CoreOperationType::OnlineRestore)},
       {"operationDetailedType", static_cast<int>(detailed)},
       {"actionType", static_cast<int>(CoreOperationAction::Stop)},
       {"operationData", nlohmann::json::object()}});
}

}  // namespace velmor::app
