/*
 * Turns the daemon's [data, state] pairs into changes of the tab's shared state, of the shell
 * behind host_ and of the newer progress object. didreceiveProgressMessage picks a handler by the
 * state word; start, size and data messages bring the screen into its running form, and the four
 * outcomes take it back to rest through restButtons, hideBothCircles and the two button rules.
 * While mOtherClient is set, several handlers first prepare the screen, and doing so clears the
 * flag. Order matters in those handlers, because runningSetUp replaces the whole panel.
 */
#include "app/backup/LegacyBackupProgress.h"

#include <cstdlib>

#include "app/backup/BackupSummaryText.h"
#include "app/backup/BackupTabScreen.h"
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

// Begins with a line break, like the failure text, because displayBackupSummary appends it
// straight after the figures.
constexpr const char* kCancelledText = "\nUnable to continue the operation. \nReason: Backup operation cancelled by the user.";

bool isOwnProfile(const nlohmann::json& data, const std::string& profile) {
  return data.is_object() && textOf(data, "Profile") == profile;
}

}  // namespace

void LegacyBackupProgress::didreceiveProgressMessage(const nlohmann::json& pair, const std::string& jobType) {
  // The first element is not checked here, so the handlers have to cope with data that is no
  // object.
  if (!pair.is_array() || pair.size() < 2 || !pair[1].is_string()) return;
  const nlohmann::json& data = pair[0];
  const std::string state = pair[1].get<std::string>();
  if (state == "Start") {
    operationDidStart();
  } else if (state == "SizeCalculated") {
    backupsetSizeCalculationDidFinishSuccessfully();
  } else if (state == "InProgress") {
    operationDidReceiveData(data);
  } else if (state == "Success") {
    // Each outcome forgets its job before its handler runs, so an early return in the handler
    // cannot skip this.
    host_.removeJob(jobType);
    // Set before the handler runs, since displayBackupSummary reads this flag and clears it. Any
    // value other than null sets it.
    state_.isBackupSetChange = has(data, "IsBackupSetChange") && !member(data, "IsBackupSetChange").is_null();
    operationDidFinishSuccessfully(data);
  } else if (state == "FailWithError") {
    host_.removeJob(jobType);
    operationDidFailwithObject(data);
  } else if (state == "Cancel") {
    host_.removeJob(jobType);
    state_.isBackupSetChange = has(data, "IsBackupSetChange") && !member(data, "IsBackupSetChange").is_null();
    operationDidCancel(data);
  } else if (state == "FailWithOverQuota") {
    host_.removeJob(jobType);
    operationDidFailWithOverQuota(data);
  } else if (state == "Retry") {
    operationStartedRetrying();
  } else if (state == "Resume") {
    if (state_.isPaused) state_.panel.paused = false;
  } else if (state == "BandwidthChanged") {
    bandwidthChanged(data);
  }
  // Other states are ignored.
}

// The daemon's throttle changed under the running backup: [key, value], the value a number or its text.
void LegacyBackupProgress::bandwidthChanged(const nlohmann::json& data) {
  if (!data.is_array() || data.size() != 2 || !data[0].is_string()) return;
  const nlohmann::json& value = data[1];
  long percent = 0;
  // A fractional number such as 40.0 is neither an integer nor text and is dropped below.
  if (value.is_number_integer()) {
    percent = value.get<long>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    char* end = nullptr;
    // Leading digits are enough: "40" and "40 %" both give 40, while "fast" leaves end at the
    // start and is ignored.
    percent = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return;
  } else {
    return;
  }
  // Also catches text too large for a long, which strtol turns into the largest long, so the cast
  // to int below cannot overflow.
  if (percent < 0 || percent > 100) return;
  BackupTabScreen::bandwidthThrottleValueDidChanged(state_, static_cast<int>(percent), data[0].get<std::string>());
}

void LegacyBackupProgress::disableTheShownBackupNow() {
  if (state_.isNetworkDriveBackup) state_.mappedDriveBackupNowEnabled = false;
  else state_.backupNowEnabled = false;
}

