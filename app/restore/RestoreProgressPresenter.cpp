/*
 * Turns the daemon's JSON progress messages into calls on the view and changes to the shared
 * RestoreTabState. One route dispatches on progressType in didReceiveOperationProgress, the other
 * has a method for each step; both meet in showProgress and resetViewPostBackup. The mOtherClient
 * flag marks a restore still to be taken up, and the methods that take it up clear it, so the
 * set-up runs once. shouldDisplayRestorePercentage_ decides between a spinning bar and figures.
 * The end handlers read starter() before they reset the view, then report to the view that began
 * the restore.
 */
#include "app/restore/RestoreProgressPresenter.h"

#include <array>

#include "app/backup/BackupSummaryText.h"
#include "app/restore/RemotePathRules.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/widgets/LocaleTimes.h"
#include "platform/Format.h"

namespace velmor::app {

namespace {

using nlohmann::json;

constexpr std::size_t kTracedMessageLength = 400;

// A missing key, or an object that isn't one, gives a shared null value, so lookups can be chained
// without checks between them. Otherwise the reference points into the object passed in and is
// valid only as long as that object is.
const json& member(const json& object, const char* key) {
  static const json kNone;
  if (!object.is_object()) return kNone;
  const auto it = object.find(key);
  return it == object.end() ? kNone : *it;
}

bool has(const json& object, const char* key) { return object.is_object() && object.contains(key); }

// Numbers and booleans come back as their JSON text, so 42 gives "42". Null, arrays and objects
// give an empty string, which callers can't tell from a missing key.
std::string text(const json& object, const char* key) {
  const json& value = member(object, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return {};
}

// Fractions are cut toward zero, so 12.9 gives 12. A text is read up to its first non-digit, so
// "12 files" also gives 12; one without a leading number, or out of range, throws and ends at the
// fallback.
long long integer(const json& object, const char* key, long long fallback = 0) {
  const json& value = member(object, key);
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) return static_cast<long long>(value.get<double>());
  if (value.is_string()) {
    try {
      return std::stoll(value.get<std::string>());
    } catch (...) {
    }
  }
  return fallback;
}

// Texts count as true only for the three words below, so the text "2" is false although the number
// 2 is true.
bool truthy(const json& object, const char* key) {
  const json& value = member(object, key);
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string lower = remotepath::lowered(value.get<std::string>());
    return lower == "true" || lower == "yes" || lower == "1";
  }
  return false;
}

std::string uppercased(std::string value) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 are where char is signed.
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value;
}

// A time of the summary in the desktop's own date and clock; a text of another form as the daemon wrote it
// (upper-cased where the summary always showed it so).
std::string shownTime(const std::string& value, bool upper) {
  const std::string shown = widgets::LocaleTimes::shown(value);
  if (shown != value) return shown;
  return upper ? uppercased(value) : value;
}

// The limit counts bytes of the dump: a message of 1000 bytes is traced as 400 and three dots.
std::string shortened(const json& message) {
  std::string dump = message.dump();
  if (dump.size() > kTracedMessageLength) dump = dump.substr(0, kTracedMessageLength) + "...";
  return dump;
}

// Expects text already in lower case; both callers lower it first.
bool isDeviceError(const std::string& lower) {
  return lower.find("failed to get the device information") != std::string::npos ||
         lower.find("invalid device id") != std::string::npos;
}

}  // namespace

std::string RestoreProgressPresenter::jobName(long long detailedType) {
  static const std::array<const char*, 12> kNames = {
      "OnlineBackupOp",    "OnlineBackupNetworkDriveOp", "OnlineRestoreOp",        "OnlineRestoreTrashOp",
      "OnlineRestoreSearchOp", "OnlineRestoreSnapShotOp", "ERestoreVersionOp",     "ERestoreVersionTrashOp",
      "LocalBackupOp",     "LocalBackupWifiOp",          "LocalRestoreOp",         "LocalRestoreSearchOp"};
  // The number is the index into the table, so the order of the names is the mapping: 0 gives
  // OnlineBackupOp and 6 gives ERestoreVersionOp. Callers pass -1 for a missing type, which ends
  // here as an empty name.
  if (detailedType < 0 || detailedType >= static_cast<long long>(kNames.size())) return {};
  return kNames[static_cast<std::size_t>(detailedType)];
}

// The order settles which view is told when more than one flag is set: search goes before trash
// search, and that before the trash tree.
RestoreProgressView::Starter RestoreProgressPresenter::starter() const {
  if (state_.isSearchRestore) return RestoreProgressView::Starter::Search;
  if (state_.isTrashSearchRestore) return RestoreProgressView::Starter::TrashSearch;
  if (state_.isTrashTreeViewRestoreRunning) return RestoreProgressView::Starter::TrashTree;
  return RestoreProgressView::Starter::RestoreTab;
}

