/*
 * Turns backup messages into writes on the shared screen state and calls on the tab's host;
 * nothing here touches a widget. Each message family has one entry method, which picks a handler
 * by a number or by a state name. The handlers share the same steps: prepare the running screen,
 * show the figures of a data message, put the controls back to rest, then perhaps show a summary.
 * Flags in the state link one message to the next: mOtherClient makes a later message do the
 * preparing first, isProgressAnimating marks a spinner still to be replaced, and isBackupSetChange
 * suppresses a summary. Preparing wipes texts, figures and the pause display, so it has to come
 * before anything a message itself writes.
 */
#include "app/backup/LocalBackupProgress.h"

#include <cctype>
#include <charconv>

#include "app/backup/BackupSummaryText.h"
#include "app/backup/CoreOperationTypes.h"
#include "app/backup/OperationProgressSteps.h"
#include "app/backup/ProgressMessageFields.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "platform/Format.h"

namespace velmor::app {
namespace {

using progress_detail::textOf;

using progress_fields::bytesOf;
using progress_fields::has;
using progress_fields::isTrue;
using progress_fields::lower;
using progress_fields::member;
using progress_fields::upper;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not matched again. `from` must not be empty, since an empty text is found at every position and
// the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Case-sensitive, so the wording searched for must match the error text exactly.
bool contains(const std::string& text, const char* part) { return !text.empty() && text.find(part) != std::string::npos; }

constexpr const char* kInProgressText = "Local backup is in progress...";

}  // namespace

long long LocalBackupProgress::countOf(const nlohmann::json& object, const char* key) {
  return progress_fields::countOf(object, key);
}

// --- the screen steps ---

void LocalBackupProgress::showPercentageOrSpinner(bool filesListed) {
  // showFigures ignores a percentage while this is false, so until the files are listed, elapsed
  // time, speed and file name still update but the level does not. The handlers for the end of the
  // listing set it to true later.
  state_.shouldDisplayBackupPercentage = filesListed;
  if (filesListed) {
    state_.estimatedTimeShown = true;
    state_.percentageShown = true;
  } else {
    state_.levelShown = false;
    state_.spinnerShown = true;
    state_.isProgressAnimating = true;
  }
}

// Puts the whole tab into the running state. It also clears mOtherClient, so a message that
// follows does not prepare the screen a second time.
void LocalBackupProgress::resetViewPreBackup() {
  host_.setComputerNameFieldEnabled(false);
  // Cleared at the start so that a later cancel does not blame a disk ejected during an earlier
  // run: operationDidCancel picks its reason from this flag.
  host_.setDiskEjectedWhileBackup(false);
  state_.locationButtonEnabled = false;
  state_.startImmediatelyEnabled = false;
  state_.mBackupRunning = true;
  state_.isLocalBackupRunningChkForRefreshGuide = true;
  initOperationStart(kInProgressText);
  state_.mOtherClient = false;
  // These lines restore the phase before the files are listed. A handler that already knows the
  // listing is done must therefore set its own values after this method, as
  // operationEnumCompletedWithData does.
  state_.shouldDisplayBackupPercentage = false;
  state_.levelShown = false;
  state_.spinnerShown = true;
  state_.isProgressAnimating = true;
  host_.reloadExclusionTables();
}

// Wipes the figures of the previous run and marks the operation active. The finish and cancel
// handlers also call it, with an empty status, when mOtherClient is set; they must do so before
// restControls, because this method turns on the active flag and the mini progress that they then
// turn off.
void LocalBackupProgress::initOperationStart(const std::string& statusText) {
  host_.setBackupLocationButtonEnabled(false);
  state_.backupNowEnabled = false;
  // Also undoes an earlier pause, which is why the data handlers look at their pause field only
  // after this has run.
  showPausedState(false);
  state_.levelValue = 0;
  state_.volumesEnabled = false;
  state_.fileText.clear();
  state_.speedText.clear();
  state_.statusText = statusText;
  state_.percentageShown = false;
  state_.percentageText.clear();
  host_.setOperationActive(true);
  host_.setMiniPercentage("0 %");
  host_.setMiniProgressHidden(false);
  const std::string zero = DKUtility::timeDisplayFormatHour(0, 0, 0);
  state_.elapsedTimeText = platform::format("Elapsed Time: %@", zero);
  state_.estimatedTimeText = platform::format("Estimated Time: %@", zero);
  state_.estimatedTimeShown = false;
}

// Covers only what all the endings have in common. Volume menu, circular progress, mini progress
// and the Backup Now button are left to the callers. isLocalBackupRunningChkForRefreshGuide is not
// touched either; the success and summary steps clear it when their counts call for it.
void LocalBackupProgress::restControls() {
  host_.setComputerNameFieldEnabled(true);
  state_.locationButtonEnabled = true;
  state_.startImmediatelyEnabled = true;
  host_.setOperationActive(false);
  state_.mBackupRunning = false;
  host_.reloadExclusionTables();
  // With the box folded the screen hides the progress area whatever progressAreaShown says, so a
  // handler that returns early still leaves no progress box open.
  state_.progressBoxFolded = true;
}

void LocalBackupProgress::locationRule() {
  // Gives back the host's button that initOperationStart switched off. It is a different control
  // from state_.locationButtonEnabled, which restControls handles.
  host_.setBackupLocationButtonEnabled(host_.accountPlanType() != "Unlimited");
}

void LocalBackupProgress::laterRefresh(bool dedupRule) {
  // The delayed calls capture this object, so it has to be alive when they run, up to 40 seconds
  // later. This one is queued before the online check below, so the used space is read again in
  // either case.
  host_.after(std::chrono::seconds(40), [this] { host_.updateLocalBackupUsedSpace(); });
  if (host_.restoreSourceIsOnline()) return;
  // The two refreshes differ in their argument as well as in the delay: an empty string here, no
  // value at all in the other branch.
  if (dedupRule && host_.isDedupServer())
    host_.after(std::chrono::seconds(20), [this] { host_.refreshRestore(std::string()); });
  else
    host_.after(std::chrono::seconds(40), [this] { host_.refreshRestore(std::nullopt); });
}

// The ending of the daemon family, used for every completion status, unrecognised ones included.
// The older family repeats these steps in its own handlers because some of them return early when
// the operation was not interactive.
void LocalBackupProgress::resetViewPostBackup() {
  restControls();
  host_.setMiniProgressHidden(true);
  state_.volumesEnabled = true;
  state_.circularShown = false;
  locationRule();
  state_.backupNowEnabled = true;
  laterRefresh(true);
  state_.progressAreaShown = false;
}

// Flag, image and tooltip change together here, so the pause button cannot show one state and
// describe another.
void LocalBackupProgress::showPausedState(bool paused) {
  state_.isPaused = paused;
  state_.pauseImage = paused ? "VD_resume" : "VD_pause.png";
  state_.pauseToolTip = paused ? "Resume" : "Pause";
}

void LocalBackupProgress::showLevelInPlaceOfSpinner() {
  state_.levelShown = true;
  state_.spinnerShown = false;
  state_.estimatedTimeShown = true;
}

// Takes the figures of either family. A field missing from the message leaves the last shown text
// in place, so a partial message does not blank the display.
void LocalBackupProgress::showFigures(const nlohmann::json& figures) {
  if (state_.shouldDisplayBackupPercentage && has(figures, "percentage")) {
    const std::string percentage = textOf(figures, "percentage");
    const long long whole = countOf(figures, "percentage");
    // A percentage of 0 does not bring up the circular progress or the percentage text, but the
    // level and the mini progress below are still set. With "42", the circular value is 42, the
    // level 42.0 and the mini text "42 %"; with "0", only the level and the mini text change.
    if (whole >= 1) {
      state_.circularShown = true;
      state_.circularValue = static_cast<int>(whole);
      state_.percentageText = platform::format("%@ %%", percentage);
    }
    double level = 0;
    const nlohmann::json& value = member(figures, "percentage");
    // The percentage can come as a number or as text. std::stod throws on text that does not start
    // with a number or is out of range, and the level then becomes 0 instead of the exception
    // leaving the message handler.
    if (value.is_number()) {
      level = value.get<double>();
    } else if (!percentage.empty()) {
      try {
        level = std::stod(percentage);
      } catch (const std::exception&) {
        level = 0;
      }
    }
    state_.levelShown = true;
    state_.levelValue = level;
    host_.setMiniPercentage(platform::format("%@ %%", percentage));
  }
  if (has(figures, "estimatedTime"))
    state_.estimatedTimeText = platform::format("Estimated Time: %@", textOf(figures, "estimatedTime"));
  if (has(figures, "elapsedtime"))
    state_.elapsedTimeText = platform::format("Elapsed Time: %@", textOf(figures, "elapsedtime"));
  if (has(figures, "transferSpeed")) state_.speedText = replaceAll(textOf(figures, "transferSpeed"), "out of", "out of");
  if (has(figures, "filename")) {
    std::string mode = textOf(figures, "tansferMode");
    // A mode with "sync" in it, in any letter case, is not shown to the user; the line then holds
    // just the file name and its size.
    if (lower(mode).find("sync") != std::string::npos) mode.clear();
    state_.fileText =
        platform::format("%@ %@  (%@)", mode, textOf(figures, "filename"), textOf(figures, "filesize"));
    // Kept for displayLocalBackupSummary, which prints it as the files considered. It is updated
    // only by messages that carry a file name, so the summary shows the count from the last of
    // those.
    state_.mTotalFileCount = countOf(figures, "totalFileCount");
  }
}

// --- the daemon's "operationProgress" family ---

void LocalBackupProgress::didReceiveOperationProgress(const nlohmann::json& message) {
  const long long type = countOf(message, "progressType");
  // countOf gives 0 for a missing field, and 0 means start. Mapping a missing progressType to -1
  // sends such a message to the default branch instead of resetting the screen.
  switch (has(message, "progressType") ? type : -1) {
    case 0:
      operationStartedWithData();
      return;
    case 1:
      operationReceivedProgressDataWithData(member(message, "operationData"));
      return;
    case 2:
      operationEnumCompletedWithData();
      return;
    case 4:
    case 5:
      // 4 pauses and 5 resumes.
      showPausedState(type == 4);
      return;
    case 6:
      didReceiveCompleteOperationProgress(message);
      return;
    default:
      // The replace handler matters: by default dump throws on text that is not valid UTF-8, so
      // logging a damaged message would itself fail.
      host_.trace(platform::format("ProgressIssue Couldn't recognize progressType %lld %@", type,
                                   message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
}

void LocalBackupProgress::operationStartedWithData() { resetViewPreBackup(); }

void LocalBackupProgress::operationEnumCompletedWithData() {
  // The reset must come first, because it brings back the spinner and turns percentages off, the
  // opposite of what the lines below set.
  if (state_.mOtherClient) resetViewPreBackup();
  host_.setProgressPanelMessage("");
  showLevelInPlaceOfSpinner();
  state_.shouldDisplayBackupPercentage = true;
}

void LocalBackupProgress::operationReceivedProgressDataWithData(const nlohmann::json& operationData) {
  // With mOtherClient set, the first data message does the work of the start message too.
  // enumCompleted tells whether the files are already listed, and so whether percentages can be
  // shown at once.
  if (state_.mOtherClient) {
    resetViewPreBackup();
    showPercentageOrSpinner(has(operationData, "enumCompleted"));
    state_.mOtherClient = false;
    host_.setProgressPanelButtonsHidden(false);
  }
  state_.mBackupRunning = true;
  state_.isLocalBackupRunningChkForRefreshGuide = true;
  // Only the presence of the field counts, and it can only pause; resuming comes as progressType
  // 5. It stands after the reset above, which would otherwise switch the display back to running.
  if (has(operationData, "pauseState")) showPausedState(true);
  // True from the start step until the first data message, so the swap from spinner to level
  // happens once per run.
  if (state_.isProgressAnimating) {
    state_.isProgressAnimating = false;
    showLevelInPlaceOfSpinner();
  }
  host_.setOperationActive(true);
  showFigures(member(operationData, "progressData"));
}

// The screen is at rest before the summary is considered, so a message whose summary is not due
// still ends the run on screen.
void LocalBackupProgress::finishAsSuccess(const nlohmann::json& message) {
  resetViewPostBackup();
  if (shouldDisplaySummaryForOperationWithDetails(message))
    displaySummaryWithStatistics(member(member(message, "operationData"), "statsData"),
                                 member(member(message, "operationData"), "operationResult"));
}

void LocalBackupProgress::didReceiveCompleteOperationProgress(const nlohmann::json& message) {
  const std::string dumped = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  host_.trace(platform::format("received version local backup completion with data %@", dumped));
  const nlohmann::json& data = member(message, "operationData");
  // A missing completionStatus becomes -1 and goes to the default branch; countOf alone would give
  // 0, which is the success case.
  const long long status = has(data, "completionStatus") ? countOf(data, "completionStatus") : -1;
  switch (status) {
    case 0:
      finishAsSuccess(message);
      break;
    case 1: {
      resetViewPostBackup();
      const nlohmann::json& stats = member(data, "statsData");
      // This error gets its own alert in place of the summary, and without the profile check that
      // the summary needs.
      if (contains(textOf(stats, "errorString"), "encryption verification failed"))
        host_.showEncryptionAlert();
      else if (shouldDisplaySummaryForOperationWithDetails(message))
        displaySummaryWithStatistics(stats, member(data, "operationResult"));
      break;
    }
    case 2:
      // Must be set before finishAsSuccess, since displaySummaryWithStatistics reads the flag and,
      // if it is set, shows nothing.
      state_.isBackupSetChange = has(message, "IsBackupSetChange");
      finishAsSuccess(message);
      break;
    default:
      // The job is gone from the daemon whatever it reported, so the screen returns to rest too.
      host_.trace(platform::format("ProgressIssue Couldn't recognize completionCode %lld %@", status, dumped));
      resetViewPostBackup();
  }
  // Runs after the switch for every status, so the job also goes when the status was not
  // recognised. A detailed type without a name removes nothing.
  if (auto name = detailedTypeName(countOf(message, "operationDetailedType"))) host_.removeJob(*name);
}

bool LocalBackupProgress::shouldDisplaySummaryForOperationWithDetails(const nlohmann::json& message) const {
  return summaryForProfile(message, host_.loggedInProfileName());
}

void LocalBackupProgress::displaySummaryWithStatistics(const nlohmann::json& stats,
                                                       const nlohmann::json& operationResult) {
  // The flag is used up by the one summary it suppresses, so the next one appears again.
  if (state_.isBackupSetChange) {
    state_.isBackupSetChange = false;
    return;
  }
  // The presence of the field is enough, even with a count of 0. The older family instead asks for
  // a count other than 0.
  if (has(stats, "fileCountSyncForEngine")) {
    host_.setDisplayRefreshGuide(true);
    state_.isLocalBackupRunningChkForRefreshGuide = false;
  }
  std::string text = engineSummaryText(
      stats, platform::format("Files already present in your device: %lld \n", countOf(stats, "fileCountSyncForEngine")),
      operationResult);
  state_.summaryText = std::move(text);
  state_.summaryShown = true;
}

// --- the older family ---

void LocalBackupProgress::didreceiveProgressMessage(const nlohmann::json& pair) {
  // Checked before any indexing: a pair that is too short or has no text as its state is dropped
  // without touching the screen.
  if (!pair.is_array() || pair.size() < 2 || !pair[1].is_string()) return;
  const nlohmann::json& data = pair[0];
  const std::string& stateName = pair[1].get_ref<const std::string&>();
  const bool outcome =
      stateName == "Success" || stateName == "FailWithError" || stateName == "Cancel" || stateName == "FailWithOverQuota";
  // The four outcomes remove the job before their handler runs, so a handler's early return cannot
  // leave it behind. A state name not listed below changes nothing.
  if (outcome) host_.removeJob(state_.jobType);
  if (stateName == "Start") {
    resetViewPreBackup();
  } else if (stateName == "SizeCalculated") {
    backupsetSizeCalculationDidFinishSuccessfully();
  } else if (stateName == "InProgress") {
    operationDidReceiveData(data);
  } else if (stateName == "Success") {
    operationDidFinishSuccessfully(data);
  } else if (stateName == "FailWithError") {
    operationDidFailWithObject(data);
  } else if (stateName == "Cancel") {
    // Set before the handler, because displayLocalBackupSummary inside it reads and clears the
    // flag.
    state_.isBackupSetChange = has(data, "IsBackupSetChange");
    operationDidCancel(data);
  } else if (stateName == "FailWithOverQuota") {
    operationDidFailWithOverQuota();
  } else if (stateName == "Resume") {
    showPausedState(false);
  }
}

void LocalBackupProgress::backupsetSizeCalculationDidFinishSuccessfully() {
  // Close to initOperationStart but not the same: the status is emptied, and the elapsed and
  // estimated times keep their texts.
  if (state_.mOtherClient) {
    host_.setBackupLocationButtonEnabled(false);
    state_.backupNowEnabled = false;
    showPausedState(false);
    state_.levelValue = 0;
    state_.volumesEnabled = false;
    state_.fileText.clear();
    state_.speedText.clear();
    state_.statusText.clear();
    state_.percentageText.clear();
    host_.setOperationActive(true);
    host_.setMiniPercentage("0 %");
    host_.setMiniProgressHidden(false);
    state_.mOtherClient = false;
  }
  host_.setProgressPanelMessage("");
  showLevelInPlaceOfSpinner();
  state_.shouldDisplayBackupPercentage = true;
}

void LocalBackupProgress::operationDidReceiveData(const nlohmann::json& data) {
  state_.mBackupRunning = true;
  state_.isLocalBackupRunningChkForRefreshGuide = true;
  // The older counterpart of the block in operationReceivedProgressDataWithData, with
  // showPercentage as the sign that the files are listed. It has to precede the pause check, since
  // initOperationStart shows the operation as not paused.
  if (state_.mOtherClient) {
    host_.setComputerNameFieldEnabled(false);
    state_.locationButtonEnabled = false;
    state_.startImmediatelyEnabled = false;
    initOperationStart(kInProgressText);
    state_.mOtherClient = false;
    showPercentageOrSpinner(has(data, "showPercentage"));
  }
  if (has(data, "Pause")) showPausedState(true);
  // Written on every data message, while showFigures writes the elapsed time only when the field
  // is there.
  operationElapsedTimeString(textOf(data, "elapsedtime"));
  if (state_.isProgressAnimating) {
    state_.isProgressAnimating = false;
    showLevelInPlaceOfSpinner();
  }
  host_.setOperationActive(true);
  showFigures(data);
}

void LocalBackupProgress::operationDidFinishSuccessfully(const nlohmann::json& data) {
  host_.setComputerNameFieldEnabled(true);
  state_.locationButtonEnabled = true;
  if (state_.mOtherClient) {
    // Clears figures left from an earlier run. It also marks the operation active and shows the
    // mini progress, so restControls and the hiding below must follow.
    initOperationStart("");
    state_.mOtherClient = false;
  }
  restControls();
  host_.setMiniProgressHidden(true);
  state_.volumesEnabled = true;
  state_.circularShown = false;
  locationRule();
  state_.backupNowEnabled = true;
  laterRefresh(true);
  // A false mInteractiveOperation counts for one operation: it skips the summary and is set back
  // to true for the next. The controls and the delayed refresh are already done by now, so they
  // apply to both kinds.
  if (!state_.mInteractiveOperation) {
    state_.mInteractiveOperation = true;
    return;
  }
  if (data.is_object() && countOf(data, "succesFileCount") != 0) {
    host_.setDisplayRefreshGuide(true);
    state_.isLocalBackupRunningChkForRefreshGuide = false;
  }
  // The summary is for the profile that is logged in, and not for a backup marked as started
  // remotely.
  if (data.is_object() && textOf(data, "Profile") == host_.loggedInProfileName() &&
      !isTrue(member(data, "isRemoteStart")))
    displayLocalBackupSummary(data, "");
  state_.progressAreaShown = false;
}

void LocalBackupProgress::operationDidFailWithObject(const nlohmann::json& data) {
  state_.circularShown = false;
  restControls();
  state_.volumesEnabled = true;
  host_.setMiniProgressHidden(true);
  host_.setBackupOrDeleteInProgress(false);
  locationRule();
  state_.backupNowEnabled = true;
  // Unlike the success handler, this returns before laterRefresh, so a failure that was not
  // interactive schedules no refresh.
  if (!state_.mInteractiveOperation) {
    state_.mInteractiveOperation = true;
    return;
  }
  // Without an error text there is no reason to give, and no reason line.
  const std::string operationText =
      has(data, "ErrorString")
          ? platform::format("\nUnable to continue the operation. \nReason: %@.", textOf(data, "ErrorString"))
          : std::string("\nUnable to continue the operation. ");
  laterRefresh(false);
  state_.progressAreaShown = false;
  // The text searched includes the daemon's ErrorString, added just above. A match shows the alert
  // in place of the summary, whatever the profile.
  if (contains(operationText, "encryption verification failed")) {
    host_.showEncryptionAlert();
  } else if (textOf(data, "Profile") == host_.consoleUserName() && !isTrue(member(data, "isRemoteStart"))) {
    displayLocalBackupSummary(data, operationText);
  }
}

void LocalBackupProgress::operationDidCancel(const nlohmann::json& data) {
  host_.setComputerNameFieldEnabled(true);
  state_.locationButtonEnabled = true;
  if (state_.mOtherClient) {
    initOperationStart("");
    state_.mOtherClient = false;
  }
  state_.circularShown = false;
  restControls();
  host_.setMiniProgressHidden(true);
  state_.volumesEnabled = true;
  locationRule();
  state_.backupNowEnabled = true;
  if (!state_.mInteractiveOperation) {
    state_.mInteractiveOperation = true;
    return;
  }
  const std::string operationText =
      host_.diskEjectedWhileBackup()
          ? "\nBackup operation cancelled.\nReason: selected disk for local backup was ejected.\n"
          : "\nUnable to continue the operation. \nReason: Backup operation cancelled by the user.";
  if (textOf(data, "Profile") == host_.loggedInProfileName() && !isTrue(member(data, "isRemoteStart")))
    displayLocalBackupSummary(data, operationText);
  laterRefresh(false);
  state_.progressAreaShown = false;
}

// Ends without a summary or a delayed refresh. An operation that was not interactive only sets the
// flag back for the next one.
void LocalBackupProgress::operationDidFailWithOverQuota() {
  state_.circularShown = false;
  restControls();
  if (state_.mInteractiveOperation)
    state_.progressAreaShown = false;
  else
    state_.mInteractiveOperation = true;
}

void LocalBackupProgress::displayLocalBackupSummary(const nlohmann::json& data, const std::string& operationText) {
  if (state_.isBackupSetChange) {
    state_.isBackupSetChange = false;
    return;
  }
  std::string text = platform::format("Start Time: %@ \n", upper(textOf(data, "StartTime")));
  // The end time is the moment this summary is built, not a value from the message.
  text += platform::format("End  Time: %@ \n", upper(host_.sessionLogTime()));
  text += platform::format("Files considered for backup: %lld \n", static_cast<long long>(state_.mTotalFileCount));
  text += platform::format("Files already present in your device: %lld \n", countOf(data, "incSuccessFileCount"));
  // This line has no line break at its end, so what may follow brings its own: the failure count
  // and the operation texts start with one. With 3 failed files the next line is "Files failed to
  // backup: 3"; with 0 it is left out.
  text += platform::format("Files backed up now: %lld, Size: %@", countOf(data, "succesFileCount"),
                           DKUtility::formatedFileSizeAsString(bytesOf(data, "TotalBackedupSize")));
  if (const long long failed = countOf(data, "failureFileCount"); failed != 0)
    text += platform::format("\nFiles failed to backup: %lld", failed);
  text += operationText;
  state_.summaryText = std::move(text);
  state_.summaryShown = true;
}

void LocalBackupProgress::operationStartedRetrying() { state_.statusText = "Retrying..."; }

void LocalBackupProgress::operationElapsedTimeString(const std::string& text) {
  state_.elapsedTimeText = platform::format("Elapsed Time: %@", text);
}

}  // namespace velmor::app