void LegacyBackupProgress::runningSetUp(bool showPercentage) {
  state_.panel.pauseHidden = false;
  host_.setMiniProgressHidden(false);
  host_.setMiniPercentage("0 %");
  // Only the indeterminate flag survives the fresh panel. Callers write their status, file path or
  // collapsed flag after this call, or it would be lost.
  const bool indeterminate = state_.panel.indeterminate;
  state_.panel = BackupProgressPanel{};
  state_.panel.indeterminate = indeterminate;
  state_.panel.message = "Preparing file list...";
  state_.backupButtonEnabled = false;
  state_.locationButtonEnabled = false;
  state_.panel.message.clear();
  // Cleared so that the set-up runs for one message and not for those that follow.
  state_.mOtherClient = false;
  state_.shouldDisplayBackupPercentage = showPercentage;
}

void LegacyBackupProgress::restButtons() {
  state_.bandwidthButtonEnabled = true;
  state_.excludeButtonEnabled = true;
  state_.settingsButtonEnabled = true;
  state_.reportButtonEnabled = true;
  // Lets the next Start through, which operationDidStart drops while this is set.
  state_.mBackupRunning = false;
  // After this block the state no longer tells which kind of backup ran, so anything that depends
  // on it has to come earlier.
  if (state_.isNetworkDriveBackup) {
    host_.resetDedupMainView();
    state_.isNetworkDriveBackup = false;
  }
  host_.reloadExclusionTables();
}

// The outcome handlers call this after their lines that enable Backup Now, since it overwrites the
// flag: a disconnected account keeps the button disabled after a backup.
void LegacyBackupProgress::backupNowPerDisconnectFile() { state_.backupNowEnabled = !progress_.accountDisconnected(); }

void LegacyBackupProgress::locationRule() { state_.locationButtonEnabled = host_.accountPlanType() != "Unlimited"; }

void LegacyBackupProgress::hideBothCircles() {
  state_.onlineCircularShown = false;
  state_.mappedDriveCircularShown = false;
  state_.mappedDriveCircularValue = 0;
  state_.mappedDriveTimerInfoShown = false;
}

void LegacyBackupProgress::operationDidStart() {
  // operationDidReceiveData sets the flag too, so a Start that arrives after figures changes
  // nothing.
  if (state_.mBackupRunning) return;
  const bool rows = state_.panel.networkDriveRows;
  progress_.resetViewPreBackup();
  // The older route disables the network drive's Backup Now whenever that set is the tab's, and keeps the
  // panel's rows as they were.
  if (state_.isNetworkDriveBackup) {
    state_.backupNowEnabled = true;
    state_.mappedDriveBackupNowEnabled = false;
  }
  state_.panel.networkDriveRows = rows;
}

void LegacyBackupProgress::backupsetSizeCalculationDidFinishSuccessfully() {
  if (state_.mOtherClient) {
    host_.setComputerNameFieldEnabled(false);
    runningSetUp(false);
    progress_.startIndeterminate();
  }
  state_.panel.message.clear();
  // Overwrites the false that runningSetUp(false) may just have stored, so it has to stay below
  // that call.
  state_.shouldDisplayBackupPercentage = true;
  state_.panel.status = "Backup progress";
}