int RestoreProgressPresenter::didReceiveOperationProgress(const json& message) {
  if (!view_) return -1;
  const json& data = member(message, "operationData");
  // A missing type becomes -1 and falls to the default branch, where the message is traced and
  // dropped.
  const long long type = integer(message, "progressType", -1);
  switch (type) {
    case 0:
      resetViewPreBackup();
      break;
    case 1:
      operationReceivedProgressDataWithData(data);
      break;
    case 2:
      // The take-up must come first, since it turns the percentage off and the spinner on, which
      // the next two lines reverse.
      if (state_.mOtherClient) resetViewPreBackup();
      shouldDisplayRestorePercentage_ = true;
      view_->setSpinning(false);
      break;
    case 3:
      view_->setFileLine(kRetrying);
      break;
    case 6:
      // The whole message is passed on, not just its data, because the completion also reads
      // profileName and operationDetailedType from the outer level.
      didReceiveCompleteOperationProgress(message);
      break;
    default:
      view_->trace(platform::format("ProgressIssue Couldn't recognize progressType %d %@", type, shortened(message)));
      return -1;
  }
  return static_cast<int>(type);
}

void RestoreProgressPresenter::resetViewPreBackup() {
  // Cleared here so that later messages of the same restore don't reset the pane again.
  state_.mOtherClient = false;
  shouldDisplayRestorePercentage_ = false;
  state_.isRestoreRunning = true;
  view_->showMiniProgress(true, "0 %");
  view_->setSpinning(true);
  view_->resetPane();
  view_->showStopButton(true);
  view_->setRestoreButtonEnabled(false);
  // A restore is under way from its first message on, so no re-index starts beneath it.
  view_->setBackupOrRestoreActive(true);
  if (!state_.isInteractive) view_->displayNextSchedule();
}

void RestoreProgressPresenter::operationReceivedProgressDataWithData(const json& data) {
  if (state_.mOtherClient) {
    resetViewPreBackup();
    // Must follow the reset, which clears the flag. The key's presence alone counts, whatever its
    // value: with it a restore joined midway shows figures at once, without it the bar keeps
    // spinning.
    shouldDisplayRestorePercentage_ = has(data, "enumCompleted");
    view_->setSpinning(!shouldDisplayRestorePercentage_);
    state_.mOtherClient = false;
    view_->showStopButton(true);
    view_->showPauseButton(true);
  }
  // With no progressData this passes null, for which the key checks fail and the texts are empty;
  // the restore is still marked as running.
  showProgress(member(data, "progressData"));
}

void RestoreProgressPresenter::showProgress(const json& progress) {
  state_.isRestoreRunning = true;
  // A message with this key starts the figures by itself, without waiting for the message that
  // ends the file list.
  if (!shouldDisplayRestorePercentage_ && has(progress, "FileVersionRestore")) {
    shouldDisplayRestorePercentage_ = true;
    view_->setSpinning(false);
  }
  view_->showStopButton(true);
  view_->showPauseButton(false);
  view_->setElapsedTime(text(progress, "elapsedtime"));
  if (shouldDisplayRestorePercentage_) {
    const std::string percentage = text(progress, "percentage");
    view_->setPercentage(percentage);
    view_->showMiniProgress(true, platform::format("%@ %%", percentage));
    // Sent only when the message has the key, so a message without it doesn't overwrite the last
    // estimate or speed with an empty text.
    if (has(progress, "estimatedTime")) view_->setEstimatedTime(text(progress, "estimatedTime"));
    if (has(progress, "transferSpeed")) view_->setTransferSpeed(text(progress, "transferSpeed"));
  }
  if (has(progress, "filename")) {
    const std::string mode = text(progress, "tansferMode");
    // A mode containing "sync" in any case is left out of the line; other modes are shown as they
    // were written.
    const std::string modeText = remotepath::lowered(mode).find("sync") != std::string::npos ? std::string() : mode;
    std::string name = text(progress, "filename");
    // The shown path starts with a slash: "docs/a.txt" becomes "/docs/a.txt", and an empty name
    // becomes "/".
    if (name.empty() || name.front() != '/') name.insert(0, "/");
    view_->setFileLine(platform::format("%@ %@  (%@)", modeText, name, text(progress, "filesize")));
    // The total changes only with a message that names a file; others keep the last one. A named
    // file without a count sets it to 0, which brings back the plain status below. The older
    // summary reads this total after the restore has ended.
    mTotalFileCount_ = integer(progress, "totalFileCount");
  }
  // The daemon may still be finding files below the ticked folders while the first ones are restored: the
  // count says how far the restore is, also before the percentage can.
  const std::string done = text(progress, "dedupCompletedFiles");
  // With a total of 200 and "15" done, the status reads "Restore progress: 15 of 200 files".
  if (mTotalFileCount_ > 0 && !done.empty())
    view_->setStatus(platform::format("Restore progress: %@ of %ld files", done, mTotalFileCount_));
  else
    view_->setStatus("Restore progress");
}

