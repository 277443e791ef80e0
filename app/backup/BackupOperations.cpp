/*
 * Starts, pauses, resumes and stops the online and the network drive backup by sending requests to
 * the daemon through the host. Both start paths check the plan, ask about a backup that is in the
 * way, and then meet in startBackupProcess(). The answers travel between these steps in shared
 * state: isStopLocalBackup goes into the next request, stopBeforeStart_ causes a separate stop
 * request, and trackNetworkDriveBackup allows an abandoned start to be undone.
 */
#include "app/backup/BackupOperations.h"

#include <sys/stat.h>

#include <set>

#include "app/backup/CoreOperationTypes.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace {

constexpr const char* kMobileOnly =
    "Your current plan allows data backup only from mobiles. Upgrade your account to backup unlimited computers "
    "and devices.";
constexpr const char* kNoUnlimitedAccess =
    "Your current plan does not allow data backup for this computer. Contact Dunmeer support for details.";

// "Yes" is the default button, which showPanel() reports as 1; callers treat any other result as a
// no.
BackupTabHost::Panel question(std::string text) {
  BackupTabHost::Panel panel;
  panel.message = std::move(text);
  panel.defaultTitle = "Yes";
  panel.alternateTitle = "No";
  return panel;
}

}  // namespace

// Consumes isStopLocalBackup: the first request built after the person agreed carries
// extraOperationSetting, and later ones do not. Build a request only when it will be sent, or the
// agreement is lost.
nlohmann::json BackupOperations::requestWithAction(int action) {
  nlohmann::json data = nlohmann::json::object();
  if (state_.isStopLocalBackup) data["extraOperationSetting"] = nlohmann::json::array({0});
  state_.isStopLocalBackup = false;
  return {{"operationType", static_cast<int>(CoreOperationType::OnlineBackup)},
          {"operationDetailedType", detailedType()},
          {"actionType", action},
          {"operationData", std::move(data)}};
}

// True means the start may go on, either because nothing is in the way or because the person
// agreed to stop it. Nothing is stopped here; the answer is only recorded. A local backup is
// tested first, so at most one question is asked.
bool BackupOperations::askToStopRunningBackup() {
  if (host_.localBackupRunning()) {
    const bool yes = host_.showPanel(question("Local Backup is in progress. Would you like to stop it and start Backup?")) == 1;
    state_.isStopLocalBackup = yes;
    return yes;
  }
  const bool networkDrive = state_.mBackupRunning && state_.isNetworkDriveBackup;
  if (!networkDrive && !host_.scheduleBackupInProgressForUser(host_.accountUserName())) return true;
  const char* text = state_.isNetworkDriveBackup
                         ? "Network and External drive backup is in progress. Would you like to stop it and start Backup?"
                         : "Online Scheduled Backup is in progress. Would you like to stop it and start Backup?";
  if (host_.showPanel(question(text)) != 1) {
    state_.isStopLocalBackup = false;
    state_.trackNetworkDriveBackup = false;
    return false;
  }
  state_.isStopLocalBackup = true;
  // The question promised to stop the running backup: it is stopped just before the new start.
  stopBeforeStart_ = detailedType();
  // Remembers the network drive backup so that abandonStart() can bring its flag back. This and
  // the stop type above are taken before the flag is cleared, while the state still describes the
  // running backup.
  state_.trackNetworkDriveBackup = state_.isNetworkDriveBackup;
  state_.isNetworkDriveBackup = false;
  return true;
}

// Choosing "Upgrade" still returns false: the person has to start the backup again afterwards.
bool BackupOperations::planAllowsBackup() {
  if (host_.accountPlanType() == "MobileOnly") {
    BackupTabHost::Panel panel;
    panel.message = kMobileOnly;
    panel.defaultTitle = "Upgrade";
    panel.alternateTitle = "Close";
    if (host_.showPanel(panel) == 1) host_.upgrade();
    return false;
  }
  if (!host_.unlimitedAccess()) {
    BackupTabHost::Panel panel;
    panel.message = kNoUnlimitedAccess;
    host_.showPanel(panel);
    return false;
  }
  return true;
}

// The plan is checked before any question, so a plan that refuses the backup leaves a running one
// untouched. An online backup that is already running makes this a silent no-op.
void BackupOperations::backupNow() {
  if (!planAllowsBackup()) return;
  if (state_.mBackupRunning && !state_.isNetworkDriveBackup) return;
  if (!askToStopRunningBackup()) return;
  state_.panel.pauseHidden = false;
  host_.setMiniPercentage("0 %");
  startBackupProcess();
}