void LegacyBackupProgress::operationDidReceiveData(nlohmann::json data) {
  if (state_.mOtherClient) {
    host_.setComputerNameFieldEnabled(false);
    disableTheShownBackupNow();
    state_.mBackupRunning = true;
    state_.isBackupRunningChkForRefreshGuide = true;
    host_.setMiniProgressHidden(false);
    host_.setMiniPercentage("0 %");
    state_.backupButtonEnabled = false;
    state_.locationButtonEnabled = false;
    state_.panel.message.clear();
    if (has(data, "showPercentage")) {
      state_.shouldDisplayBackupPercentage = true;
      progress_.stopIndeterminate();
    } else {
      state_.shouldDisplayBackupPercentage = false;
      progress_.startIndeterminate();
    }
    state_.mOtherClient = false;
  }
  state_.panel.stopHidden = false;
  state_.panel.pauseHidden = false;
  if (has(data, "Pause")) {
    state_.isPaused = true;
    state_.panel.paused = true;
    // Taken out of the handler's own copy, so a message that held nothing but Pause is empty at
    // the end and showFigures is not called.
    data.erase("Pause");
  }
  // Tested before the flag is set below. If it was off, the status waits for the next message; the
  // mOtherClient block sets it early, so there the first message already writes the status.
  if (state_.mBackupRunning) state_.panel.status = "Backup progress";
  if (state_.isProgressAnimating) {
    state_.isProgressAnimating = false;
    progress_.stopIndeterminate();
  }
  disableTheShownBackupNow();
  state_.mBackupRunning = true;
  state_.isBackupRunningChkForRefreshGuide = true;
  if (data.is_object() && !data.empty()) progress_.showFigures(data, true);
}

void LegacyBackupProgress::operationDidFinishSuccessfully(const nlohmann::json& data) {
  host_.setComputerNameFieldEnabled(true);
  // Has to run first: later it would wipe the completed status, open the collapsed panel and bring
  // the mini progress back.
  if (state_.mOtherClient) runningSetUp(true);
  state_.backupNowEnabled = true;
  state_.mappedDriveBackupNowEnabled = true;
  restButtons();
  hideBothCircles();
  state_.panel.status = "Backup completed successfully";
  state_.panel.collapsed = true;
  host_.setMiniProgressHidden(true);
  host_.setBackupOrDeleteInProgress(false);
  host_.logSyncInteractiveSession("Backed up successfully");
  backupNowPerDisconnectFile();
  // A false flag silences one outcome: the screen is already at rest, but the refresh guide and
  // the summary are skipped, and the flag returns to true for the next one. Failure and cancel
  // return early by the same rule.
  if (!state_.mInteractiveOperation) {
    state_.mInteractiveOperation = true;
    return;
  }
  if (data.is_object() && countOf(data, "succesFileCount") != 0) {
    host_.setDisplayRefreshGuide(true);
    state_.isBackupRunningChkForRefreshGuide = false;
  }
  locationRule();
  if (isOwnProfile(data, host_.loggedInProfileName())) {
    if (!isTrue(member(data, "isRemoteStart"))) displayBackupSummary(data, "");
  } else {
    state_.locationButtonEnabled = true;
  }
  state_.progressBoxShown = false;
  host_.applySummaryViewSettings();
}

void LegacyBackupProgress::operationDidFailwithObject(const nlohmann::json& data) {
  hideBothCircles();
  progress_.enableControls();
  restButtons();
  state_.panel.collapsed = true;
  host_.setMiniProgressHidden(true);
  backupNowPerDisconnectFile();
  locationRule();
  host_.setBackupOrDeleteInProgress(false);
  if (!state_.mInteractiveOperation) {
    state_.mInteractiveOperation = true;
    return;
  }
  if (state_.mTotalFileCount == 0) state_.mTotalFileCount = countOf(data, "filesConsideredForBackup");
  const std::string error = textOf(data, "ErrorString");
  // An error of fewer than six characters gives no text: "Error" has five and is left out,
  // "Failed" has six and is shown. An empty text matches none of the phrases below, so the plain
  // summary follows.
  const std::string operation =
      error.size() < 6 ? std::string() : platform::format("\nUnable to continue the operation. \nReason: %@.", error);
  enum class Then { summary, deviceCheck, encryption } then = Then::summary;
  if (operation.find("Account has been cancelled") != std::string::npos) host_.updateUserInfoWithAccountStatus("C");
  // The two device phrases match in any letter case, the cancelled-account and encryption phrases
  // only as written.
  if (lower(operation).find("failed to get the device information") != std::string::npos ||
      lower(operation).find("invalid device id") != std::string::npos)
    then = Then::deviceCheck;
  else if (operation.find("encryption verification failed") != std::string::npos)
    then = Then::encryption;
  state_.progressBoxShown = false;
  // Stops only the windows and the summary. The buttons and the account status above were already
  // updated, whoever's backup it was.
  if (!isOwnProfile(data, host_.consoleUserName()) || isTrue(member(data, "isRemoteStart"))) return;
  switch (then) {
    case Then::summary:
      displayBackupSummary(data, operation);
      host_.applySummaryViewSettings();
      break;
    case Then::encryption: host_.showEncryptionAlert(); break;
    case Then::deviceCheck: host_.checkForDevicesAndShowAdoptWindow(false); break;
  }
}

