// The controller's scheduler, sleep and wake, and the operation calls the scheduler makes of it.
#include "daemon/core/VelmorDaemonController.h"

#include <nlohmann/json.hpp>

#include "daemon/core/BackupFailureNotices.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/ProcessLookup.h"
#include "common/foundation/Settings.h"
#include "daemon/console/RecordDatabaseController.h"
#include "daemon/core/LogoutStateFile.h"
#include "daemon/core/UserDS.h"
#include "daemon/legacy/OlderAccountChecks.h"
#include "daemon/legacy/OlderScheduleBinding.h"
#include "daemon/scheduler/VelmorSchedulerController.h"
#include "platform/PowerMonitor.h"
#include "platform/RunLoop.h"
#include "platform/WakeAlarm.h"

namespace velmor::daemon {

void VelmorDaemonController::resetSchedulerFlagOnScheduleOperationCompletion() {
  if (scheduler_) scheduler_->resetSchedulerFlagOnScheduleOperationCompletion();
}

void VelmorDaemonController::resetSchedulerPlistAfterScheduleOperationWithDetails(
    const nlohmann::json& details) {
  if (scheduler_) scheduler_->resetSchedulerPlistAfterScheduleOperationWithDetails(details);
}

void VelmorDaemonController::scheduleOperationCompletedWithDetails(const nlohmann::json& details) {
  if (scheduler_) scheduler_->scheduleOperationCompletedWithDetails(details);
}

bool VelmorDaemonController::shouldPreventSystemSleepForOngoingScheduleOperation() {
  return scheduler_ && scheduler_->shouldPreventSystemSleepForOngoingScheduleOperation();
}

void VelmorDaemonController::wakeSystemForUpcomingScheduleOperation() {
  if (scheduler_) scheduler_->wakeSystemForUpcomingScheduleOperation();
}

void VelmorDaemonController::resetScheduledSleep() {
  if (scheduler_) scheduler_->resetScheduledSleep();
}

std::optional<std::chrono::system_clock::time_point>
VelmorDaemonController::getCurrentConsideredScheduleTime() {
  if (!scheduler_) return std::nullopt;
  return scheduler_->getCurrentConsideredScheduleTime();
}

// --- Scheduler ---

void VelmorDaemonController::initializeScheduler() {
  VelmorSchedulerController::Options options;
  options.wakeAlarm = platform::WakeAlarm::system();
  installScheduler(std::make_unique<VelmorSchedulerController>(std::move(options)));
  scheduler_->inititalizeScheduler();
  scheduler_->startScheduleWatching();
  // Beside it, the older runner of the in-controller job path, over the same archive.
  OlderScheduleBinding::Calls older;
  older.backup = [this](const LegacyBackupJob& job) { return ExecuteBackup(job); };
  older.restore = [this](const LegacyRestoreJob& job) { return ExecuteRestore(job); };
  older.operationExists = [this](std::string_view operation, std::string_view account) {
    const bool local = operation.find("Local") != std::string_view::npos;
    const bool restore = operation.find("Restore") != std::string_view::npos;
    const int type = restore ? (local ? CoreOperationRequest::kLocalRestore : CoreOperationRequest::kOnlineRestore)
                             : (local ? CoreOperationRequest::kLocalBackup : CoreOperationRequest::kOnlineBackup);
    // The older route's registered jobs and the live operations both hold the account.
    return registry_.doesOperationExistsForUser(operation, account) ||
           coordinator_.doesOperationExistForUser(account, type);
  };
  older.scriptPassword = [this](const std::string& account) -> std::optional<std::string> {
    const SignedInAccountData::Record signedIn = signedInAccount();
    if (signedIn.gVelmorUserName != account || signedIn.scriptPassword.empty()) return std::nullopt;
    return signedIn.scriptPassword;
  };
  older.autosyncEnabled = [this](std::string_view account) {
    return recordDatabase_ && recordDatabase_->isAutosyncEnabledForUser(account);
  };
  older.validateAccount = [this](OlderAccountFields& fields, const std::string& account, const std::string& profile) {
    return olderAccountChecks_ && olderAccountChecks_->validation().isValidUser(fields, account, profile);
  };
  older.removeSessionsOfVelmorUser = [this](std::string_view velmorUser) { removeSessionsOfVelmorUser(velmorUser); };
  older.takeLogoutSession = [this](std::string_view velmorUser) -> std::optional<std::string> {
    std::vector<std::string> taken;
    LogoutStateFile(cache_.logoutState).removeSessionsOfVelmorUser(velmorUser, &taken);
    if (taken.empty()) return std::nullopt;
    return taken.back();
  };
  older.noScheduledJobsAlert = [this](std::string_view account) {
    if (backupFailureNotices_) backupFailureNotices_->displayNoScheduledJobsAlert(account);
  };
  older.applicationRunning = [](std::string_view profile) {
    return !profile.empty() && processIDsForUserName(DKLocalizedString("ApplicationExecName"), profile) > 0;
  };
  older.cancelContinuousBackup = [this] { cancelBackupProcess(std::nullopt); };
  older.checkBackupFailure = [this](const VelmorScheduleItem& item) {
    if (backupFailureNotices_) backupFailureNotices_->checkBackupFailurNotification(item);
  };
  older.recordBackupFailure = [this](const VelmorScheduleItem& item, std::string_view message) {
    if (backupFailureNotices_) backupFailureNotices_->writeBackupFailureCountToFile(item, message);
  };
  olderSchedule_ = std::make_unique<OlderScheduleBinding>(*legacyJobPath_, std::move(older));
  // The older runner is not armed in a running system: the live scheduler owns the shared archive, and the
  // older runner would move on the items it runs. Only a run that names the older runner's tick (the
  // tests) starts it.
  if (!Settings::shared().text(OlderScheduleBinding::kTickSetting, "").empty()) olderSchedule_->start();
}

void VelmorDaemonController::installScheduler(std::unique_ptr<VelmorSchedulerController> scheduler) {
  scheduler_ = std::move(scheduler);
  // Set before the set-up, which asks for the console user; the first tick comes an interval later.
  if (scheduler_) scheduler_->setDaemonController(this);
}

void VelmorDaemonController::startSleepWakeObservers(std::shared_ptr<platform::PowerMonitor> monitor) {
  powerMonitor_ = monitor ? std::move(monitor) : platform::PowerMonitor::system();
  // logind's will-sleep and did-wake reach the observers on the main loop, as every system event does.
  if (auto logind = std::dynamic_pointer_cast<platform::LogindPowerMonitor>(powerMonitor_))
    logind->setObserverPoster([this](std::function<void()> work) { mainLoop_.perform(std::move(work)); });
  // Run on the main loop before the machine sleeps; the delay lock waits for them (3 s at most).
  powerObservers_.push_back(powerMonitor_->addWillSleepObserver([this] {
    coordinator_.manageSystemSleepForCoreOperationsForNotification(
        VelmorCoreOperationsCoordinator::SystemPowerEvent::WillSleep);
  }));
  powerObservers_.push_back(powerMonitor_->addDidWakeObserver([this] {
    coordinator_.manageSystemSleepForCoreOperationsForNotification(
        VelmorCoreOperationsCoordinator::SystemPowerEvent::DidWake);
  }));
}

bool VelmorDaemonController::startScheduleOperationWithDetails(const CoreOperationRequest& request) {
  return coreOperationSwitch_->startScheduleOperationWithDetails(request);
}

void VelmorDaemonController::stopOperationForOpDetails(const nlohmann::json& details,
                                                       std::int64_t withCancellationType) {
  coreOperationSwitch_->stopOperationForOpDetails(details, withCancellationType);
}

bool VelmorDaemonController::isZTSCDPBackupRunning(const nlohmann::json& details) {
  return coreOperationSwitch_->isZTSCDPBackupRunning(details);
}

void VelmorDaemonController::stopZTSCDPBackupOperationWithDetails(const nlohmann::json& details) {
  coreOperationSwitch_->stopZTSCDPBackupOperationWithDetails(details);
}

bool VelmorDaemonController::doesOperationExistForUser(std::string_view account, std::int64_t operationType) {
  return coordinator_.doesOperationExistForUser(account, operationType);
}

nlohmann::json VelmorDaemonController::getDetailsOfOngoingOperationForUser(std::string_view account,
                                                                          std::int64_t operationType) {
  return coordinator_.getDetailsOfOngoingOperationForUser(account, operationType);
}

}  // namespace velmor::daemon
