// The ends of an older restore: the four outcomes, the owner-bits walk of the restored tree before each,
// the session lines, summary and record of each, and the release of the job once the engines have stopped.
#include <unistd.h>

#include <cerrno>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/RestoredTreePermissions.h"
#include "daemon/legacy/RestoreOperationController.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/AsUser.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace legacy_restore_detail {

const std::string kDashes(50, '-');

}  // namespace legacy_restore_detail

using namespace legacy_restore_detail;

// The manager's four end calls only name the outcome and carry its message; end() decides whether
// that outcome still counts and runs the steps they share.
void RestoreOperationController::operationDidFinishSuccessfully() { end(EndKind::success, {}); }
void RestoreOperationController::operationDidFailWithError(const std::string& message) {
  end(EndKind::failure, message);
}
void RestoreOperationController::operationDidFailWithOverQuota(const std::string& message) {
  end(EndKind::overQuota, message);
}
void RestoreOperationController::operationDidCancel() { end(EndKind::cancel, {}); }

// Takes the first outcome as the run's only one. The owner-bits step comes next, and the matching
// end writes its lines and record only after that step has handed control back to the main queue.
void RestoreOperationController::end(EndKind kind, std::string message) {
  onMain([kind, message = std::move(message)](RestoreOperationController& c) {
    // claimed_ is set before the walk begins, not after it, so a cancel that comes in while a
    // success is still being walked returns here and writes no second end.
    if (c.claimed_) return;
    c.claimed_ = true;
    c.stopped_ = true;
    if (c.manager_) c.manager_->setRunningState(false);
    if (c.rsync_) c.rsync_->setRunningState(false);
    // A local restore that succeeds or runs over quota leaves the Wi-Fi folder alone; only a
    // failure or a cancel asks for its removal.
    const bool wifiCleanUp = c.startValues().kind.localRestore && (kind == EndKind::failure || kind == EndKind::cancel);
    c.permissionStep(wifiCleanUp, [kind, message](RestoreOperationController& after) {
      switch (kind) {
        case EndKind::success:
          return after.successEnd();
        case EndKind::failure:
          return after.failureEnd(message);
        case EndKind::cancel:
          return after.cancelEnd();
        case EndKind::overQuota:
          return after.overQuotaEnd(message);
      }
    });
  });
}

// Takes one of three ways to then: straight to the main queue when there is nothing to do, through
// the Wi-Fi removal alone when no destination was fixed, or through removal and walk. Each way
// hands then to onMain, so the end never runs on the worker.
void RestoreOperationController::permissionStep(bool wifiCleanUp, std::function<void(RestoreOperationController&)> then) {
  const std::string wifiFolder = wifiCleanUp ? wifiRestoreFolder() : std::string();
  // An empty destination_ means the run ended before the start had fixed one, so there is no
  // restored tree to walk.
  if (destination_.empty() && wifiFolder.empty()) return onMain(std::move(then));
  // The walk runs as the profile's user, never follows a link and never leaves the destination; it may take
  // long on a large tree, so it runs off the main loop and the end goes on once it is done.
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  // The worker gets its own copies of the profile and the paths, since the controller may be gone
  // while it runs. It holds only the weak pointer and locks it again before it touches the
  // controller.
  const OperationProfile profile = startValues().profile;
  const std::string destination = destination_;
  platform::DispatchQueue::global()->async([weak, profile, destination, wifiFolder, then = std::move(then)] {
    // The removal comes before the walk, and its error is not passed on: a folder that cannot be
    // removed changes nothing about the outcome already chosen.
    if (!wifiFolder.empty()) removeAsUser(profile, wifiFolder);
    if (destination.empty()) {
      if (const auto self = weak.lock()) static_cast<RestoreOperationController&>(*self).onMain(then);
      return;
    }
    const auto result = RestoredTreePermissions::changePermissionForFolderRecursively(profile, destination);
    // An error of the walk goes to the trace only. A success stays a success even if some owner
    // bits could not be set.
    if (result.error != 0)
      EngineTrace::interactive(platform::format("The restored tree's owner bits: first error %d", result.error), true);
    const auto self = weak.lock();
    if (!self) return;
    static_cast<RestoreOperationController&>(*self).onMain(then);
  });
}

// Builds the folder from the configured UserFolder, filled with the profile's home and the
// account's user name. The empty answer matters: without it a missing setting would give
// "/TempWifiRestoreLocation" at the top of the disk, and permissionStep takes empty as nothing to
// remove.
std::string RestoreOperationController::wifiRestoreFolder() const {
  const auto userFolder = ConfiguredPath::forKey("UserFolder", {startValues().profile.home, user().UserName()});
  if (!userFolder || userFolder->empty()) return {};
  return platform::Paths::standardize(*userFolder + "/TempWifiRestoreLocation");
}