void BackupOperations::backupMappedDriveNow() {
  if (!planAllowsBackup()) return;
  // Any backup shown as running, the network drive's included, leads to the offer of a schedule
  // instead of a start.
  if (state_.mBackupRunning) {
    if (host_.showPanel(question("Backup is in progress. Would you like to schedule Network and External drive backup?")) == 1)
      host_.showScheduleEditorForNetworkDrive();
    return;
  }
  // Agreement to stop a local backup travels only inside the start request. A scheduled online
  // backup additionally gets its own stop request, through stopBeforeStart_.
  if (host_.localBackupRunning()) {
    state_.isStopLocalBackup =
        host_.showPanel(question("Local Backup is in progress. Would you like to stop it and start Backup?")) == 1;
    if (!state_.isStopLocalBackup) return;
  } else if (host_.scheduleBackupInProgressForUser(host_.accountUserName())) {
    state_.isStopLocalBackup =
        host_.showPanel(question("Online Scheduled Backup is in progress. Would you like to stop it and start Backup?")) == 1;
    if (!state_.isStopLocalBackup) return;
    stopBeforeStart_ = 0;  // the scheduled online backup
  }
  state_.panel.pauseHidden = false;
  host_.setMiniPercentage("0 %");
  // Set only after the questions, so a "No" leaves the state as it was. startBackupProcess() picks
  // the set file by this flag.
  state_.isNetworkDriveBackup = true;
  startBackupProcess();
}

// The layout file is read before it is written, so its other keys are kept. An empty path skips
// the storing, and a failed write is only traced, since the screen has already changed.
void BackupOperations::expandCollapseBtn() {
  if (state_.isNetworkDriveBackup) {
    host_.setMiniProgressHidden(false);
    state_.panel.collapsed = !state_.panel.collapsed;
  }
  host_.collapseMappedDriveBox();
  const std::string file = host_.expandCollapseFilePath();
  if (file.empty()) return;
  platform::PlistDict layout = platform::PropertyList::readDictionary(file).value_or(platform::PlistDict{});
  layout["IsExpanded"] = "YES";
  if (!platform::PropertyList::writeFile(file, platform::PlistValue(std::move(layout)), 0600))
    host_.trace("The expand/collapse state could not be written to " + file);
}

// The status line comes back only for a scan in progress, and only if no online backup other than
// the network drive's is running. The drive's own indicators are reset in every case.
void BackupOperations::hideCircularProgressForMappedDrive() {
  if (state_.isBackupsetEnumerationInProgress && (!state_.mBackupRunning || state_.isNetworkDriveBackup))
    state_.statusLineShown = true;
  state_.mappedDriveCircularShown = false;
  state_.mappedDriveCircularValue = 0;
  state_.mappedDriveTimerInfoShown = false;
}

// Undoes what askToStopRunningBackup() recorded. For example, after a "Yes" to stopping a network
// drive backup, isNetworkDriveBackup is false and trackNetworkDriveBackup true; this turns them
// back to true and false.
void BackupOperations::abandonStart() {
  // Nothing is started, so nothing the person agreed to stop is stopped either.
  state_.isStopLocalBackup = false;
  stopBeforeStart_.reset();
  if (state_.trackNetworkDriveBackup) {
    state_.isNetworkDriveBackup = true;
    state_.trackNetworkDriveBackup = false;
  }
}

