/*
 * Routes the tab's actions and the incoming progress messages to four helper objects, all built
 * over one shared screen state and one host. A typical method calls a helper, which works on that
 * state, and then runs the state-changed callback so that the widgets draw the result. The small
 * show and hide methods write the state directly, and resetView and initializers combine them into
 * whole screens. Choosing a host rebuilds the helpers, so it has to happen before work begins.
 */
#include "app/backup/LocalBackupViewController.h"

#include "app/backup/CoreOperationTypes.h"
#include "app/backup/DisconnectMarker.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "app/backup/OperationProgressSteps.h"
#include "common/apphelpers/DKLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

void LocalBackupViewController::ForwardingHost::sendDataToDaemonForCoreOperationWithDetails(
    const nlohmann::json& details) {
  // A request made before the shell has set the main controller is dropped without an error. The
  // pointer is read at each call, so a controller set later is used from then on.
  if (owner_.mainController_) owner_.mainController_->sendDataToDaemonForCoreOperationWithDetails(details);
}

void LocalBackupViewController::ForwardingHost::removeJob(const std::string& operationName) {
  if (owner_.mainController_) owner_.mainController_->removeJob(operationName);
}

void LocalBackupViewController::ForwardingHost::trace(const std::string& line) {
  DKLogger::logAppInterfaceTrace(line);
}

std::string LocalBackupViewController::ForwardingHost::applicationFilePath(int fileId) const {
  return absoluteOnly(VDSupportFileManager::vdFileManager().pathForApplicationFile(fileId));
}

// The default host receives this object while it is still being built, which works because it only
// stores the reference. Calling setTabHost here creates the helpers, so the other methods use
// their pointers without a null test.
LocalBackupViewController::LocalBackupViewController() : defaultHost_(*this), host_(&defaultHost_) {
  setTabHost(nullptr);
}

void LocalBackupViewController::setTabHost(LocalBackupTabHost* host) {
  host_ = host ? host : &defaultHost_;
  // The helpers are given the host by reference, so a new host means new helpers, while state_
  // stays and carries over the values already set. Destinations come before operations, whose
  // constructor needs them.
  destinations_ = std::make_unique<LocalBackupDestinations>(state_, *host_);
  operations_ = std::make_unique<LocalBackupOperations>(state_, *host_, *destinations_);
  progress_ = std::make_unique<LocalBackupProgress>(state_, *host_);
  table_ = std::make_unique<LocalBackupSetTable>(state_, *host_);
  // A new table knows no tree, so the one set earlier is passed on; during construction it is
  // still null.
  table_->setTree(tree_);
}

void LocalBackupViewController::setTvCtrl(FileSystemController* tree) {
  tree_ = tree;
  table_->setTree(tree);
}

nlohmann::json LocalBackupViewController::localBackupRequest(int actionType) const {
  return operations_->localBackupRequest(actionType);
}

bool LocalBackupViewController::backupNow() {
  // The result is held until the callback has run, so a refused start also redraws the screen with
  // whatever the checks left in the state.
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
  // The button offers the next step, not the present condition: while paused it shows the resume
  // image and "Resume".
  state_.pauseImage = paused ? "VD_resume" : "VD_pause.png";
  state_.pauseToolTip = paused ? "Resume" : "Pause";
  changed();
}

void LocalBackupViewController::didReceiveOperationProgress(const nlohmann::json& message) {
  progress_->didReceiveOperationProgress(message);
  // The shell's progress panel follows the same message; the tab itself ends the job.
  OperationProgressSteps::Screen panel;
  // The panel is put together anew for each message, so a display set in between is picked up by
  // the next one. Its empty trace function discards the lines of this second pass.
  panel.display = progressView_;
  panel.trace = [](const std::string&) {};
  OperationProgressSteps::apply(message, panel);
  changed();
}

void LocalBackupViewController::didreceiveProgressMessage(const nlohmann::json& pair) {
  progress_->didreceiveProgressMessage(pair);
  changed();
}

void LocalBackupViewController::initializers() {
  // Several of these steps notify on their own, so the callback runs more than once and has to
  // cope with a screen that is only partly prepared.
  destinations_->addVolumesToPopupButton();
  hideFourthBoxCompletely();
  hideAndShowVisualHelp(true);
  table_->startBackupSetTimer();
  hideCircularProgress();
  changed();
}

void LocalBackupViewController::resetView() {
  host_->setComputerNameFieldEnabled(true);
  hideLocalProgress();
  state_.locationButtonEnabled = true;
  state_.mInteractiveOperation = true;
  state_.mBackupRunning = false;
  // False leaves isCustomBtnTap as it was. This call also shows the mini progress, so the line
  // that hides it must follow; in the other order it would stay visible on a screen at rest.
  hideAndShowProgressBar(false);
  host_->setMiniProgressHidden(true);
  hideCircularProgress();
  host_->setBackupOrDeleteInProgress(false);
  state_.startImmediatelyEnabled = !DisconnectMarker::holdsOne(host_->disconnectFilePath());
  // The screen's Backup Now starts a backup at once: it follows the same rule.
  state_.backupNowEnabled = state_.startImmediatelyEnabled;
  changed();
}

void LocalBackupViewController::readBackupSetFromFile(const std::string& /*reason*/) {
  table_->readBackupSetFromFile();
  changed();
}