void LegacyBackupProgress::operationDidCancel(const nlohmann::json& data) {
  host_.setComputerNameFieldEnabled(true);
  if (state_.mOtherClient) runningSetUp(true);
  restButtons();
  state_.panel.collapsed = true;
  host_.setMiniProgressHidden(true);
  hideBothCircles();
  state_.mappedDriveBackupNowEnabled = true;
  backupNowPerDisconnectFile();
  locationRule();
  if (!state_.mInteractiveOperation) {
    state_.mInteractiveOperation = true;
    return;
  }
  state_.progressBoxShown = false;
  if (isOwnProfile(data, host_.loggedInProfileName()) && !isTrue(member(data, "isRemoteStart")))
    displayBackupSummary(data, kCancelledText);
  // Runs even when no summary was built, unlike after a failure.
  host_.applySummaryViewSettings();
}

void LegacyBackupProgress::operationDidFailWithOverQuota(const nlohmann::json& data) {
  hideBothCircles();
  progress_.enableControls();
  restButtons();
  // The notice is left out when the message carries isTimerBackup, whatever its value; no summary
  // is built on this route.
  if (!has(data, "isTimerBackup")) progress_.showQuotaExceedFailureForBackup();
  state_.panel.collapsed = true;
  host_.setMiniProgressHidden(true);
  backupNowPerDisconnectFile();
  locationRule();
  state_.progressBoxShown = false;
  state_.mInteractiveOperation = true;
  // The backup has ended like every other outcome: the shell must not go on thinking one runs.
  host_.setBackupOrDeleteInProgress(false);
}

void LegacyBackupProgress::operationStartedRetrying() {
  if (state_.mOtherClient) {
    runningSetUp(false);
    progress_.startIndeterminate();
  }
  state_.panel.filePath = "Retrying...";
}

void LegacyBackupProgress::displayBackupSummary(const nlohmann::json& data, const std::string& operation) {
  // The flag is spent by the summary it suppresses; the previous summary text and its shown flag
  // are left as they were.
  if (state_.isBackupSetChange) {
    state_.isBackupSetChange = false;
    return;
  }
  const bool dedupOn = host_.isDedupServer() && host_.dedupStatusOn();
  const long long present = countOf(data, "incSuccessFileCount");
  std::string text = platform::format("Start Time: %@ \n", upper(textOf(data, "StartTime")));
  text += platform::format("End  Time: %@ \n", upper(host_.sessionLogTime()));
  text += platform::format("Files considered for backup: %lld \n", countOf(data, "filesConsideredForBackup"));
  text += platform::format(present != 0 && !dedupOn ? "Files already present* in your account: %lld \n"
                                                    : "Files already present in your account: %lld \n",
                           present);
  text += platform::format("Files backed up now: %lld, Size: %@ ", countOf(data, "succesFileCount"),
                           DKUtility::formatedFileSizeAsString(bytesOf(data, "TotalBackedupSize")));
  text += "\n";
  if (const long long failed = countOf(data, "failureFileCount"); failed != 0)
    text += platform::format("Files failed to backup: %lld", failed);
  if (!host_.isDedupServer() && present > 0)
    text += kTrashFootnote;
  text += operation;
  state_.summaryText = text;
  state_.summaryShown = true;
}

}  // namespace velmor::app
