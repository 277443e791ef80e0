#include "app/backup/LocalBackupViewController.h"

#include "app/backup/CoreOperationTypes.h"
#include "app/backup/OperationProgressSteps.h"
#include "common/apphelpers/DKLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

void LocalBackupViewController::ForwardingHost::sendDataToDaemonForCoreOperationWithDetails(
    const nlohmann::json& details) {
  if (owner_.mainController_) owner_.mainController_->sendDataToDaemonForCoreOperationWithDetails(details);
}

void LocalBackupViewController::ForwardingHost::removeJob(const std::string& operationName) {
  if (owner_.mainController_) owner_.mainController_->removeJob(operationName);
}

void LocalBackupViewController::ForwardingHost::trace(const std::string& line) {
  DKLogger::logAppInterfaceTrace(line);
}

std::string LocalBackupViewController::ForwardingHost::applicationFilePath(int fileId) const {
  return VDSupportFileManager::vdFileManager().pathForApplicationFile(fileId);
}

LocalBackupViewController::LocalBackupViewController() : defaultHost_(*this), host_(&defaultHost_) {
  setTabHost(nullptr);
}

void LocalBackupViewController::setTabHost(LocalBackupTabHost* host) {
  host_ = host ? host : &defaultHost_;
  destinations_ = std::make_unique<LocalBackupDestinations>(state_, *host_);
  operations_ = std::make_unique<LocalBackupOperations>(state_, *host_, *destinations_);
  progress_ = std::make_unique<LocalBackupProgress>(state_, *host_);
}

nlohmann::json LocalBackupViewController::localBackupRequest(int actionType) const {
  return operations_->localBackupRequest(actionType);
}

bool LocalBackupViewController::backupNow() {
  const bool sent = operations_->backupNow();
  changed();
  return sent;
}

void LocalBackupViewController::startLocalBackup() {
  operations_->sendOperationToDaemonWithAction(static_cast<int>(CoreOperationAction::Start));
}

void LocalBackupViewController::stopProcess() {
  operations_->stopProcess();
  changed();
}

void LocalBackupViewController::stopLocalBackup() {
  operations_->stopLocalBackup();
  changed();
}

void LocalBackupViewController::pauseLocalBackup() {
  operations_->pauseLocalBackup();
  changed();
}

void LocalBackupViewController::onOperationStart() {
  progress_->operationStartedWithData();
  changed();
}

void LocalBackupViewController::setPauseButtonPaused(bool paused) {
  state_.isPaused = paused;
  state_.pauseImage = paused ? "VD_resume" : "VD_pause.png";
  state_.pauseToolTip = paused ? "Resume" : "Pause";
  changed();
}

void LocalBackupViewController::didReceiveOperationProgress(const nlohmann::json& message) {
  progress_->didReceiveOperationProgress(message);
  // The shell's progress panel follows the same message; the tab itself ends the job.
  OperationProgressSteps::Screen panel;
  panel.display = progressView_;
  panel.trace = [](const std::string&) {};
  OperationProgressSteps::apply(message, panel);
  changed();
}

void LocalBackupViewController::didreceiveProgressMessage(const nlohmann::json& pair) {
  progress_->didreceiveProgressMessage(pair);
  changed();
}

}  // namespace velmor::app
