/*
 * Takes a restore from a click or a menu item to the daemon's request, or to a refusal. Both
 * entries set the shared state's flags, store the restore set and read it back, then pass the
 * common gate, which sends at once, waits for a code or refuses. While a code is awaited, the kind
 * stays in the state and the sources in pendingSources_, and sendAfterTrust goes on from there. A
 * failed trust check leaves its reason in an alert, the trace and a failed entry in the logs.
 */
#include "app/restore/RestoreStarter.h"

#include <filesystem>
#include <system_error>

#include "app/backup/CoreOperationTypes.h"
#include "app/restore/VersionViewController.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::app {

// Without a logs folder nothing is made and the state's log path stays as it was. A folder that
// can't be made is only traced: the restore goes on without it.
void RestoreStarter::makeSessionLogFolder(bool withPath) {
  if (hooks_.sessionLogsFolder.empty()) return;
  const std::string folder = hooks_.sessionLogsFolder + "/Restore";
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (failed) {
    if (hooks_.trace) hooks_.trace("The restore's session-log folder could not be made: " + failed.message());
    return;
  }
  if (withPath)
    state_.mRestoreSessionFilePath = folder + "/" + (hooks_.fileTime ? hooks_.fileTime() : velmor::DKUtility::getLogTime());
}

void RestoreStarter::alert(const char* text, const std::string& title) {
  if (hooks_.alert) hooks_.alert(text, title);
}

bool RestoreStarter::RstoreFileFromServer(int senderTag, const RestoreSetFiles& files,
                                          RestoreRequestBuilder::Sources sources) {
  using Refusal = RestoreRequestBuilder::Refusal;
  // The flags are set ahead of the checks, so they hold the button's values even when the click is
  // refused.
  state_.isInteractive = true;
  state_.isSearchRestore = false;
  state_.isTrashSearchRestore = false;
  state_.isTrashTreeViewRestoreRunning = false;
  state_.isOnlineRestoreRunning = !state_.mIsLocalDiskRestore;

  // An unset hook counts as a mounted drive, no re-indexing and source tag 0.
  const Refusal refusal = RestoreRequestBuilder::checkRestoreButton(
      state_, hooks_.driveMounted ? hooks_.driveMounted() : true, hooks_.reIndexing && hooks_.reIndexing(),
      hooks_.selectedSourceTag ? hooks_.selectedSourceTag() : 0, senderTag);
  switch (refusal) {
    case Refusal::VolumeEjected:
      alert(RestoreRequestBuilder::kVolumeEjected);
      return false;
    case Refusal::ReIndexing:
      alert(RestoreRequestBuilder::kReIndexing);
      return false;
    case Refusal::OtherAction:
      return false;
    case Refusal::AlreadyRunning:
      alert(RestoreRequestBuilder::kAlreadyRunning, RestoreRequestBuilder::kAlreadyRunningTitle);
      return false;
    default:
      break;
  }
  // A selected version takes over before anything is stored, so the restore set on disk stays
  // untouched.
  if (hooks_.versionRowSelected && hooks_.versionRowSelected()) {
    if (hooks_.performVersionRestore) hooks_.performVersionRestore();
    return true;
  }

  // The list is read back from the file, so the check below counts what the daemon will find and
  // not what the tree shows.
  const auto stored = RestoreSetStore::saveDataToDisk(files, tree_.getBackupSet(), tree_, state_);
  const auto list = RestoreSetStore::readList(files.listFile);
  const Refusal selection =
      RestoreRequestBuilder::checkStoredSelection(stored != RestoreSetStore::Stored::Failed, list.size());
  if (selection == Refusal::StoreFailed) {
    if (hooks_.trace) hooks_.trace("The restore set could not be stored: the restore is not started");
    alert(RestoreRequestBuilder::kStoreFailed);
    return false;
  }
  if (selection == Refusal::NothingSelected) {
    alert(RestoreRequestBuilder::kNothingSelected);
    return false;
  }
  mRestoreFilesList_ = RestoreSetStore::restoreFiles(files.listFile);
  makeSessionLogFolder(false);
  // restoreFolderVersion raises this flag; without the reset, a plain restore after it would still
  // count as a folder version.
  if (state_.isZTSUser) state_.isFolderVersionRestore = false;
  // sources came by value, so adding the snapshot's list leaves the caller's copy alone.
  if (state_.mode() == RestoreSourceMode::Snapshot) sources.snapshotRestoreSet = RestoreRequestBuilder::listAsJson(list);
  return startRestoreOperationWithType(RestoreRequestBuilder::kRestoreButton, sources);
}