int RestoreOperationController::removeAsUser(const OperationProfile& profile, const std::string& path) {
  // With the user's rights and without following a link: a planted link removes nothing of anyone else's.
  const auto removed = [&path] {
    // ENOENT counts as done, so removing a folder that was never made, or removing it twice, gives
    // 0.
    const auto status = platform::SecureFile::remove(path);
    return status.ok() || status.error == ENOENT ? 0 : status.error;
  };
  // A process that is not root already has no more than its own rights, and a profile with uid 0
  // has no lesser user to change to, so both remove directly.
  if (::geteuid() != 0 || profile.uid == 0) return removed();
  // run.error tells that the step could not be run as the user; otherwise the status is what
  // removed() returned, 0 or the error number.
  const auto run = platform::AsUser::run(profile.name, removed);
  return run.error ? run.error.value() : run.status;
}

// Gathers the numbers for all four ends. A test's own facts win, then the rsync manager, then the
// storage-service manager. With neither manager, everything but the considered count stays 0.
RestoreOperationController::Counts RestoreOperationController::counts() const {
  if (runFacts_) return runFacts_();
  Counts c;
  // This count is kept by the controller itself, so it is there even when no manager was ever
  // made.
  c.considered = totalFileCount_.load();
  if (rsync_) {
    c.present = rsync_->incSuccessFileCount();
    c.now = rsync_->mSuccessCount();
    c.failed = rsync_->mFailureCount();
    c.bytes = rsync_->mTotalBackedupSize();
    return c;
  }
  if (!manager_) return c;
  c.present = manager_->mFileInSyncCount();
  c.now = manager_->mSuccessCount();
  c.failed = manager_->mFailureCount();
  c.bytes = manager_->mTotalBackedupSize();
  return c;
}

// The keys are the message's fixed names, succesFileCount with its spelling included. Sizes and
// counts travel as text, so 3 files go as "3", while isDedupTrashRestore stays a JSON boolean.
nlohmann::json RestoreOperationController::endData(const Counts& c) const {
  return {{"restoreSize", std::to_string(c.bytes)},
          {"incSuccessFileCount", std::to_string(c.present)},
          {"succesFileCount", std::to_string(c.now)},
          {"failureFileCount", std::to_string(c.failed)},
          {"StartTime", const_cast<RestoreOperationController*>(this)->sessionLog().operationStartTime()},
          {"Profile", startValues().profile.name},
          {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"},
          {"isDedupTrashRestore", isDedupTrashRestore()}};
}

// The result is used as a format string, so each text must keep exactly one %d. A local restore
// with 12 files in place reads "Files already present in your device: 12".
std::string RestoreOperationController::presentLine() const {
  return startValues().kind.localRestore ? "Files already present in your device: %d"
                                         : "Files already present in the restore location: %d";
}

// The common tail of the four ends. The total is put in before end is moved away, and the release
// comes last because it may let the job go.
void RestoreOperationController::finishWithCounts(RunEnd end, const Counts& c) {
  end.info.totalFileCount = c.considered;
  // The session files are complete before the end reads and uploads them.
  files_.flush();
  finishRun(std::move(end), false);
  releaseWhenStopped();
}

void RestoreOperationController::successEnd() {
  const Counts c = counts();
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endTime + "\n");
  files_.sessionLine("Restored successfully");
  files_.sessionLine(kDashes + "\n");
  EngineTrace::interactive("Restored  successfully", true);
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  files_.summaryLine(platform::format(presentLine().c_str(), c.present));
  // With 10 files considered, 7 already there and 3 fetched, the summary reads 10, 7 and 3. Failed
  // files get no line here, but endData still carries their number.
  files_.summaryLine(platform::format("Files restored now: %d", c.now));
  sessionLog().AppendOperationMessage(platform::format(
      "Restored successfully,\n--------------------------------------------------\nFiles considered for restore "
      ":%d\nFiles already present in the restore location :%d\nFiles restored now :%d",
      c.considered, c.present, c.now));
  RunEnd end;
  end.endText = endTime;
  end.status = "Success";
  end.progressState = "Success";
  end.progressData = endData(c);
  // totalSize is formatted for reading, unlike restoreSize in the progress data, which is the
  // plain number of bytes.
  end.uploadDetails = {{"opType", startValues().kind.operationName()},
                       {"FileCount", std::to_string(c.considered)},
                       {"totalSize", DKUtility::formatedFileSizeAsString(c.bytes)}};
  end.info.syncFileCount = c.present;
  end.monitorStatus = "Success";
  end.noticeIsSuccess = true;
  finishWithCounts(std::move(end), c);
}