void LocalBackupViewController::setLocalBackupUI(const std::string& destinationName) {
  destinations_->setLocalBackupUI(destinationName);
  changed();
}

void LocalBackupViewController::setDisableUI(bool disabled) {
  state_.changeSetButtonEnabled = !disabled;
  changed();
}

void LocalBackupViewController::addLastSelectedDestinationVolumeIfEjected(const std::string& volume) {
  destinations_->addLastSelectedDestinationVolumeIfEjected(volume);
  changed();
}

void LocalBackupViewController::removeLastSeletedVolumeFromMenu() {
  destinations_->removeLastSeletedVolumeFromMenu();
  changed();
}

void LocalBackupViewController::updateLocalBackupUsedSapce() {
  table_->updateLocalBackupUsedSapce();
  changed();
}

void LocalBackupViewController::refreshUsedSpace() { updateLocalBackupUsedSapce(); }

void LocalBackupViewController::selectVolumeRow() {
  destinations_->selectVolumeRow();
  changed();
}

void LocalBackupViewController::startBackupSetTimer() { table_->startBackupSetTimer(); }

void LocalBackupViewController::hideAndShowVisualHelp(bool hidden) {
  // The argument is the opposite of the stored flag: true, as initializers passes it, gives
  // visualHelpShown = false.
  state_.visualHelpShown = !hidden;
  changed();
}

void LocalBackupViewController::hideFourthBoxCompletely() {
  // The flag is set before hideLocalProgress notifies, so the callback sees both fields changed
  // together. showBackupProgress keeps the same order.
  state_.progressBoxFolded = true;
  hideLocalProgress();
}

void LocalBackupViewController::showFourthBoxCompletly() {
  state_.progressBoxFolded = false;
  changed();
}

void LocalBackupViewController::showBackupProgress() {
  state_.progressAreaShown = true;
  showFourthBoxCompletly();
}

void LocalBackupViewController::hideLocalProgress() {
  state_.progressAreaShown = false;
  changed();
}

// Counterpart of customProgressBtnAction: folding the box here brings the mini progress back, and
// opening the box there hides it.
void LocalBackupViewController::hideAndShowProgressBar(bool fromClick) {
  if (fromClick) state_.isCustomBtnTap = false;
  hideFourthBoxCompletely();
  host_->setMiniProgressHidden(false);
}

void LocalBackupViewController::customProgressBtnAction() {
  state_.isCustomBtnTap = true;
  showBackupProgress();
  host_->setMiniProgressHidden(true);
}

void LocalBackupViewController::hideCircularProgress() {
  state_.circularShown = false;
  // Zeroed so that the next showing does not begin with the last job's value.
  state_.circularValue = 0;
  changed();
}

void LocalBackupViewController::viewLogClicked() {
  host_->viewLogs();
  closeClicked();
}

void LocalBackupViewController::closeClicked() {
  state_.summaryShown = false;
  changed();
}

void LocalBackupViewController::restoreNow() { host_->showRestoreForLocalDevice(); }

void LocalBackupViewController::scheduleNow() { host_->showScheduleEditorFromLocalTab(); }

void LocalBackupViewController::scheduleLocalBackupNow() { host_->scheduleLocalBackupNow(); }

void LocalBackupViewController::openLocalBkpDirectory(const std::string& buttonTitle) {
  const std::string marker = "Path: ";
  // The last marker counts. For "Open Path: /Volumes/Disk" it is found at 5, and 5 + 6 gives the
  // folder from position 11, "/Volumes/Disk". A title without the marker is taken whole as the
  // folder, and one that ends right after it opens nothing.
  const auto at = buttonTitle.rfind(marker);
  const std::string folder = at == std::string::npos ? buttonTitle : buttonTitle.substr(at + marker.size());
  if (!folder.empty()) host_->openFolder(folder);
}

void LocalBackupViewController::onlineHelp() {
  const std::string address = host_->localBackupHelpAddress();
  if (!address.empty()) host_->openAddress(address);
}

void LocalBackupViewController::changeBackupType(int tag) {
  if (tag == 0) host_->switchToOnlineTab();
  host_->dismissSetWindowSaveChanges();
  if (host_->onlineBackupRunning()) host_->collapseBackupTabProgress();
  // Tested apart from the online backup, since both can hold; the progress is then collapsed
  // twice. The flag is written directly because the callback below already covers it.
  if (state_.mBackupRunning) {
    host_->collapseBackupTabProgress();
    state_.progressAreaShown = false;
  }
  changed();
}

void LocalBackupViewController::expendCollapseBtnAction() {
  const std::string file = host_->applicationFilePath(kExpendCollapseFileId);
  if (file.empty()) return;
  // The existing dictionary is read first so that its other keys survive the rewrite; with none to
  // read, the file starts with this key alone. The value is the string "YES", not a boolean.
  platform::PlistDict layout = platform::PropertyList::readDictionary(file).value_or(platform::PlistDict{});
  layout["IsExpanded"] = platform::PlistValue(std::string("YES"));
  if (!platform::SecureFile::writeAtomically(file, platform::PropertyList::toXml(platform::PlistValue(layout)), 0600))
    host_->trace("Could not remember the expanded online pane");
}

}  // namespace velmor::app