bool RestoreStarter::startRestoreOperationWithType(int kind, const RestoreRequestBuilder::Sources& sources,
                                                   bool isLocalSearch) {
  // An open code window belongs to a restore already waiting. Returning before the state is
  // written keeps that restore's kind for sendAfterTrust.
  const bool windowVisible = hooks_.trustWindowVisible && hooks_.trustWindowVisible();
  if (windowVisible) {
    if (hooks_.bringTrustWindowToFront) hooks_.bringTrustWindowToFront();
    return false;
  }
  state_.restoreOperationType = kind;
  state_.authenticationType = 0;
  const bool local = state_.mIsLocalDiskRestore || isLocalSearch;
  // Read before the check runs, so a refusal's log shows when the restore was asked for, and its
  // end time shows when the check had failed.
  const std::string asked = sessionTime();
  // A local restore, a device search's results or an unset hook counts as answer 1, and no check
  // is made.
  const int answer = local || !hooks_.checkForTrustedIP ? 1 : hooks_.checkForTrustedIP();
  switch (RestoreRequestBuilder::gate(false, local, answer)) {
    case RestoreRequestBuilder::GateStep::Send:
      return send(kind, sources, isLocalSearch);
    case RestoreRequestBuilder::GateStep::AskForCode:
      // True here means that the request waits, not that it went out. The sources are copied
      // because the caller's may be gone when the code arrives.
      pendingSources_ = sources;
      if (hooks_.sendTrustedOTPToEmail) hooks_.sendTrustedOTPToEmail();
      return true;
    default:
      refuseAfterTrustCheck(sources, asked);
      if (hooks_.resetRestoreControls) hooks_.resetRestoreControls();
      return false;
  }
}

std::string RestoreStarter::sessionTime() const {
  return hooks_.sessionTime ? hooks_.sessionTime() : velmor::DKUtility::getSessionLogTime();
}

// The alert comes first, then the session log, then the end record, which needs the log's path.
// The path stays empty when there is no folder for it, and the failed restore is recorded all the
// same.
void RestoreStarter::refuseAfterTrustCheck(const RestoreRequestBuilder::Sources& sources, const std::string& asked) {
  std::string reason = hooks_.trustFailureReason ? hooks_.trustFailureReason() : std::string();
  if (reason.empty()) reason = "The account service could not confirm that this computer may restore.";
  if (hooks_.trace) hooks_.trace("The restore is not started, the trusted-device check failed: " + reason);
  if (hooks_.alert) hooks_.alert(std::string(RestoreRequestBuilder::kTrustCheckFailed) + "\n\n" + reason, {});

  std::string logPath;
  if (!hooks_.sessionLogsFolder.empty()) {
    const std::string folder = hooks_.sessionLogsFolder + "/Restore";
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (!failed)
      logPath = folder + "/" + (hooks_.fileTime ? hooks_.fileTime() : velmor::DKUtility::getLogTime());
  }
  if (hooks_.recordStart) hooks_.recordStart("Restore");
  if (!logPath.empty()) {
    std::string text =
        hooks_.versionLine + "\nUsername: " + state_.userName + "\n\nOperation type: Restore\n";
    if (sources.restoreDestination) text += "Restore location: '" + *sources.restoreDestination + "'\n";
    // Both entries fill this list before the gate; a start that came straight to the gate may have
    // none, and the section is then left out.
    if (!mRestoreFilesList_.empty()) {
      text += "\nRestore set content:\n";
      for (const auto& path : mRestoreFilesList_) text += path + "\n";
    }
    text += "\nStart time: " + asked + "\n" + RestoreRequestBuilder::kTrustCheckFailed +
            "\nReason: " + reason + "\n\nEnd time: " + sessionTime() + "\n\nRestore operation failed.\n";
    // Only the owner may read the log (0600). A failed write clears the path, so the record
    // doesn't point to a log that isn't there.
    if (!platform::SecureFile::writeAtomically(logPath, text, 0600)) logPath.clear();
  }
  if (hooks_.recordEnd)
    hooks_.recordEnd("Restore", false, static_cast<long>(mRestoreFilesList_.size()), logPath);
}

