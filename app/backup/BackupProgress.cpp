/*
 * Turns the daemon's messages into changes of the tab's shared state and calls on its host. A
 * message is sorted by its progressType. A start message, and a data message while mOtherClient is
 * set, goes through resetViewPreBackup, which acts only while mBackupRunning is false; a
 * completion goes through resetViewPostBackup, which clears that flag for the next run. In
 * between, showFigures fills the panel and holds the percentage back until
 * shouldDisplayBackupPercentage is set.
 */
#include "app/backup/BackupProgress.h"

#include "app/backup/BackupSummaryText.h"
#include "app/backup/BackupTabScreen.h"
#include "app/backup/DisconnectMarker.h"

#include "app/backup/CoreOperationTypes.h"
#include "app/backup/OperationProgressSteps.h"
#include "app/backup/ProgressMessageFields.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "platform/Format.h"

namespace velmor::app {

namespace {

using progress_detail::textOf;
using progress_fields::bytesOf;
using progress_fields::countOf;
using progress_fields::has;
using progress_fields::isTrue;
using progress_fields::lower;
using progress_fields::member;
using progress_fields::upper;

std::string dumped(const nlohmann::json& message) {
  // The replace handler puts a replacement character where bytes are not valid UTF-8; the default
  // handler would throw, and a mere trace would then break off the handling of the message.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only the text is lowered, so part has to be given in lower case; "Sync" as part would never
// match.
bool lowerContains(const std::string& text, const char* part) { return lower(text).find(part) != std::string::npos; }

}  // namespace

void BackupProgress::startIndeterminate() {
  state_.panel.indeterminate = true;
  state_.isProgressAnimating = true;
}

// isProgressAnimating is left alone here, so the next data message still finds it set and clears
// it.
void BackupProgress::stopIndeterminate() { state_.panel.indeterminate = false; }

void BackupProgress::didReceiveOperationProgress(const nlohmann::json& message) {
  // A message without progressType counts as -1, which no case takes, so it is traced and changes
  // nothing on the screen.
  const long long type = has(message, "progressType") ? countOf(message, "progressType") : -1;
  switch (type) {
    case 0: operationStartedWithData(message); break;
    case 1: operationReceivedProgressDataWithData(member(message, "operationData")); break;
    case 2: operationEnumCompletedWithData(); break;
    case 3: state_.panel.filePath = "Retrying..."; break;
    case 4:
      host_.trace("The online backup is paused");
      state_.isPaused = true;
      state_.panel.paused = true;
      break;
    case 5:
      host_.trace("The online backup is resumed");
      state_.isPaused = false;
      state_.panel.paused = false;
      break;
    case 6: didReceiveCompleteOperationProgress(message); break;
    default:
      host_.trace(platform::format("ProgressIssue Couldn't recognize progressType %lld %@", type, dumped(message)));
  }
}

void BackupProgress::operationStartedWithData(const nlohmann::json& message) {
  if (state_.isNetworkDriveBackup) state_.isNetworkDriveBackupRunning = true;
  // Read before the reset, because resetViewPreBackup clears mOtherClient when it prepares the
  // screen. A run already past its enumeration may then show percentages at once, without waiting
  // for progressType 2.
  const bool otherClient = state_.mOtherClient;
  resetViewPreBackup();
  if (otherClient && has(member(message, "operationData"), "enumCompleted")) {
    state_.shouldDisplayBackupPercentage = true;
    state_.panel.message.clear();
    stopIndeterminate();
  }
  // The reset returns early while a backup is marked as running and then leaves this flag set, so
  // it is cleared here for both cases.
  state_.mOtherClient = false;
}

void BackupProgress::operationEnumCompletedWithData() {
  if (state_.mOtherClient) resetViewPreBackup();
  // The reset at the start turned this off, and showFigures skips the percentage for as long as it
  // is off.
  state_.shouldDisplayBackupPercentage = true;
  state_.panel.message.clear();
  state_.panel.status = "Backup progress";
}

void BackupProgress::operationReceivedProgressDataWithData(const nlohmann::json& data) {
  // The screen is prepared once for a run it joins midway: the flag is cleared at the end of this
  // block, so later messages only update the figures. The enumCompleted key tells whether
  // percentages may be shown already.
  if (state_.mOtherClient) {
    resetViewPreBackup();
    if (has(data, "enumCompleted")) {
      state_.shouldDisplayBackupPercentage = true;
      state_.panel.message.clear();
      stopIndeterminate();
    } else {
      state_.shouldDisplayBackupPercentage = false;
      startIndeterminate();
    }
    state_.mOtherClient = false;
  }
  state_.panel.stopHidden = false;
  state_.panel.pauseHidden = false;
  // The value of pauseState is not read, and a message without it does not end the pause; that is
  // left to progressType 5.
  if (has(data, "pauseState")) {
    state_.isPaused = true;
    state_.panel.paused = true;
  }
  if (state_.mBackupRunning) state_.panel.status = "Backup progress";
  if (state_.isProgressAnimating) {
    state_.isProgressAnimating = false;
    stopIndeterminate();
  }
  // Either network-drive flag is enough to leave the online button as it is; only a run with
  // neither flag locks it.
  if (!state_.isNetworkDriveBackup && !state_.isNetworkDriveBackupRunning) state_.backupNowEnabled = false;
  state_.mBackupRunning = true;
  state_.isBackupRunningChkForRefreshGuide = true;
  showFigures(member(data, "progressData"));
}

void BackupProgress::showFigures(const nlohmann::json& figures, bool olderRoute) {
  state_.panel.elapsedTime = textOf(figures, "elapsedtime");
  const bool networkDriveCircle =
      olderRoute ? state_.isNetworkDriveBackup && state_.isNetworkDriveBackupRunning : state_.isNetworkDriveBackupRunning;
  if (olderRoute) state_.panel.networkDriveRows = state_.isNetworkDriveBackup;
  if (has(figures, "percentage") && state_.shouldDisplayBackupPercentage) {
    const std::string percentage = textOf(figures, "percentage");
    const long long value = countOf(figures, "percentage");
    // A value of 0 leaves the circle and the panel's percentage as they are, while the mini
    // display still gets its text. With 42 in an online run, the online circle shows 42 and the
    // mini display "42 %".
    if (value > 0) {
      if (networkDriveCircle) {
        state_.mappedDriveCircularShown = true;
        state_.mappedDriveCircularValue = static_cast<int>(value);
      } else {
        state_.onlineCircularShown = true;
        state_.onlineCircularValue = static_cast<int>(value);
      }
      state_.panel.percentage = percentage;
    }
    host_.setMiniPercentage(platform::format("%@ %%", percentage));
    state_.panel.message.clear();
  }
  state_.panel.completedFiles = textOf(figures, "dedupCompletedFiles");
  state_.panel.remainingFiles = textOf(figures, "dedupRemainingFiles");
  state_.panel.estimatedTime = textOf(figures, "estimatedTime");
  // The path line and the total change only when a file is named, so a message without one keeps
  // the last file on the screen. Mode "Full", name "a.txt" and size "2 KB" give "Full a.txt  (2
  // KB)"; a mode containing "sync", in upper or lower case, is left out of the line.
  if (has(figures, "filename")) {
    const std::string mode = textOf(figures, "tansferMode");
    state_.panel.filePath = platform::format("%@ %@  (%@)", lowerContains(mode, "sync") ? std::string() : mode,
                                             textOf(figures, "filename"), textOf(figures, "filesize"));
    state_.mTotalFileCount = countOf(figures, "totalFileCount");
  }
  state_.panel.speed = textOf(figures, "transferSpeed");
}

void BackupProgress::resetViewPreBackup() {
  // A second start message of a running backup ends here; without this check it would empty the
  // panel and put the mini percentage back to 0.
  if (state_.mBackupRunning) return;
  // A network-drive run locks its own start button and leaves the online one alone. Both flags
  // count, so isNetworkDriveBackupRunning has to be set before this call, as
  // operationStartedWithData does.
  if (state_.isNetworkDriveBackup && state_.isNetworkDriveBackupRunning) state_.mappedDriveBackupNowEnabled = false;
  else state_.backupNowEnabled = false;
  state_.mBackupRunning = true;
  state_.isBackupRunningChkForRefreshGuide = true;
  state_.mOtherClient = false;
  state_.shouldDisplayBackupPercentage = false;
  host_.setMiniPercentage("0 %");
  host_.setMiniProgressHidden(false);
  startIndeterminate();
  // The panel starts over: its texts emptied, "Preparing file list...", no stop or pause yet.
  state_.panel = BackupProgressPanel{};
  // startIndeterminate set this on the panel that has just been replaced, so it is set again;
  // isProgressAnimating lies outside the panel and kept its value.
  state_.panel.indeterminate = true;
  state_.panel.message = "Preparing file list...";
  state_.backupButtonEnabled = false;
  state_.locationButtonEnabled = false;
  state_.panel.stopHidden = false;
  if (!state_.mInteractiveOperation) host_.displayNextSchedule();
  host_.setComputerNameFieldEnabled(false);
  host_.reloadExclusionTables();
  state_.panel.collapsed = true;
  BackupTabScreen::showCircularProgress(state_);
  state_.panel.networkDriveRows = state_.isNetworkDriveBackup;
}

// Switches the controls on without looking at the account, so a caller that must respect a
// disconnect has to turn backupNowEnabled off afterwards, as both resets do.
void BackupProgress::enableControls() {
  host_.setComputerNameFieldEnabled(true);
  // The set may be changed again once the run is over (its start disabled it).
  state_.backupButtonEnabled = true;
  state_.backupNowEnabled = true;
  state_.mappedDriveBackupNowEnabled = true;
  state_.bandwidthButtonEnabled = true;
  state_.excludeButtonEnabled = true;
  state_.settingsButtonEnabled = true;
  state_.reportButtonEnabled = true;
}

bool BackupProgress::accountDisconnected() const { return DisconnectMarker::holdsOne(host_.disconnectFilePath()); }

// The order matters twice: enableControls comes first, because the disconnect check must have the
// last word on backupNowEnabled, and isNetworkDriveBackup is cleared last, because the reset of
// the dedup view depends on it.
void BackupProgress::resetViewPostBackup() {
  enableControls();
  state_.mOtherClient = false;
  state_.mBackupRunning = false;
  host_.reloadExclusionTables();
  state_.onlineCircularShown = false;
  state_.mappedDriveCircularShown = false;
  state_.panel.collapsed = true;
  host_.setMiniProgressHidden(true);
  host_.setBackupOrDeleteInProgress(false);
  state_.backupNowEnabled = !accountDisconnected();
  state_.mInteractiveOperation = true;
  state_.locationButtonEnabled = host_.accountPlanType() != "Unlimited";
  state_.progressBoxShown = false;
  if (state_.isNetworkDriveBackup) host_.resetDedupMainView();
  state_.isNetworkDriveBackup = false;
}

// Unlike resetViewPostBackup, this leaves mOtherClient, isNetworkDriveBackup and the location
// button untouched, and it also puts the network-drive circle back to 0.
void BackupProgress::resetView() {
  state_.isBackupsetEnumerationInProgress = false;
  enableControls();
  state_.mInteractiveOperation = true;
  state_.mBackupRunning = false;
  state_.panel.collapsed = true;
  host_.setMiniProgressHidden(true);
  host_.setBackupOrDeleteInProgress(false);
  state_.progressBoxShown = false;
  state_.onlineCircularShown = false;
  state_.mappedDriveCircularShown = false;
  state_.mappedDriveCircularValue = 0;
  if (accountDisconnected()) state_.backupNowEnabled = false;
  host_.reloadExclusionTables();
}

void BackupProgress::didReceiveCompleteOperationProgress(const nlohmann::json& message) {
  host_.trace(platform::format("received online backup completion with data %@", dumped(message)));
  // Cleared before the status is looked at, so even an unrecognised completion does not leave the
  // network-drive run marked as running.
  state_.isNetworkDriveBackupRunning = false;
  const nlohmann::json& data = member(message, "operationData");
  const long long status = has(data, "completionStatus") ? countOf(data, "completionStatus") : -1;
  switch (status) {
    case 0:
      resetViewPostBackup();
      summaryOrLocation(message);
      break;
    case 1: operationCompletedWithFailure(message); break;
    case 2:
      // displaySummaryWithStatistics uses this mark up: it clears it and shows no summary for that
      // call.
      if (has(message, "IsBackupSetChange")) state_.isBackupSetChange = true;
      resetViewPostBackup();
      summaryOrLocation(message);
      break;
    default:
      // The daemon's job has ended whatever it reported: the screen returns to rest as well.
      host_.trace(platform::format("ProgressIssue Couldn't recognize completionCode %lld %@", status, dumped(message)));
      resetViewPostBackup();
  }
  host_.refreshRestoreOnlineView();
  host_.refreshFiguresAfterBackup();
  // A detailed type without a known name removes no job.
  if (auto name = detailedTypeName(countOf(message, "operationDetailedType"))) host_.removeJob(*name);
}

// Has to run after resetViewPostBackup, which sets the location button by the plan. With the plan
// "Unlimited" and no summary to show, the button is off after the reset and on again after this
// call.
void BackupProgress::summaryOrLocation(const nlohmann::json& message) {
  if (shouldDisplaySummaryForOperationWithDetails(message)) {
    const nlohmann::json& data = member(message, "operationData");
    displaySummaryWithStatistics(member(data, "statsData"), member(data, "operationResult"));
  }
  else
    state_.locationButtonEnabled = true;
  host_.applySummaryViewSettings();
}

void BackupProgress::operationCompletedWithFailure(const nlohmann::json& message) {
  // The tab is put to rest before the error text is examined, so each of the alerts below comes up
  // over controls that are already reset.
  resetViewPostBackup();
  const nlohmann::json& stats = member(member(message, "operationData"), "statsData");
  if (has(stats, "errorString")) {
    const std::string error = textOf(stats, "errorString");
    // There is no return here: after the status update the tests below still run, and the summary
    // follows if none of them matches. This text is matched with its case, the others without.
    if (error.find("Account has been cancelled") != std::string::npos) host_.updateUserInfoWithAccountStatus("C");
    if (lowerContains(error, "failed to get the device information") || lowerContains(error, "invalid device id")) {
      host_.checkForDevicesAndShowAdoptWindow(false);
      host_.applySummaryViewSettings();
      return;
    }
    if (lowerContains(error, "encryption verification failed")) {
      host_.showEncryptionAlert();
      host_.applySummaryViewSettings();
      return;
    }
    // With operationStartType 3 the quota question is left out and the failure goes to the summary
    // step instead.
    if (lowerContains(error, "quota exceeded") && countOf(message, "operationStartType") != 3) {
      showQuotaExceedFailureForBackup();
      host_.applySummaryViewSettings();
      return;
    }
  }
  summaryOrLocation(message);
}

void BackupProgress::showQuotaExceedFailureForBackup() {
  BackupTabHost::Panel panel;
  panel.title = "Quota Exceeded";
  panel.message = "You have utilized the allocated storage space. For further backups, upgrade your account.";
  panel.defaultTitle = "Upgrade";
  panel.alternateTitle = "Continue";
  // 1 is the answer of the default button, here Upgrade; Continue just closes the question.
  if (host_.showPanel(panel) == 1) host_.upgrade();
}

bool BackupProgress::shouldDisplaySummaryForOperationWithDetails(const nlohmann::json& message) const {
  return summaryForProfile(message, host_.loggedInProfileName());
}

void BackupProgress::displaySummaryWithStatistics(const nlohmann::json& stats,
                                                  const nlohmann::json& operationResult) {
  // One mark suppresses one summary; clearing it lets the next completion show its own.
  if (state_.isBackupSetChange) {
    state_.isBackupSetChange = false;
    return;
  }
  if (has(stats, "fileCountSyncForEngine")) {
    host_.setDisplayRefreshGuide(true);
    state_.isBackupRunningChkForRefreshGuide = false;
  }
  const bool dedupOn = host_.isDedupServer() && host_.dedupStatusOn();
  // On a server without dedup, 5 synced files give "Files already present* in your account: 5" and
  // the footnote is appended; with 0 both the star and the footnote are absent.
  const long long synced = countOf(stats, "fileCountSyncForEngine");
  std::string text = engineSummaryText(
      stats, platform::format(synced != 0 && !dedupOn ? "Files already present* in your account: %lld \n"
                                                      : "Files already present in your account: %lld \n",
                              synced),
      operationResult);
  if (!host_.isDedupServer() && synced > 0)
    text += kTrashFootnote;
  host_.trace("Showing the backup summary: " + text);
  state_.summaryText = text;
  state_.summaryShown = true;
}

}  // namespace velmor::app