// Either starts the backup or, for an empty set, offers the automatic selection and then begins
// again through backupNow(). The set is read here just to see whether it holds anything; its paths
// are not part of the request.
void BackupOperations::startBackupProcess() {
  std::optional<std::vector<std::string>> chosen;
  if (state_.isNetworkDriveBackup) {
    chosen = host_.readSetFile(host_.networkDriveSetFilePath());
  } else if (auto online = host_.readSetFile(state_.mBackupSetFilePath)) {
    const std::set<std::string> unique(online->begin(), online->end());
    chosen = std::vector<std::string>(unique.begin(), unique.end());
  }
  // An unreadable set file counts as empty. A locked set goes on to the start even when empty,
  // because the offer below would change the set.
  if ((!chosen || chosen->empty()) && !host_.backupSetLocked()) {
    abandonStart();
    const std::string ask = platform::format(
        "There are no files / folders selected for backup. Would you like %@ to automatically select the files / "
        "folders for backup?",
        host_.applicationFullName());
    if (host_.showPanel(question(ask)) != 1) return;
    host_.addDefaultBackupset();
    host_.reloadOnlineSetTable();
    const bool startNow = host_.showPanel(question("Would you like to start Backup Now?")) == 1;
    if (host_.isDedupServer() && host_.dedupStatusOn()) host_.startEnumerationForFiles();
    host_.updateDetailsServer("OnlineBackupSet");
    // A selection that left the set empty would only bring the same question back: nothing starts.
    const auto selected = host_.readSetFile(state_.mBackupSetFilePath);
    if (startNow && (!selected || selected->empty())) {
      host_.trace("The automatic selection left the backup set empty; the backup is not started");
      return;
    }
    if (startNow) {
      // Clears the flags that would make backupNow() return early or take the network drive's set.
      // abandonStart() dropped the earlier answers, so backupNow() asks again about a backup still
      // in the way. The set is no longer empty then, so the second pass reaches the start below.
      state_.mBackupRunning = false;
      state_.isNetworkDriveBackup = false;
      host_.setMiniProgressHidden(true);
      backupNow();
    }
    return;
  }

  const std::string folder = host_.sessionLogsFolder() + "/Backup";
  ::mkdir(folder.c_str(), 0700);
  // The two paths differ only by their ending: a log time of T gives Backup/T and Backup/T_info.
  state_.mBackupSessionFilePath = folder + "/" + host_.logTime();
  state_.mBackupSessionErrorsFilePath = state_.mBackupSessionFilePath + "_info";
  state_.mTotalFileCount = 0;
  state_.progressBoxShown = true;
  state_.panel.collapsed = true;
  state_.panel.percentage = "0";
  host_.setBackupOrDeleteInProgress(true);
  // Must go out before the start request. It is built by hand because requestWithAction() would
  // use the new backup's type and consume isStopLocalBackup, which the start request below still
  // has to carry.
  if (stopBeforeStart_) {
    host_.sendDataToDaemonForCoreOperationWithDetails(
        {{"operationType", static_cast<int>(CoreOperationType::OnlineBackup)},
         {"operationDetailedType", *stopBeforeStart_},
         {"actionType", static_cast<int>(CoreOperationAction::Stop)},
         {"operationData", nlohmann::json::object()}});
    stopBeforeStart_.reset();
  }
  host_.sendDataToDaemonForCoreOperationWithDetails(requestWithAction(static_cast<int>(CoreOperationAction::Start)));
}

// The flag changes at once, without waiting for the daemon's answer; resumeProcess() does the
// same.
void BackupOperations::pauseProcess() {
  state_.isPaused = true;
  host_.sendDataToDaemonForCoreOperationWithDetails(requestWithAction(static_cast<int>(CoreOperationAction::Pause)));
}

void BackupOperations::resumeProcess() {
  state_.isPaused = false;
  host_.sendDataToDaemonForCoreOperationWithDetails(requestWithAction(static_cast<int>(CoreOperationAction::Resume)));
}

void BackupOperations::stopProcess() {
  host_.trace(platform::format("Stop online backup process %@", host_.accountUserName()));
  state_.panel.status = "Stopping backup operation...";
  // Cleared when the stop is requested, not when the backup has ended, so backupNow() no longer
  // returns early because of it.
  state_.mBackupRunning = false;
  host_.sendDataToDaemonForCoreOperationWithDetails(requestWithAction(static_cast<int>(CoreOperationAction::Stop)));
}

// Changes the screen state like stopProcess() but sends nothing.
void BackupOperations::stopProcessForSchedule(const std::string& scheduleAccount) {
  // The request itself is the schedule editor's, for the schedule's account; another account's schedule
  // leaves this account's backup and screen alone.
  if (scheduleAccount != host_.accountUserName()) return;
  host_.trace(platform::format("Stop online backup process %@", host_.accountUserName()));
  state_.panel.status = "Stopping backup operation...";
  state_.mBackupRunning = false;
}

// Looks in the current jobs file for a matching job of this account and console user. A missing
// file, account or job list gives false, and entries that are no dictionary are skipped.
bool BackupOperations::isAnyBackupRinning() const {
  const auto jobs = platform::PropertyList::readDictionary(host_.currentJobsFilePath());
  if (!jobs) return false;
  const auto found = jobs->find(host_.accountUserName());
  const platform::PlistArray* entries = found == jobs->end() ? nullptr : found->second.asArray();
  if (!entries) return false;
  const std::string profile = host_.consoleUserName();
  for (const platform::PlistValue& entry : *entries) {
    const platform::PlistDict* job = entry.asDict();
    if (!job) continue;
    const auto field = [job](const char* key) -> const platform::PlistValue* {
      const auto it = job->find(key);
      return it == job->end() ? nullptr : &it->second;
    };
    const auto* type = field("operationType");
    const auto* detailed = field("operationDetailedType");
    const auto* start = field("operationStartType");
    const auto* owner = field("profileName");
    // The -1 keeps a value that is not a number from passing for the 0 both types must have. A job
    // without a start type counts; one with start type 2 does not. So types 0 and 0 with the right
    // profile give true, and the same job with start type 2 is passed over.
    if (type && type->intValue(-1) == 0 && detailed && detailed->intValue(-1) == 0 && owner &&
        owner->stringValue() == profile && (!start || start->intValue() != 2))
      return true;
  }
  return false;
}

}  // namespace velmor::app