void RestoreProgressPresenter::resetViewPostBackup(const std::string& status) {
  // Overwrites the interactive flag, so a caller that needs to know whether the run was scheduled
  // has to read it before this call. The search and trash flags that starter() reads are not
  // touched here.
  state_.isInteractive = true;
  state_.isRestoreRunning = false;
  state_.isOnlineRestoreRunning = false;
  state_.isFolderVersionRestore = false;
  state_.isSnapShotRestoreRunning = false;
  view_->setBackupOrRestoreActive(false);
  view_->setStatus(status);
  view_->hidePane();
  view_->showMiniProgress(false, "0 %");
  view_->setPercentage("0");
  view_->resetPane();
  // Without a callback the account counts as connected and the button is enabled.
  view_->setRestoreButtonEnabled(!(disconnected_ && disconnected_()));
}

void RestoreProgressPresenter::didReceiveCompleteOperationProgress(const json& message) {
  const json& data = member(message, "operationData");
  const json& stats = member(data, "statsData");
  const long long code = integer(data, "completionStatus", -1);
  view_->trace(platform::format("received restore completion with data %@", shortened(message)));
  // Taken before the reset calls out to the view, so the end goes to the view whose flags were set
  // when the message came.
  const auto from = starter();
  const std::string errorText = text(stats, "errorString");
  const json& result = member(data, "operationResult");
  switch (code) {
    case 0: {
      // The run completed; the files it failed on can still make the restore a failure.
      const bool failed = text(result, "status") == "Failure";
      // The code alone doesn't mean success: code 0 with the status "Failure" shows the failed
      // text and gives the starting view the reason. The summary below can follow in either case.
      resetViewPostBackup(failed ? kFailed : kCompleted);
      if (from != RestoreProgressView::Starter::RestoreTab) {
        if (failed)
          view_->starterFailed(from, text(result, "reason"));
        else
          view_->starterFinished(from);
      }
      // The check for an empty name matters because a missing profileName also reads as empty, and
      // the two would otherwise match before a user is set.
      if (text(message, "profileName") == loggedInProfileName_ && !loggedInProfileName_.empty() &&
          truthy(data, "shouldShowDisplaySummary")) {
        const std::string summary = summaryText(stats, result);
        view_->trace("Showing the restore summary: " + summary);
        view_->showSummary(summary);
      }
      break;
    }
    case 1: {
      resetViewPostBackup(kFailed);
      if (from != RestoreProgressView::Starter::RestoreTab) view_->starterFailed(from, errorText);
      const std::string lower = remotepath::lowered(errorText);
      // The device check and the encryption alert follow whichever view started the restore. The
      // plain alert is only for the restore tab, as another starting view has already been given
      // the error text.
      if (isDeviceError(lower)) {
        view_->checkForDevices();
      } else if (lower.find("encryption verification failed") != std::string::npos) {
        view_->showEncryptionAlert();
      } else if (from == RestoreProgressView::Starter::RestoreTab) {
        view_->showAlert(failureText(errorText));
      }
      break;
    }
    case 2:
      resetViewPostBackup(kCancelled);
      if (from != RestoreProgressView::Starter::RestoreTab) {
        view_->starterCancelled(from);
      } else {
        view_->showAlert(errorText.empty() ? std::string("The restore was cancelled.")
                                           : platform::format("The restore was cancelled. \nReason: %@.", errorText));
      }
      break;
    default:
      // An unknown or missing code ends nothing: the running state and the pane stay as they are,
      // though the job below is still removed.
      view_->trace(platform::format("ProgressIssue Couldn't recognize completionCode %d %@", code, shortened(message)));
      break;
  }
  const std::string job = jobName(integer(message, "operationDetailedType", -1));
  if (!job.empty()) view_->removeJob(job);
}

void RestoreProgressPresenter::operationDidStart() {
  // Acts only for a restore of another client that hasn't been taken up yet; otherwise the pane is
  // left alone.
  if (!view_ || !state_.mOtherClient) return;
  resetViewPreBackup();
}