void RestoreOperationController::failureEnd(const std::string& error) {
  const Counts c = counts();
  // Any message that contains "Unexpected error" is replaced by the fixed text in the session log
  // and summary. The progress data and the notice below still get the message as it came.
  const std::string text =
      error.find("Unexpected error") != std::string::npos ? std::string(kUnexpectedText) : error;
  files_.sessionLine(text);
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  files_.summaryLine(platform::format(presentLine().c_str(), c.present));
  files_.summaryLine(platform::format("Files restored now: %d", c.now));
  // This line appears only when something failed, so a run that broke before its first file does
  // not report "Files failed to restore: 0".
  if (c.failed != 0) files_.summaryLine(platform::format("Files failed to restore: %d", c.failed));
  files_.summaryLine(text);
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endTime + "\n");
  RunEnd end;
  end.endText = endTime;
  end.status = "Failure";
  end.progressState = "FailWithError";
  end.progressData = endData(c);
  end.progressData["ErrorString"] = error;
  // The key speaks of a backup, but the value is the number of files considered for this restore.
  end.progressData["filesConsideredForBackup"] = std::to_string(c.considered);
  end.uploadDetails = {{"opType", startValues().kind.operationName()},
                       {"FileCount", std::to_string(c.considered)},
                       {"totalSize", DKUtility::formatedFileSizeAsString(c.bytes)}};
  end.info.syncFileCount = c.present;
  end.monitorStatus = "Failed";
  end.noticeIsSuccess = false;
  end.noticeText = error;
  finishWithCounts(std::move(end), c);
}

void RestoreOperationController::cancelEnd() {
  const Counts c = counts();
  // The daemon-wide flag is taken whenever it is found set, so no later run reads a stale one.
  const bool ejected = host().isDiskEjectedWhileBackupIsInprogress();
  if (ejected) host().setDiskEjectedWhileBackupIsInprogress(false);
  sessionLog().AppendOperationMessage("Restore operation cancelled");
  files_.sessionLine("Restore operation cancelled by the user");
  files_.sessionLine(kDashes + "\n");
  // The eject text speaks of the local restore's disk, so it is used only for a local restore;
  // others get the plain cancel line even when the flag was set.
  files_.summaryLine(ejected && startValues().kind.localRestore ? std::string(kEjectedText)
                                                                : std::string("Restore operation cancelled by the user"));
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  files_.summaryLine(platform::format(presentLine().c_str(), c.present));
  files_.summaryLine(platform::format("Files restored now: %d", c.now));
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd time: " + endTime);
  RunEnd end;
  end.endText = endTime;
  // An eject is recorded as a failure in the status, while the progress state and the monitors'
  // row still show a cancel.
  end.status = ejected ? "Failure" : "Cancelled";
  end.progressState = "Cancel";
  end.progressData = endData(c);
  end.info.syncFileCount = c.present;
  end.monitorStatus = "Cancelled";
  // A cancel turns off both the status notices and the upload, as the over-quota end does; success
  // and failure leave these two fields at their defaults.
  end.statusNotices = false;
  end.upload = false;
  finishWithCounts(std::move(end), c);
}

void RestoreOperationController::overQuotaEnd(const std::string& error) {
  const Counts c = counts();
  files_.summaryLine(error);
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("End time: " + endTime);
  RunEnd end;
  end.endText = endTime;
  end.status = "Failure";
  end.progressState = "FailWithOverQuota";
  // Built by hand rather than with endData: the over-quota message carries the error and the run's
  // marks but no file counts or size.
  end.progressData = {{"ErrorString", error},
                      {"Profile", startValues().profile.name},
                      {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"},
                      {"isDedupTrashRestore", isDedupTrashRestore()}};
  end.info.syncFileCount = 0;
  end.monitorStatus = "Failed";
  end.statusNotices = false;
  end.upload = false;
  finishWithCounts(std::move(end), c);
}

// Looks whether anything still runs and, if so, looks again a second later. An engine that stops
// 2.5 seconds after the first look is noticed at about 3 seconds.
void RestoreOperationController::releaseWhenStopped() {
  // Posted, so the manager's own closing steps after its end call have run before the job lets it go.
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  main_->async([weak] {
    const auto self = weak.lock();
    if (!self) return;
    auto& c = static_cast<RestoreOperationController&>(*self);
    // Managers and version restore exist only for their own kind of start, so each is tested for
    // null before it is asked.
    const bool engineBusy = (c.manager_ && (c.manager_->engine(1).isRunning() || c.manager_->engine(2).isRunning())) ||
                            (c.version_ && c.version_->isRunning()) || (c.rsync_ && c.rsync_->enginesRunning());
    if (!c.searchRunning_.load() && !engineBusy) {
      // Calls the manager still has waiting are cancelled before the job is released, so that they
      // do not come after it.
      if (c.manager_) c.manager_->cancleAllperformSelector();
      if (c.rsync_) {
        c.rsync_->cancleAllperformSelector();
        // This walk waits for the rsync engines to stop, because a running engine could still add
        // files after it had passed. It must also come before releaseJob, while finalRestoreSet_
        // is still there.
        c.changeRestoreLocationPermissionForFiles();
      }
      c.releaseJob();
      return;
    }
    // The timer holds only a weak pointer, so the wait does not keep the controller alive; if it
    // is gone by then, the looking ends.
    c.main_->asyncAfter(std::chrono::seconds(1), [weak] {
      if (const auto again = weak.lock()) static_cast<RestoreOperationController&>(*again).releaseWhenStopped();
    });
  });
}

}  // namespace velmor::daemon
