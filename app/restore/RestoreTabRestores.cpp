// The Restore tab's restores: the request of the Restore button, of another view's rows and of a version,
// the trusted-device gate before it, the progress of the restore running and the versions pane beside the
// tree.
#include "app/restore/RestoreTab.h"

#include "app/restore/RestoreAttributeRepair.h"
#include "app/restore/SnapshotCalendar.h"
#include "common/apphelpers/VDXattrBackupManager.h"

namespace velmor::app {

// Built anew for each start, so a request sees the destination, device and date of that moment.
// With the volumes root "/Volumes" and the device "USB" the local path is "/Volumes/USB". The
// snapshot end date keeps its default while no date is chosen.
RestoreRequestBuilder::Sources RestoreTab::sources() const {
  RestoreRequestBuilder::Sources sources;
  sources.restoreDestination = destination_.restoreDestination();
  sources.localBackupDestination = options_.destination.volumesRoot + "/" + state_.localDeviceName;
  if (!state_.endDate.empty()) sources.snapShotEndDate = SnapshotCalendar::snapShotEndDate(state_.endDate);
  return sources;
}

// Restores the stored restore set. Without a provider for the set's files it returns false before
// anything has changed; otherwise the result is the starter's own answer.
bool RestoreTab::RstoreFileFromServer() {
  if (!options_.restoreSetFiles) return false;
  widget_->setRestoreDestination(destination_.setRestoreDestinationUI());
  RestoreStarter starter(state_, tree_, builder_, starterHooks());
  const RestoreSetFiles files = options_.restoreSetFiles(state_.mode());
  const bool started = starter.RstoreFileFromServer(0, files, sources());
  // The starter is a local that ends with this call, so what later steps need is copied out: the
  // file list for repairRestoredAttributes and the pending sources for sendAfterTrust.
  restoredFiles_ = starter.mRestoreFilesList();
  if (starter.pendingSources()) pendingSources_ = *starter.pendingSources();
  // The list is read from its file after the start, so the pane shows the set as it is stored now.
  widget_->updateRestoreSet(RestoreSetStore::restoreFiles(files.listFile));
  return started;
}

// Restores rows picked in another view. The flags are set before the starter runs because it works
// with state_. They are assigned outright, so those of an earlier restore do not linger:
// kSearchTrash, for example, sets isTrashSearchRestore and clears isSearchRestore and
// isTrashTreeViewRestoreRunning.
bool RestoreTab::startResultsRestore(int kind, bool localSearch) {
  widget_->setRestoreDestination(destination_.setRestoreDestinationUI());
  // The progress of this restore goes to the view it was started from.
  state_.isInteractive = true;
  state_.isSearchRestore =
      kind == RestoreRequestBuilder::kSearchDownloadMenu || kind == RestoreRequestBuilder::kSearchDownloadButton;
  state_.isTrashSearchRestore = kind == RestoreRequestBuilder::kSearchTrash;
  state_.isTrashTreeViewRestoreRunning = kind == RestoreRequestBuilder::kTreeTrash;
  // A search of the local disk counts as local even while the tree shows the online account.
  state_.isOnlineRestoreRunning = !state_.mIsLocalDiskRestore && !localSearch;
  RestoreStarter starter(state_, tree_, builder_, starterHooks());
  const bool started = starter.startRestoreOperationWithType(kind, sources(), localSearch);
  if (starter.pendingSources()) pendingSources_ = *starter.pendingSources();
  return started;
}

// Restores a version chosen in another view's versions pane. The choice is kept in
// otherViewVersion_ because the starter asks for it later through the fileVersionDetails hook.
// With nothing to restore it returns before the destination text or state_ is touched.
bool RestoreTab::startOtherViewVersionRestore(const VersionViewController& versions) {
  otherViewVersion_ = versions.startFileVersionRestore();
  if (!otherViewVersion_) return false;
  widget_->setRestoreDestination(destination_.setRestoreDestinationUI());
  state_.isInteractive = true;
  state_.isSearchRestore = false;
  state_.isTrashSearchRestore = false;
  state_.isTrashTreeViewRestoreRunning = true;
  state_.isOnlineRestoreRunning = true;
  RestoreStarter starter(state_, tree_, builder_, starterHooks());
  const bool started = starter.startRestoreOperationWithType(RestoreRequestBuilder::kOtherViewVersion, sources());
  if (starter.pendingSources()) pendingSources_ = *starter.pendingSources();
  // The flag was raised ahead of the start, so a start that fails has to take it back.
  if (!started) state_.isTrashTreeViewRestoreRunning = false;
  return started;
}

// The lambdas capture this, so a starter must not outlive the tab; the starters made here are
// locals or temporaries. The callbacks taken from options_ are copied at this moment.
RestoreStarter::Hooks RestoreTab::starterHooks() {
  RestoreStarter::Hooks hooks;
  hooks.alert = [this](const std::string& text, const std::string& title) { alert(text, title); };
  hooks.trace = options_.trace;
  // The fallback keeps this hook callable when the option is unset.
  hooks.checkForTrustedIP = options_.checkForTrustedIP ? options_.checkForTrustedIP : [] { return 0; };
  hooks.sendTrustedOTPToEmail = options_.sendTrustedOTPToEmail;
  hooks.trustWindowVisible = options_.trustWindowVisible;
  hooks.bringTrustWindowToFront = options_.bringTrustWindowToFront;
  hooks.resetRestoreControls = [this] { resetRestoreControls(); };
  // A selection counts while the versions pane is shown; one left behind in a closed pane must not
  // turn a plain restore into a version restore.
  hooks.versionRowSelected = [this] { return versionPaneShown() && versions_.isVersionTableRowSelected(); };
  // Closes the versions pane, which also puts the button's text back, and then starts kOwnVersion
  // with a starter of its own. Sources left pending by that starter replace the tab's, so
  // sendAfterTrust continues the version restore.
  hooks.performVersionRestore = [this] {
    removeVersionView();
    RestoreStarter starter(state_, tree_, builder_, starterHooks());
    starter.startRestoreOperationWithType(RestoreRequestBuilder::kOwnVersion, sources());
    if (starter.pendingSources()) pendingSources_ = *starter.pendingSources();
  };
  // The operation type is read when the hook is called, not when it is made, so one set of hooks
  // serves both kinds of version restore.
  hooks.fileVersionDetails = [this] {
    return state_.restoreOperationType == RestoreRequestBuilder::kOtherViewVersion ? otherViewVersion_
                                                                                   : versions_.startFileVersionRestore();
  };
  hooks.confirm = options_.confirm;
  hooks.driveMounted = options_.driveMounted;
  hooks.reIndexing = [this] { return isReIndexing(); };
  hooks.selectedSourceTag = [this] { return state_.mIsLocalDiskRestore ? 1 : 0; };
  hooks.sessionLogsFolder = options_.sessionLogsFolder;
  hooks.trustFailureReason = options_.trustFailureReason;
  hooks.versionLine = options_.versionLine;
  hooks.recordStart = options_.recordStart;
  hooks.recordEnd = options_.recordEnd;
  return hooks;
}

// Continues a restore that was held at the trust step. The starter that stopped there is gone, so
// a new one takes up the sources saved in pendingSources_; an earlier start must have filled them.
bool RestoreTab::sendAfterTrust() {
  return RestoreStarter(state_, tree_, builder_, starterHooks()).sendAfterTrust(pendingSources_);
}

// Puts the tab back to where a new restore can be started.
void RestoreTab::resetRestoreControls() {
  // The view that asked for the restore learns that it was dropped, and offers its Restore again.
  const auto from = presenter_.starter();
  // The tab itself needs no such message, as its own button is enabled again below.
  if (from != RestoreProgressView::Starter::RestoreTab) progressView_.starterCancelled(from);
  state_.isRestoreRunning = false;
  state_.isSearchRestore = false;
  state_.isTrashSearchRestore = false;
  state_.isTrashTreeViewRestoreRunning = false;
  state_.isDragDropRestore = false;
  widget_->mRestoreButton()->setEnabled(true);
}

// Binds the progress view to this tab. Most callbacks are copied from options_ here, so replacing
// an option afterwards does not reach a view that already has its hooks.
RestoreTabProgressView::Hooks RestoreTab::progressHooks() {
  RestoreTabProgressView::Hooks hooks;
  hooks.pane = options_.progressPane;
  hooks.restoreButtonEnabled = [this](bool enabled) { widget_->mRestoreButton()->setEnabled(enabled); };
  hooks.alert = [this](const std::string& text) { alert(text); };
  hooks.encryptionAlert = options_.encryptionCheck;
  hooks.repairAttributes = [this] { repairRestoredAttributes(); };
  hooks.summary = options_.summary;
  hooks.removeJob = [this](const std::string& jobName) {
    // The sender is looked up on each call, so one that is unset at that time just skips the
    // removal.
    if (options_.sender) options_.sender->removeJob(jobName);
  };
  hooks.trace = options_.trace;
  hooks.starterEnded = options_.starterEnded;
  hooks.backupOrRestoreActive = options_.backupOrRestoreActive;
  hooks.displayNextSchedule = options_.displayNextSchedule;
  hooks.checkForDevices = options_.deviceCheck;
  hooks.displayRefreshGuide = options_.displayRefreshGuide;
  hooks.showRestoreView = options_.showRestoreView;
  return hooks;
}

// Works on the file list saved by the last RstoreFileFromServer. With no destination or no files
// there is nothing to visit, and it returns at once.
void RestoreTab::repairRestoredAttributes() {
  const std::string destination = destination_.restoreDestination();
  if (destination.empty() || restoredFiles_.empty()) return;
  // A repair given in the options takes the place of the shared manager's reset, which is the
  // default.
  RestoreAttributeRepair::Repair repair = options_.repairAttributes;
  if (!repair)
    repair = [](const std::string& folder) {
      VDXattrBackupManager::SharedVDXattrBackupManager().resetXattributesForTimeMachine(folder);
    };
  RestoreAttributeRepair(destination, std::move(repair))
      .searchXattributesIn(restoredFiles_, state_.isZTSUser, state_.mIsLocalDiskRestore);
}

bool RestoreTab::stopRestore() { return builder_.stopProcess(sources()); }

// False means that no message went out, because there is no sender or no restore is running. True
// says that the message was handed over, not that the pause has taken effect.
bool RestoreTab::pauseRestore(bool pause) {
  if (!options_.sendData || !state_.isRestoreRunning) return false;
  options_.sendData(RestoreProgressPresenter::pauseMessage(pause, options_.profile,
                                                           options_.mpcName ? options_.mpcName() : std::string(),
                                                           state_.userName, state_.mIsLocalDiskRestore));
  return true;
}

// Prepares and shows the pane before the request goes out, so an answer that arrives during the
// call finds the pane in place. The answer comes back through versionsListed or versionsFailed.
void RestoreTab::showVersionHistory(const std::string& fullPath) {
  if (!options_.listVersions) return;
  // The pane and the request get the same converted path, not the row's full path.
  const std::string path = VersionViewController::listingPath(fullPath);
  versionPane_->listingStarted(path);
  // A running restore's pane makes room: the tab list's box shows its progress meanwhile.
  if (state_.isRestoreRunning && options_.putAwayProgress) options_.putAwayProgress();
  widget_->showVersionPane(versionPane_.get());
  options_.listVersions(path);
}

// Answers the request made by showVersionHistory; the records go to the pane, which the tab keeps
// while it is not shown.
void RestoreTab::versionsListed(const std::vector<VersionViewController::VersionRecord>& records) {
  versionPane_->versionsListed(records);
}

void RestoreTab::versionsFailed() { versionPane_->versionsFailed(); }

void RestoreTab::removeVersionView() {
  // removePane also takes away a progress pane, so it may run only while the versions pane is the
  // one shown.
  if (versionPaneShown()) widget_->removePane();
  // Runs even with no versions pane open, so the button never keeps naming an old version.
  widget_->setRestoreChoice({});
}

}  // namespace velmor::app