void RestoreProgressPresenter::operationDidFinishFileListGeneration() {
  if (!view_) return;
  shouldDisplayRestorePercentage_ = true;
  view_->setSpinning(false);
}

// The older route's counterpart of resetViewPreBackup. It also offers the pause button, empties
// the status and shows the restore's source, and it lets the message decide about the percentage.
// Once the flag is cleared, further calls return at once.
void RestoreProgressPresenter::olderOtherClientSetUp(const json& data) {
  if (!state_.mOtherClient) return;
  state_.mOtherClient = false;
  state_.isRestoreRunning = true;
  view_->showPauseButton(true);
  view_->showMiniProgress(true, "0 %");
  view_->resetPane();
  view_->setRestoreButtonEnabled(false);
  view_->setStatus("");
  view_->setBackupOrRestoreActive(true);
  // A restore of the local device is shown with the device as the source.
  view_->showRestoreView();
  // Presence of the key is enough; its value isn't read.
  shouldDisplayRestorePercentage_ = has(data, "showPercentage");
  view_->setSpinning(!shouldDisplayRestorePercentage_);
}

void RestoreProgressPresenter::operationDidReceiveData(const json& data) {
  if (!view_) return;
  // The take-up goes first, because it resets the pane and sets the percentage flag that
  // showProgress reads. In this route the dictionary holds the figures itself, with no
  // progressData level.
  olderOtherClientSetUp(data);
  showProgress(data);
}

void RestoreProgressPresenter::operationStartedRetrying() {
  if (!view_) return;
  // The empty object has no showPercentage, so a restore first seen while retrying starts with a
  // spinning bar.
  olderOtherClientSetUp(json::object());
  view_->setFileLine(kRetrying);
}

void RestoreProgressPresenter::olderEnded(const std::string& status) {
  // An end that is the first message seen of another client's restore takes it up first.
  if (state_.mOtherClient) resetViewPreBackup();
  // Runs last, so that even a restore just taken up ends as not running, with its pane hidden.
  resetViewPostBackup(status);
}

bool RestoreProgressPresenter::olderSummaryIsOurs(const json& message) const {
  // As in the completion by code, the empty name is ruled out first, so a message without a
  // Profile can't match an unset user.
  return !loggedInProfileName_.empty() && text(message, "Profile") == loggedInProfileName_ &&
         !truthy(message, "isRemoteStart");
}

void RestoreProgressPresenter::operationDidFinishSuccessfully(const json& message) {
  if (!view_) return;
  // Has to be read before olderEnded, which sets the interactive flag; read later, no run would
  // count as scheduled.
  const bool scheduled = !state_.isInteractive;
  const auto from = starter();
  olderEnded(kCompleted);
  view_->repairRestoredAttributes();
  // A scheduled run gets the attribute repair but no refresh guide, no notice to a starting view
  // and no summary.
  if (scheduled) return;
  if (integer(message, "succesFileCount") != 0) view_->displayRefreshGuide();
  if (from != RestoreProgressView::Starter::RestoreTab) view_->starterFinished(from);
  // The total comes from the last progress message that named a file, not from the end message.
  if (olderSummaryIsOurs(message))
    view_->showSummary(olderSummaryText(message, mTotalFileCount_, DKUtility::getSessionLogTime()));
}

void RestoreProgressPresenter::operationDidFailWithError(const std::string& errorText, const json& message) {
  if (!view_) return;
  const auto from = starter();
  olderEnded(kFailed);
  // Here the total is taken from the end message and replaces the one kept from progress; without
  // the key it becomes 0.
  mTotalFileCount_ = integer(message, "filesConsideredForBackup");
  if (from != RestoreProgressView::Starter::RestoreTab) view_->starterFailed(from, errorText);
  // The starting view has been told by now whoever owns the restore; the device check and the
  // alerts are for this console user's own restores.
  if (!olderSummaryIsOurs(message)) return;
  const std::string lower = remotepath::lowered(errorText);
  if (isDeviceError(lower)) {
    view_->checkForDevices();
  } else if (lower.find("encryption verification failed") != std::string::npos) {
    view_->showEncryptionAlert();
  } else {
    view_->trace(platform::format("Restore operationDidFailWithError==%@", failureText(errorText)));
    // A failed restore says so, with its reason.
    if (from == RestoreProgressView::Starter::RestoreTab) view_->showAlert(failureText(errorText));
  }
}

