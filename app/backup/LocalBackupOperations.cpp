/*
 * Turns the tab's buttons into requests for the daemon. backupNow settles the destination, passes
 * a chain of checks that each end in a return, resets the progress display and sends the start.
 * Pause, resume and stop go out through the same sendOperationToDaemonWithAction, which wraps the
 * action number with the destination's path. The destination is mLocalVolume in the shared state,
 * read afresh for each request.
 */
#include "app/backup/LocalBackupOperations.h"

#include <algorithm>
#include <cctype>

#include "app/backup/CoreOperationTypes.h"
#include "platform/Format.h"

namespace velmor::app {
// An empty title falls back to the application's name. The result is the host's button number;
// callers take 1 as the default button, "Yes" in the questions.
int LocalBackupOperations::panel(const std::string& message, const std::string& defaultTitle,
                                 const std::string& alternateTitle, const std::string& title,
                                 const std::string& image) {
  LocalBackupTabHost::Panel shown;
  shown.message = message;
  shown.title = title.empty() ? host_.applicationFullName() : title;
  shown.defaultTitle = defaultTitle;
  shown.alternateTitle = alternateTitle;
  shown.image = image;
  return host_.showPanel(shown);
}

// The path is built when the request is made, so a pause or stop names the volume chosen at that
// moment, not one saved at the start. Enum values are sent as plain numbers.
nlohmann::json LocalBackupOperations::localBackupRequest(int actionType) const {
  return {{"operationType", static_cast<int>(CoreOperationType::LocalBackup)},
          {"operationDetailedType", static_cast<int>(OperationDetailedType::LocalBackupOp)},
          {"actionType", actionType},
          {"operationData", {{"localBackupDestination", host_.volumePath(currentDestinationDrive())}}}};
}

void LocalBackupOperations::sendOperationToDaemonWithAction(int actionType) {
  host_.sendDataToDaemonForCoreOperationWithDetails(localBackupRequest(actionType));
}

// The order of the steps matters: the remembered destination is loaded before any check reads it,
// and the progress fields are reset only once nothing can refuse the backup. False means no start
// was sent, which includes a backup put on the schedule instead.
bool LocalBackupOperations::backupNow() {
  state_.circularValue = 0;
  // Nothing remembered (the shared state file could not be written for this account): the tab's own
  // choice, which the shell recorded as the destination, stands.
  if (auto remembered = destinations_.fetchVolumeName()) state_.mLocalVolume = *remembered;
  state_.mInteractiveOperation = true;
  host_.setDiskEjectedWhileBackup(false);

  // Either answer ends here with false, since "Yes" only hands the backup to the scheduler.
  if (host_.onlineBackupRunning() || host_.networkDriveBackupRunning()) {
    if (panel("Backup is in progress. Would you like to schedule Local Backup?", "Yes", "No") == 1) {
      host_.scheduleLocalBackupNow();
      state_.startImmediatelyOn = false;
    }
    return false;
  }
  if (host_.reIndexInProgress()) {
    panel("Unable to proceed as database re-indexing is underway.");
    return false;
  }
  state_.volumesEnabled = true;
  host_.makeSessionBackupLogFolder();
  if (host_.localBackupSetList().empty()) {
    // A locked set can also read as empty; the request to select files is then left out, and the
    // backup still ends.
    if (!host_.localSetLocked()) panel("Please select file(s)/folder(s) for local backup.");
    return false;
  }
  // A reference into the state, not a copy, so it follows any change to mLocalVolume while this
  // method runs.
  const std::string& name = currentDestinationDrive();
  const std::string destination = host_.volumePath(name);
  if (name.empty() || !host_.exists(destination)) {
    panel(name.empty() ? "Please select destination drive."
                       : "Selected destination volume has been ejected. Please choose another destination volume.");
    return false;
  }
  // The volume is mounted, but its destination file is missing. Access to the volume selected in
  // the tab decides which message explains it: no read and write access gives the permission
  // panel, otherwise the person is asked to select a volume.
  if (!host_.destinationDriveFileExists()) {
    if (!host_.readableAndWritable(host_.volumePath(host_.selectedVolumeTitle())))
      panel("You do not have sufficient access rights for this volume. Please select another volume for local "
            "backup.",
            "OK", {}, "Permission denied!", "alert_icon_small.png");
    else
      panel("Please select destination volume.");
    return false;
  }
  if (!host_.writable(destination)) {
    panel("Selected destination volume doesn't have proper permission. Please choose another destination volume.");
    return false;
  }
  state_.mCurrentDestinationDrive = name;
  // Only USB volumes need a confirmation; the FAT note is added to the same question, so there is
  // one panel at most.
  if (host_.connectedViaUSB(destination)) {
    const std::string note = host_.isFATFileSystem(destination)
                                 ? "\n\nNote: This is a FAT32 format drive, so it can backup files only up to 4 GB "
                                   "in size."
                                 : "";
    const std::string question =
        platform::format("You have selected '%@' volume for local backup. Would you like to proceed?%@", name, note);
    if (panel(question, "Yes", "No") != 1) return false;
  }
  // The startup volume may hold the backup unless the set contains that whole volume, written as
  // "/" or as its mount point, because the backup would then include its own destination. The
  // comparison is exact: a set with only "/Users/ann" passes, as does a missing set file, which
  // counts as empty.
  if (host_.startupVolumeName() == name) {
    const auto set = host_.localBackupSetFile().value_or(std::vector<std::string>{});
    if (std::find(set.begin(), set.end(), "/") != set.end() ||
        std::find(set.begin(), set.end(), destination) != set.end()) {
      panel(platform::format("You cannot select '%@' volume as your portable backup location.Reason: The selected "
                             "volume is part of your backup set.",
                             name));
      return false;
    }
  }
  // The display goes back to zero before the request is sent, so figures from an earlier run don't
  // show under the new one.
  host_.setMiniPercentage("0 %");
  // The progress area opens and folds back at once, leaving the tab list's mini progress.
  state_.progressAreaShown = false;
  state_.progressBoxFolded = true;
  host_.setMiniProgressHidden(false);
  state_.mTotalFileCount = 0;
  sendOperationToDaemonWithAction(static_cast<int>(CoreOperationAction::Start));
  return true;
}

// The image name alone decides the direction; isPaused is set here but not read. "VD_pause.png"
// pauses and becomes "VD_resume", which has no "pause" in it, so the next press resumes. New image
// names must keep that difference; letter case doesn't matter.
void LocalBackupOperations::pauseLocalBackup() {
  std::string image = state_.pauseImage;
  for (char& c : image) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (image.find("pause") != std::string::npos) {
    state_.isPaused = true;
    state_.pauseImage = "VD_resume";
    state_.pauseToolTip = "Resume";
    pauseProcess();
  } else {
    state_.isPaused = false;
    state_.pauseImage = "VD_pause.png";
    resumeProcess();
    state_.pauseToolTip = "Pause";
  }
}

void LocalBackupOperations::pauseProcess() {
  sendOperationToDaemonWithAction(static_cast<int>(CoreOperationAction::Pause));
}

void LocalBackupOperations::resumeProcess() {
  sendOperationToDaemonWithAction(static_cast<int>(CoreOperationAction::Resume));
}

// Leaves the progress area and the pause button as they are, unlike stopLocalBackup.
void LocalBackupOperations::stopProcess() {
  host_.trace(platform::format("Stop local backup process %@", host_.accountUserName()));
  state_.statusText = "Stopping local backup operation...";
  sendOperationToDaemonWithAction(static_cast<int>(CoreOperationAction::Stop));
}

// Hides the progress at once instead of waiting for the daemon to confirm the stop.
void LocalBackupOperations::stopLocalBackup() {
  host_.trace(platform::format("StopLocalBackup local backup process %@", host_.accountUserName()));
  state_.statusText = "Stopping local backup operation...";
  sendOperationToDaemonWithAction(static_cast<int>(CoreOperationAction::Stop));
  // Puts back the image that pauseLocalBackup reads as "pause", so the first press in the next
  // backup pauses it even if this one was stopped while paused.
  state_.pauseImage = "VD_pause.png";
  state_.progressAreaShown = false;
  state_.circularShown = false;
}

}  // namespace velmor::app
