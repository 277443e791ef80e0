/*
 * Carries the controller's longer calls, each with two routes. Once setTabHost() has created the
 * tab's parts, a call is handed to the part responsible; before that, it works directly with the
 * main controller and the progress display. The parts are created and dropped together, so testing
 * one of them, as initializers() does with screen_, also vouches for tabHost_.
 */
#include "app/backup/BackupViewController.h"

#include <cstdlib>

#include "app/backup/CoreOperationTypes.h"
#include "app/backup/OperationProgressSteps.h"
#include "common/apphelpers/DKLogger.h"

namespace velmor::app {

namespace {

// Takes the mark by reference and clears it: with the mark set, operationData holds
// "extraOperationSetting": [0], and the next request carries an empty object.
nlohmann::json backupRequest(CoreOperationAction action, bool networkDrive, bool& stopLocalBackup) {
  nlohmann::json data = nlohmann::json::object();
  // The daemon reads the mark; the screen sends it once.
  if (stopLocalBackup) data["extraOperationSetting"] = nlohmann::json::array({0});
  stopLocalBackup = false;
  const auto detailed = networkDrive ? OperationDetailedType::OnlineBackupNetworkDriveOp : OperationDetailedType::OnlineBackupOp;
  return {{"operationType", static_cast<int>(CoreOperationType::OnlineBackup)},
          {"operationDetailedType", static_cast<int>(detailed)},
          {"actionType", static_cast<int>(action)},
          {"operationData", std::move(data)}};
}

}  // namespace

void BackupViewController::startBackupImmdtly() {
  if (operations_) {
    operations_->backupNow();
    changed();
    return;
  }
  DKLogger::logAppInterfaceTrace("Start online backup process");
  // Tested before the request is built, because building it clears the stop-local-backup mark.
  // Without a controller the mark waits for a later request.
  if (!mainController_) return;
  mainController_->sendDataToDaemonForCoreOperationWithDetails(
      backupRequest(CoreOperationAction::Start, isNetworkDriveBackup(), stopLocalBackup_));
}

void BackupViewController::stopProcess() {
  if (operations_) {
    operations_->stopProcess();
    changed();
    return;
  }
  DKLogger::logAppInterfaceTrace("Stop online backup process");
  if (!mainController_) return;
  mainController_->sendDataToDaemonForCoreOperationWithDetails(
      backupRequest(CoreOperationAction::Stop, isNetworkDriveBackup(), stopLocalBackup_));
}

void BackupViewController::initializers() {
  state_.mBackupSessionFilePath.clear();
  state_.mBackupSessionErrorsFilePath.clear();
  state_.mBackupSetFilePath.clear();
  if (screen_) {
    screen_->setArchiveCleanupSessionFilePath({});
    // The set tree reports where it saved the set; until it does the account's set file stands.
    if (const std::string set = tabHost_->onlineSetFilePath(); !set.empty()) screen_->BackupSetSavedAtPath(set);
  }
  backupInitialise();
}

void BackupViewController::setProgressValueWithJobType(const std::string& jobType) {
  // Stored before the check, since the older job progress reads it through jobType() even when the
  // bandwidth is not refreshed.
  jobType_ = jobType;
  if (!bandwidth_ || !screen_) return;
  screen_->refreshBandwidth();
  changed();
}

void BackupViewController::startEnumerationForFiles(const std::vector<std::string>& paths) {
  if (enumeration_) {
    enumeration_->startEnumerationForFiles(paths.empty() ? std::nullopt : std::optional(paths));
    return;
  }
  const bool excludeSettings = paths.size() == 1 && paths.front() == "ExcludeSettings";
  // An empty list sends false and ["ExcludeSettings"] sends true, while a list such as ["/a"]
  // sends nothing. A call turned away here leaves both marks set for a later one.
  if (!enumNow_ || !isCallFromSetting_ || !(paths.empty() || excludeSettings) || !mainController_) return;
  mainController_->sendEnumerationNow(excludeSettings);
  enumNow_ = false;
  isCallFromSetting_ = false;
}

void BackupViewController::didReceiveOperationProgress(const nlohmann::json& message) {
  if (progress_) {
    progress_->didReceiveOperationProgress(message);
    changed();
    return;
  }
  OperationProgressSteps::Screen screen;
  screen.display = progressView_;
  screen.sender = mainController_;
  screen.onOperationStart = [this] { onOperationStart(); };
  screen.didReceiveCompleteOperationProgress = [this](const nlohmann::json& done) {
    // Cleared first, so the completion handler already sees the backup as ended. Both calls are
    // virtual, so a subclass can take part.
    setMBackupRunning(false);
    didReceiveCompleteOperationProgress(done);
  };
  OperationProgressSteps::apply(message, screen);
}

}  // namespace velmor::app