void RestoreProgressPresenter::operationDidCancel(const json& message) {
  if (!view_) return;
  // As at the other ends, the starter is fixed before the reset. A starting view is told without
  // the ownership check, which only guards the restore tab's alert.
  const auto from = starter();
  olderEnded(kCancelled);
  if (from != RestoreProgressView::Starter::RestoreTab) {
    view_->starterCancelled(from);
  } else if (olderSummaryIsOurs(message)) {
    view_->showAlert("The restore was cancelled.");
  }
}

// This end brings only a text and no message, so ownership can't be checked, and the restore tab
// shows the alert for whichever user's restore it was.
void RestoreProgressPresenter::operationDidFailWithOverQuota(const std::string& errorText) {
  if (!view_) return;
  const auto from = starter();
  olderEnded(kFailed);
  if (from != RestoreProgressView::Starter::RestoreTab)
    view_->starterFailed(from, errorText);
  else
    view_->showAlert(failureText(errorText));
}

std::string RestoreProgressPresenter::olderSummaryText(const json& message, long long totalFiles,
                                                       const std::string& endTime) {
  std::string summary = platform::format("Start Time: %@ \n", shownTime(text(message, "StartTime"), true));
  summary += platform::format("End  Time: %@ \n", shownTime(endTime, true));
  summary += platform::format("Files considered for restore: %ld \n", totalFiles);
  summary += platform::format("Files already present in the restore location: %ld \n",
                              integer(message, "incSuccessFileCount"));
  const long long bytes = integer(message, "restoreSize");
  // A negative size is shown as 0, because the cast to unsigned would turn -1 into
  // 18446744073709551615 bytes.
  summary += platform::format("Files restored now: %ld, Size: %@", integer(message, "succesFileCount"),
                              DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes)));
  summary += "\n";
  // The line is left out when nothing failed or the count is missing.
  if (const long long failed = integer(message, "failureFileCount"); failed != 0)
    summary += platform::format("Files failed to Restore: %ld", failed) + "\n";
  return summary;
}

std::string RestoreProgressPresenter::summaryText(const json& stats, const json& operationResult) {
  std::string summary = platform::format("Start Time: %@ \n", shownTime(text(stats, "startTime"), true));
  summary += platform::format("End  Time: %@ \n\n", shownTime(text(stats, "endTime"), false));
  summary += platform::format("Files considered for restore: %ld \n", integer(stats, "fileCountConsideredForEngine"));
  summary += platform::format("Files already present in the restore location: %ld \n",
                              integer(stats, "fileCountSyncForEngine"));
  const long long bytes = integer(stats, "totalBackedUpFileSizeForEngine");
  // Clamped at 0 before the unsigned cast, as in the older summary.
  summary += platform::format("Files restored now: %ld, Size: %@", integer(stats, "fileCountSuccessForEngine"),
                              DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes)));
  summary += "\n";
  if (const long long failed = integer(stats, "fileCountFailureForEngine"); failed != 0) {
    summary += platform::format("Files failed to restore: %ld", failed);
  }
  // A result that yields lines takes the place of errorString, so the same error isn't printed
  // twice.
  if (!operationResultLines(operationResult).empty()) {
    // The result's words hold the error text when there is one.
    summary = withOperationResult(std::move(summary), operationResult);
  } else if (has(stats, "errorString")) {
    const std::string error = text(stats, "errorString");
    // The failed count above ends without a line break, so one is added unless the error brings
    // its own: 3 failures and "Disk full" give "Files failed to restore: 3" with "Disk full" on
    // the next line.
    if (error.empty() || error.front() != '\n') summary += "\n";
    summary += error;
  }
  return summary;
}

std::string RestoreProgressPresenter::failureText(const std::string& errorText) {
  // Texts of up to five bytes are taken as no usable reason: "error" gives the general sentence,
  // while "Quota full" is quoted as the reason.
  if (errorText.size() <= 5) return "Unable to continue operation.";
  return platform::format("Unable to continue the operation. \nReason: %@.", errorText);
}

json RestoreProgressPresenter::pauseMessage(bool pause, const std::string& profile, const std::string& mpcName,
                                            const std::string& userName, bool localDisk) {
  // Each inner pair starts with a string, which is what makes the JSON library build objects here;
  // a list with an element of another shape would become an array. Pausing and resuming differ
  // only in State, and isWifiRestore is false for both.
  return {{"type", "BackupRestore"},
          {"data",
           {{"Profile", profile},
            {"mpcName", mpcName},
            {"UserName", userName},
            {"JobType", "IntRestore"},
            {"State", pause ? "Pause" : "Resume"},
            {"isLocalRestore", localDisk},
            {"isWifiRestore", false}}}};
}

}  // namespace velmor::app