std::string RestoreStarter::folderVersionQuestion(long n) {
  return "You have chosen '" + VersionViewController::folderVersionTitle(n) +
         "' version to restore. \n\n Would you like to continue?";
}

bool RestoreStarter::restoreFolderVersion(long n, const std::string& folderPath, const RestoreSetFiles& files,
                                          const RestoreRequestBuilder::Sources& sources) {
  state_.isSearchRestore = false;
  state_.isTrashSearchRestore = false;
  state_.isTrashTreeViewRestoreRunning = false;
  state_.isInteractive = true;
  if (state_.mIsLocalDiskRestore && hooks_.driveMounted && !hooks_.driveMounted()) {
    alert(RestoreRequestBuilder::kVolumeEjected);
    return false;
  }
  if (n < 0 || folderPath.empty()) return false;
  if (state_.isRestoreRunning) {
    alert(RestoreRequestBuilder::kAlreadyRunning, RestoreRequestBuilder::kAlreadyRunningTitle);
    return false;
  }
  // Asked before the store, so a No leaves the earlier restore set on disk.
  if (!hooks_.confirm || !hooks_.confirm(folderVersionQuestion(n))) return false;
  // The folder alone is the restore set the daemon reads for this request; nothing goes out when it could
  // not be stored, as the daemon would restore an older selection.
  if (RestoreSetStore::saveDataToDisk(files, {folderPath}, tree_, state_) != RestoreSetStore::Stored::Written) {
    if (hooks_.trace) hooks_.trace("The folder to restore could not be stored: the restore is not started");
    alert(RestoreRequestBuilder::kStoreFailed);
    return false;
  }
  state_.isFolderVersionRestore = true;
  state_.isOnlineRestoreRunning = !state_.mIsLocalDiskRestore;
  mRestoreFilesList_ = {folderPath};
  makeSessionLogFolder(true);
  // Carries n to send, also across the code window: for n = 2 the request goes out with tag 2.
  state_.selectedTag = n;
  RestoreRequestBuilder::Sources withList = sources;
  if (state_.mode() == RestoreSourceMode::Snapshot)
    withList.snapshotRestoreSet = RestoreRequestBuilder::listAsJson(RestoreSetStore::readList(files.listFile));
  return startRestoreOperationWithType(RestoreRequestBuilder::kFolderVersion, withList);
}

// The kind comes from the state, where the gate left it. The search flag is false because a device
// search's results pass the gate without a check.
bool RestoreStarter::sendAfterTrust(const RestoreRequestBuilder::Sources& sources) {
  state_.isTrustDeviceValidated = true;
  return send(state_.restoreOperationType, sources, false);
}

// A version kind needs the details of a selected version; without them nothing is sent and the
// answer is false. Other kinds go out with tag 0, except a folder version, which takes n from
// selectedTag.
bool RestoreStarter::send(int kind, const RestoreRequestBuilder::Sources& sources, bool isLocalSearch) {
  if (kind == RestoreRequestBuilder::kOwnVersion || kind == RestoreRequestBuilder::kOtherViewVersion) {
    const auto details = hooks_.fileVersionDetails ? hooks_.fileVersionDetails() : std::nullopt;
    if (!details) return false;
    builder_.sendOperationToDaemonWithDetails(details, static_cast<int>(CoreOperationAction::Start), sources);
    return true;
  }
  return builder_.sendDaemonOperationDataFortype(
      kind, sources, kind == RestoreRequestBuilder::kFolderVersion ? state_.selectedTag : 0, isLocalSearch);
}

}  // namespace velmor::app
