// The controller's side of the older route's operations: the registry's account facts, the daemon's key
// file, the job's release, the route's disk-ejected flag and what an online backup sends and asks for.
#include "common/db/DataBaseController.h"
#include "common/foundation/Settings.h"
#include "platform/PowerActions.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/BatteryStatus.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/OlderJobRoute.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/legacy/OlderAccountChecks.h"

namespace velmor::daemon {

std::optional<std::set<std::string>> VelmorDaemonController::profilesForUser(std::string_view account) const {
  return registry_.profilesForUser(account);
}

std::string VelmorDaemonController::getZTSSrvPort(std::string_view profile) { return registry_.getZTSSrvPort(profile); }

// Root-owned and read without following a link; nullopt when the account uses the default key.
std::optional<std::string> VelmorDaemonController::privateKeyValueForUser(std::string_view account) {
  if (!UserDS::isValidName(account)) return std::nullopt;
  return DKUtility::privateKeyEncodedStringForUser(account);
}

bool VelmorDaemonController::OperationFinishedForUser(std::string_view account, std::string_view ofType,
                                                      std::string_view atProfile) {
  return olderJobRoute_->OperationFinishedForUser(account, ofType, atProfile);
}

bool VelmorDaemonController::isDiskEjectedWhileBackupIsInprogress() {
  return olderJobStops_->state().mIsDiskEjectedWhileBackupIsInprogress;
}

void VelmorDaemonController::setDiskEjectedWhileBackupIsInprogress(bool ejected) {
  olderJobStops_->withState([ejected](OlderJobState& s) { s.mIsDiskEjectedWhileBackupIsInprogress = ejected; });
}

void VelmorDaemonController::sendToApplicationOfProfile(const nlohmann::json& message, int tag,
                                                        std::string_view profile, std::string_view account) {
  registry_.sendData(message, tag, profile, account);
}

std::shared_ptr<velmor::DataBaseController> VelmorDaemonController::dbControllerForUser(std::string_view account,
                                                                                        std::string_view profile) {
  return registry_.dbControllerForUser(account, profile);
}

bool VelmorDaemonController::isEnumerationInProgressForUser(std::string_view account, std::string_view profile,
                                                           std::string_view backupType) {
  return registry_.isEnumerationInProgressForUser(account, profile, backupType);
}

int VelmorDaemonController::isChecksumInsertionInProgressForUser(std::string_view account, std::string_view profile,
                                                                std::string_view backupType) {
  return registry_.isChecksumInsertionInProgressForUser(account, profile, backupType);
}

bool VelmorDaemonController::restartBackupSetWalk(std::string_view account, std::string_view profile,
                                                  std::string_view backupType) {
  if (const auto running = registry_.getEnumerationControllerForProfile(profile, backupType)) {
    running->stopEnumeration();
    registry_.removeEnumerationControllerForProfile(profile, backupType);
  }
  const auto walk =
      dedupRequests().createFileEnumerationObject(std::string(account), std::string(profile), std::string(backupType));
  if (!walk) return false;
  dedupRequests().onProfileQueue(profile, [walk] { walk->startEnumeration(); });
  return true;
}

void VelmorDaemonController::olderJobStarts(const OlderJobStart& job) {
  olderJobStops_->withState([&](OlderJobState& s) {
    s.jobAccount = job.account;
    s.jobOperation = job.operation;
    s.scheduleUser = job.continuous ? std::string() : job.account;
    s.currentScheduleProfile = job.profile;
    s.isRestore = job.restore;
    s.mIsLocalBackup = job.local && !job.restore;
    s.mISCDPBackupRunning = job.continuous;
    // The cancellation reset of the account's checksum records may run once for this job.
    s.mResetDBFlagsCalledOnce = false;
    s.mIsBackupCancel = false;
    s.mIsBackupRunning = true;
    s.mSessionFilePath.clear();
    // A job starts with no ejected disk on record: one an earlier job or refusal marked is not this job's.
    s.mIsDiskEjectedWhileBackupIsInprogress = false;
  });
  // The account-details request is decided once per job.
  if (olderAccountChecks_) olderAccountChecks_->detailsScript().jobStarted();
}

void VelmorDaemonController::olderJobSessionLog(std::string_view path) {
  olderJobStops_->withState([&](OlderJobState& s) { s.mSessionFilePath = std::string(path); });
}

void VelmorDaemonController::olderJobEnds() {
  olderJobStops_->withState([](OlderJobState& s) {
    s.mIsBackupRunning = false;
    s.mIsBackupCancel = false;
    s.jobAccount.clear();
  });
}

bool VelmorDaemonController::isOlderJobCancelled() { return olderJobStops_->state().mIsBackupCancel; }

bool VelmorDaemonController::isOlderContinuousBackupRunning() {
  return olderJobStops_->state().mISCDPBackupRunning;
}

std::string VelmorDaemonController::consoleProfileAccount() {
  const std::string console = SizeResultFiles::consoleLoginName();
  return console.empty() ? std::string() : registry_.userLoggedInProfile(console).value_or("");
}

std::shared_ptr<platform::PowerActions> VelmorDaemonController::powerActions() {
  // The setting turns every request into a refusal (tests, demonstrations).
  return std::make_shared<platform::LogindPowerActions>(Settings::shared().text("AllowPowerActions", "true") !=
                                                        "false");
}

nlohmann::json VelmorDaemonController::desktopNotificationDetails(std::string_view account) {
  nlohmann::json details = nlohmann::json::object();
  for (const auto& [key, value] : olderJobStops_->constructDetailsforDesktopNotificationWindowForUser(account)) {
    if (const auto* text = value.asString())
      details[key] = *text;
    else if (value.isBool())
      details[key] = value.boolValue();
    else if (value.isInteger())
      details[key] = value.intValue();
    else if (value.isReal())
      details[key] = value.doubleValue();
    else
      details[key] = value.stringValue();
  }
  return details;
}

bool VelmorDaemonController::isBatteryLowForScheduledBackup(std::string_view account) {
  // The machine's battery now, and the account's settings read afresh.
  const auto details = batteryStatus_->getBatteryStatusDetails();
  if (!details) return false;
  batteryStatus_->updateBatteryStatusDetails(details);
  const auto capacity = batteryStatus_->currentCapacity();
  const auto settings = batteryStatus_->batterySettingsForUser(account);
  if (!capacity || !settings) return false;
  const auto value = [&](const char* key) {
    const auto found = settings->find(key);
    return found == settings->end() ? std::int64_t{0} : found->second.intValue(0);
  };
  return value("batteryButtonStatus") == 1 && *capacity <= value("batteryPercent");
}

void VelmorDaemonController::updateStatusCleanInDBInBackground() { olderJobStops_->updateStatusCleanInDBInBackground(); }

void VelmorDaemonController::markBackedUp(std::string_view account, std::string_view profile,
                                          const std::vector<std::string>& paths, bool /*continuous*/) {
  if (const auto db = registry_.dbControllerForUser(account, profile))
    db->fileRecords().updateStatusinDBForFilePaths(paths, profile, "Online", false);
}

}  // namespace velmor::daemon
