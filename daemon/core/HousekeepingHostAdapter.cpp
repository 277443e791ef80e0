#include "daemon/core/HousekeepingHostAdapter.h"

#include <sys/stat.h>

#include "common/foundation/DKLocalizedString.h"
#include "daemon/core/BackupSetSizeWatch.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/DaemonUpkeep.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/CoreOperationController.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "platform/ConsoleUser.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"

namespace velmor::daemon {

namespace {

// A resource value that is a path relative to the home folder; empty when it is missing or absolute.
std::string homeRelative(const char* key) {
  const std::string value = velmor::DKLocalizedString(key);
  if (value.empty() || value == key || value.front() == '/') return {};
  return value;
}

std::string resourceFormat(const char* key) {
  const std::string value = velmor::DKLocalizedString(key);
  return value == key ? std::string() : value;
}

}  // namespace

HousekeepingHostAdapter::HousekeepingHostAdapter(VelmorDaemonController& controller)
    : controller_(controller),
      scheduled_(*this, {homeRelative("LastUserLoginDetailsFilePath"),
                         resourceFormat("EnumerationVerifySelectionSettings")}),
      update_(*this, UpdateHandOver::Config::fromResource()) {}

std::optional<ScheduledEnumeration::ProfileEntry> HousekeepingHostAdapter::profileEntry(const std::string& profile) {
  if (!UserDS::isValidName(profile)) return std::nullopt;
  auto files = platform::ProfileFiles::forUser(profile);
  if (!files) return std::nullopt;
  return ScheduledEnumeration::ProfileEntry{profile, std::move(*files)};
}

void HousekeepingHostAdapter::handOverUpdate() { update_.checkForUpdate(); }

bool HousekeepingHostAdapter::accountNamesMissing() {
  return controller_.gVelmorUserName().empty() || controller_.guserName().empty();
}

std::optional<platform::PlistDict> HousekeepingHostAdapter::readLastLoginDetails() {
  return controller_.readLastLoginDetails();
}

void HousekeepingHostAdapter::setUserData(const std::optional<platform::PlistDict>& details) {
  controller_.setUserData(details);
}

void HousekeepingHostAdapter::checkForEnumeration() {
  const std::string console = controller_.getConsoleUserName();
  const std::string account = controller_.gVelmorUserName();
  if (!console.empty() && !account.empty() && !controller_.dedupRequests().checkDedupStatusFromPlist(console, account))
    return;
  std::vector<ScheduledEnumeration::ProfileEntry> profiles;
  for (const auto& [home, profile] : controller_.homeDirProfile()) {
    auto entry = profileEntry(profile);
    if (entry) profiles.push_back(std::move(*entry));
  }
  scheduled_.checkForEnumeration(profiles);
}

void HousekeepingHostAdapter::stopAllOperations() {
  for (const auto& operation : controller_.coordinator().getAllOperationController()) {
    if (!operation) continue;
    operation->cancelOperationWithDetails(CoreOperationSwitch::stopRequestForOpDetails(
        {{"profileName", operation->profileName()}, {"operationDetailedType", operation->OperationDetailedType()}},
        0));
  }
}

bool HousekeepingHostAdapter::isAnyBackupOrRestoreRunning() {
  return !controller_.coordinator().getAllOperationController().empty();
}

void HousekeepingHostAdapter::killPreviousDunmeerSchRsyncExcutables() {
  controller_.upkeep().killPreviousDunmeerSchRsyncExcutables();
}

void HousekeepingHostAdapter::cleanupLogFiles() { controller_.upkeep().cleanupLogFiles(); }

void HousekeepingHostAdapter::backupSetDidChange() { controller_.backupSetDidChange(); }

void HousekeepingHostAdapter::localBackupSetDidChange() { controller_.localBackupSetDidChange(); }

void HousekeepingHostAdapter::exitDaemon(int status) { VelmorDaemonController::exitDaemon(status); }

bool HousekeepingHostAdapter::isDedupAccount(std::string_view account) {
  return controller_.registry().isDedupServerForUserName(account);
}

bool HousekeepingHostAdapter::isOnlineBackupRunning(std::string_view account) {
  return ScheduledEnumeration::isAnyBackupRinning(CurrentJobsFile().read(), account);
}

int HousekeepingHostAdapter::checksumStatus(std::string_view account, std::string_view profile) {
  return controller_.registry().isChecksumInsertionInProgressForUser(account, profile, "Online");
}

void HousekeepingHostAdapter::startEnumeration(const nlohmann::json& details) {
  controller_.startEnumeration(details);
}

void HousekeepingHostAdapter::stopBackupAndRestartEnumerationAndBackupWithDetails(const nlohmann::json& details) {
  controller_.coreOperationSwitch().stopBackupAndRestartEnumerationAndBackupWithDetails(details);
}

std::string HousekeepingHostAdapter::currentUserName() { return controller_.mConsoleUserName(); }

std::string HousekeepingHostAdapter::consoleUserNow() { return controller_.getConsoleUserName(); }

bool HousekeepingHostAdapter::hasLoginSession(const std::string& user) {
  const auto profile = UserDS::isValidName(user) ? platform::ProfileFiles::forUser(user) : std::nullopt;
  return profile && platform::ConsoleUser::system()->hasLoginSession(profile->uid);
}

// The session log of the older in-controller job (empty while it has none).
std::string HousekeepingHostAdapter::sessionLogPath() { return controller_.olderJobStops().state().mSessionFilePath; }

std::string HousekeepingHostAdapter::gVelmorUserName() { return controller_.gVelmorUserName(); }

void HousekeepingHostAdapter::setRestartPending() {
  controller_.housekeeping().setRestartPending();
  controller_.housekeeping().carryOutPendingRestart();
}

// The older in-controller scheduler names no scheduler user in this build, so nothing is written until it
// does; the writer is the one that step will use.
void HousekeepingHostAdapter::updateSchedularPauseState() {
  const std::optional<std::string> schedulerUser;
  if (schedulerUser) writeSchedulerPauseState(resourceFormat("RootUserFolder"), *schedulerUser);
}

bool HousekeepingHostAdapter::writeSchedulerPauseState(const std::string& folderFormat, const std::string& schedulerUser) {
  if (folderFormat.empty() || !UserDS::isValidName(schedulerUser)) return false;
  const std::string folder = platform::Paths::standardize(platform::format(folderFormat, schedulerUser));
  struct stat info {};
  if (folder.empty() || folder.front() != '/' || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return false;
  return platform::SecureFile::writeAtomically(platform::Paths::join(folder, "pause.txt"), "0", 0644).ok();
}

bool HousekeepingHostAdapter::storageServiceDetailsExist(const std::string& detailsFormat, const std::string& account,
                                                         const std::optional<std::string>& fallbackAccount) {
  const auto exists = [&](const std::string& name) {
    if (detailsFormat.empty() || !UserDS::isValidName(name)) return false;
    const std::string path = platform::Paths::standardize(platform::format(detailsFormat, name));
    struct stat info {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &info) == 0;
  };
  return exists(account) || (fallbackAccount && exists(*fallbackAccount));
}

bool HousekeepingHostAdapter::hasStorageServiceDetails() {
  const std::string format = resourceFormat("ZtsUserDetails");
  if (storageServiceDetailsExist(format, controller_.gVelmorUserName(), std::nullopt)) return true;
  std::optional<std::string> lastAccount;
  if (const auto details = controller_.readLastLoginDetails())
    if (const auto it = details->find("VelmorUsername"); it != details->end() && it->second.isString())
      lastAccount = it->second.stringValue();
  return storageServiceDetailsExist(format, {}, lastAccount);
}

void HousekeepingHostAdapter::setPresentConsoleUserName(const std::string& user) {
  controller_.setPresentConsoleUserName(user);
}

void HousekeepingHostAdapter::addProfileHome(const std::string& user) { controller_.addProfileHome(user); }

void HousekeepingHostAdapter::writeUserHomePath() { controller_.writeUserHomePath(); }

void HousekeepingHostAdapter::postToMain(std::function<void()> work) { controller_.mainLoop().perform(std::move(work)); }

std::optional<bool> HousekeepingHostAdapter::scheduledOlderJobRestore() {
  const OlderJobState job = controller_.olderJobStops().state();
  if (!job.mIsBackupRunning || job.mISCDPBackupRunning) return std::nullopt;
  return job.isRestore;
}

void HousekeepingHostAdapter::sendToAllMonitors(const nlohmann::json& message, int tag) {
  controller_.sendToAllMonitors(message, tag);
}

std::optional<UpdateHandOver::User> HousekeepingHostAdapter::consoleUser() {
  const auto session = platform::ConsoleUser::system()->current();
  if (session.kind != platform::ConsoleSession::Kind::User || !UserDS::isValidName(session.userName))
    return std::nullopt;
  const auto profile = platform::ProfileFiles::forUser(session.userName);
  if (!profile) return std::nullopt;
  return UpdateHandOver::User{session.userName, profile->uid, profile->gid, profile->home};
}

bool HousekeepingHostAdapter::isDunmeerApplictionRunning() {
  const std::string executable = resourceFormat("ApplicationExecPath");
  return !executable.empty() && !platform::Process::pidsForExecutable(executable).empty();
}

bool HousekeepingHostAdapter::isBackupOrRestoreOfKnownProfileRunning() {
  const std::string details = homeRelative("LastUserLoginDetailsFilePath");
  if (details.empty()) return false;
  for (const auto& [home, profile] : controller_.homeDirProfile()) {
    const auto files = UserDS::isValidName(profile) ? platform::ProfileFiles::forUser(profile) : std::nullopt;
    if (!files) continue;
    const auto login = platform::ProfileFiles::readDictionary(*files, platform::Paths::join(files->home, details));
    if (!login) continue;
    const auto account = login->find("VelmorUsername");
    if (account == login->end() || !account->second.isString() || account->second.stringValue().empty()) continue;
    if (controller_.coreOperationSwitch().doesBackupRestoreOperationExistForUser(account->second.stringValue(), profile))
      return true;
  }
  return false;
}

void HousekeepingHostAdapter::sendUpdateProgress(const std::string& profile) {
  const nlohmann::json message = {
      {"type", "RemoteManage"},
      {"data", {{"profile", profile}, {"ChannelType", "updateprogress"}, {"opType", "updateprogress"}}}};
  controller_.sendToMonitorOfProfile(message, 1, profile);
}

}  // namespace velmor::daemon
