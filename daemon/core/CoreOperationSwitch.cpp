/*
 * Requests from the three entries meet in performActionForOperation, which picks the coordinator
 * call by action number. A start must first pass OperationAdmission;
 * processExtraSettingsForOperationWithDetails then stops what is in its way, and its answer
 * decides between starting at once and waiting for a cancelled operation to end. Stops raised by
 * the switch itself are built by stopRequestForOpDetails and go directly to the coordinator, not
 * back through performActionForOperation. The other methods find running controllers through the
 * coordinator and act on them or answer from their profile, type or start type.
 */
#include "daemon/core/CoreOperationSwitch.h"

#include <algorithm>

#include "common/foundation/ClientLogText.h"
#include "daemon/engine/CoreOperationController.h"
#include "daemon/engine/EngineHost.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;

void switchTrace(const std::string& line) { EngineTrace::interactive(line, true); }

}  // namespace

CoreOperationSwitch::CoreOperationSwitch(VelmorCoreOperationsCoordinator& coordinator, EngineHost& host)
    : coordinator_(coordinator), host_(host) {}

// --- Entries ---

void CoreOperationSwitch::receivedCoreOperationMessageWithDetails(const CoreOperationRequest& request) {
  switchTrace("Received Message related top core operation from client With details " +
              velmor::ClientLogText::json(request.json()));
  // The result is dropped here, while the two entries below return it. A start refused by
  // OperationAdmission still leaves its reason in the trace.
  performActionForOperation(request.actionType(), request.operationStartType(), request);
}

bool CoreOperationSwitch::startScheduleOperationWithDetails(const CoreOperationRequest& request) {
  return performActionForOperation(request.actionType(), request.operationStartType(), request);
}

bool CoreOperationSwitch::startCDPBackupOperationWithDetails(const CoreOperationRequest& request) {
  return performActionForOperation(request.actionType(), request.operationStartType(), request);
}

// Of the four known actions only a start can answer false. Pause, resume and stop answer true once
// the coordinator has been called, whatever comes of the call, so true there means "handed over",
// not "done".
bool CoreOperationSwitch::performActionForOperation(std::int64_t action, std::int64_t withStartType,
                                                    const CoreOperationRequest& withDetails) {
  // Whole numbers as received: a value past 32 bits never wraps into a known action.
  switch (action) {
    case CoreOperationRequest::kActionStart:
      switchTrace("Perform action: Start for operation");
      return startCoreOperationWithDetails(withDetails, withStartType);
    case CoreOperationRequest::kActionPause:
      switchTrace("Perform action: Pause for operation");
      coordinator_.pauseResumeCoreOperationWithPauseState(true, withDetails, withStartType);
      return true;
    case CoreOperationRequest::kActionResume:
      switchTrace("Perform action: Resume for operation");
      coordinator_.pauseResumeCoreOperationWithPauseState(false, withDetails, withStartType);
      return true;
    // The start type plays no part in a stop; what to end is named by the details alone.
    case CoreOperationRequest::kActionStop:
      switchTrace("Perform action: Stop for operation");
      coordinator_.stopCoreOperationWithDetails(withDetails);
      return true;
    // An unknown action leaves no trace line and touches no running operation.
    default:
      return false;
  }
}

// The order matters: admission, then the stops, then the start. By the time the second step
// answers false it may already have cancelled a backup, so the request has to go on to the waiting
// path and not be dropped.
bool CoreOperationSwitch::startCoreOperationWithDetails(const CoreOperationRequest& request,
                                                        std::int64_t withStartType) {
  // A request that may not start stops nothing to make room for itself.
  if (const auto reason = OperationAdmission::refusalReason(request)) {
    switchTrace(platform::format("Cannot start operation with details : %@ , as %@",
                                 velmor::ClientLogText::json(request.json()), *reason));
    return false;
  }
  // True means nothing had to be stopped and the request starts now with the given start type. The
  // waiting call takes only the request, so the start type used later has to be in the request
  // itself; the entries satisfy this by reading withStartType from there.
  if (processExtraSettingsForOperationWithDetails(request))
    return coordinator_.startCoreOperationWithDetails(request, withStartType);
  // Waits for what was just stopped to end.
  return coordinator_.startOperationOncePreviousCancelledOperationCompletesWithDetails(request);
}

// Has side effects although it reads like a check: it can stop a local backup or a
// continuous-protection backup. Call it once for a start, and only after the request has been
// admitted.
bool CoreOperationSwitch::processExtraSettingsForOperationWithDetails(const CoreOperationRequest& request) {
  bool mayStart = true;
  const auto settings = request.extraOperationSetting();
  // One stop serves however many times the setting repeats.
  if (std::find(settings.begin(), settings.end(), 0) != settings.end()) {
    stopLocalBackupAndStartOnlineBackupForUserWithDetails(request);
    // Set even when no local backup was running and nothing was stopped, so a request with this
    // setting takes the waiting path in either case.
    mayStart = false;
  }
  // Without the key there is no type to judge, so the continuous-protection check is skipped and
  // the answer rests on the extra setting alone.
  if (!request.json().contains("operationType")) return mayStart;
  const std::int64_t type = request.operationType();
  const bool backup =
      type == CoreOperationRequest::kOnlineBackup || type == CoreOperationRequest::kLocalBackup;
  // A new backup never runs beside a continuous-protection backup of the same account and profile.
  if (mayStart && backup && isZTSCDPBackupRunning(request.json())) {
    stopZTSCDPBackupOperationWithDetails(request.json());
    return false;
  }
  return mayStart;
}

// --- Stops ---

CoreOperationRequest CoreOperationSwitch::stopRequestForOpDetails(const nlohmann::json& details,
                                                                  std::int64_t cancelType) {
  // Only the listed keys are carried over, so an action or operation data in the details never
  // reaches the stop. For example, an operation type, profile and user with cancel type 6 give
  // those three keys, the stop action and {"cancelType": 6} as operation data. Details that are
  // not an object give a stop with only the last two.
  CoreOperationRequest stop;
  if (details.is_object()) {
    for (const char* key : {"profileName", "userName", "operationType", "operationStartType", "serverType",
                            "operationDetailedType"}) {
      // A key the details lack stays absent from the stop and is not filled with a default.
      if (auto it = details.find(key); it != details.end()) stop.set(key, *it);
    }
  }
  stop.set("actionType", CoreOperationRequest::kActionStop);
  stop.set("operationData", Json{{"cancelType", cancelType}});
  return stop;
}

void CoreOperationSwitch::stopOperationForOpDetails(const nlohmann::json& details,
                                                    std::int64_t withCancellationType) {
  switchTrace("stop backup operation for OpDetails " + velmor::ClientLogText::json(details));
  coordinator_.stopCoreOperationWithDetails(stopRequestForOpDetails(details, withCancellationType));
}

// Starts nothing in spite of its name: it only stops the local backup. The online backup is the
// request itself, which startCoreOperationWithDetails passes on to wait.
void CoreOperationSwitch::stopLocalBackupAndStartOnlineBackupForUserWithDetails(
    const CoreOperationRequest& request) {
  switchTrace("Stop Local Backup And Start Online Backup");
  // Only a local backup is stopped for this: an online backup in the same slot runs on.
  if (!coordinator_.isOperationRunning(request.userName(), CoreOperationRequest::kLocalBackup)) return;
  stopOperationForOpDetails({{"operationType", CoreOperationRequest::kLocalBackup},
                             {"profileName", request.profileName()},
                             {"userName", request.userName()}},
                            kCancelForAnotherOperation);
}

// Works in a fixed order: stop the running backup, ask for the enumeration, then queue the
// restart. What the restart needs is copied from the model before the stop, because afterwards the
// running operation can no longer be relied on to supply it.
void CoreOperationSwitch::stopBackupAndRestartEnumerationAndBackupWithDetails(const nlohmann::json& details) {
  const CoreOperationRequest changed(details);
  const std::string user = changed.text("userName");
  const std::string profile = changed.text("profileName");
  const std::int64_t cancelType = changed.number("cancelType");

  std::optional<CoreOperationRequest> restart;
  std::int64_t stoppedStartType = 0;
  // Only the profile whose backup set changed has its own backup restarted.
  if (auto controller = coordinator_.getOperationControllerForUser(user, CoreOperationRequest::kOnlineBackup);
      controller && controller->profileName() == profile) {
    VelmorOperationDataModel& model = controller->opModelData();
    // Kept outside this block because it decides at the end whether the stopped backup is queued
    // again.
    stoppedStartType = model.operationStartType();
    // Continuous-protection, network-drive and local backups run on.
    if (stoppedStartType != CoreOperationRequest::kCDPStart && model.operationDetailedType() != 1 &&
        model.operationType() != CoreOperationRequest::kLocalBackup) {
      // One request serves twice: its fields name the backup to stop, and then it becomes the
      // restart. The start type and detailed type are those of the stopped backup, so it comes
      // back as the same kind.
      CoreOperationRequest again;
      again.set("operationType", CoreOperationRequest::kOnlineBackup);
      again.set("profileName", profile);
      again.set("userName", user);
      again.set("operationStartType", stoppedStartType);
      again.set("operationDetailedType", model.operationDetailedType());
      again.set("serverType", model.serverType());
      switchTrace("Stop Backup And Restart Enumeration And Backup");
      stopOperationForOpDetails(again.json(), cancelType);
      restart = std::move(again);
    }
  }
  // Runs also when no backup was found or the one found was left running, since the changed set
  // has to be enumerated in any case.
  host_.startEnumeration({{"Username", user}, {"Profile", profile}, {"BackupsetType", "Online"}});
  // A scheduled backup that was stopped is not restarted here.
  if (restart && stoppedStartType != CoreOperationRequest::kScheduleStart)
    coordinator_.startOperationOncePreviousCancelledOperationCompletesWithDetails(*restart);
}

// False when the account and profile have no backup controller, and also when their backup was
// started in another way.
bool CoreOperationSwitch::isZTSCDPBackupRunning(const nlohmann::json& details) {
  const CoreOperationRequest named(details);
  auto controller = coordinator_.getBackupOpControllerForUser(named.userName(), named.profileName());
  return controller && controller->opModelData().operationStartType() == CoreOperationRequest::kCDPStart;
}

void CoreOperationSwitch::stopZTSCDPBackupOperationWithDetails(const nlohmann::json& details) {
  // Checked again here so that callers may call this without asking first; an interactive or
  // scheduled backup is never stopped by it.
  if (!isZTSCDPBackupRunning(details)) return;
  const CoreOperationRequest named(details);
  switchTrace("Stopping ZTS CDP backup operation");
  stopOperationForOpDetails({{"operationType", CoreOperationRequest::kOnlineBackup},
                             {"profileName", named.profileName()},
                             {"userName", named.userName()},
                             {"operationStartType", CoreOperationRequest::kCDPStart},
                             {"operationDetailedType", 0},
                             {"serverType", 0}},
                            kCancelForAnotherOperation);
  // Says that the stop has been handed to the coordinator. A caller that needs the backup to have
  // ended must wait for it, as processExtraSettingsForOperationWithDetails arranges by answering
  // false.
  switchTrace("Stopped ZTS CDP backup operation");
}

// --- Bandwidth, progress, queries ---

void CoreOperationSwitch::receivedBandwidthThrottleChangedMessageWithDetails(const nlohmann::json& details) {
  // With no running backup for these names nothing is passed on.
  const CoreOperationRequest named(details);
  if (auto controller = coordinator_.getBackupOpControllerForUser(named.userName(), named.profileName()))
    controller->bandwidthThrottleChanged();
}

void CoreOperationSwitch::updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation() {
  for (const auto& controller : coordinator_.getAllBackupOperationController())
    controller->bandwidthThrottleChanged();
}

void CoreOperationSwitch::sendProgressForOngoingCoreOperationToUser(std::string_view account,
                                                                    std::string_view forPorfile) {
  // Local backups and restores have no progress to resend; another profile's operation of the account is
  // not this client's to hear of.
  for (const std::int64_t type :
       {CoreOperationRequest::kOnlineBackup, CoreOperationRequest::kOnlineRestore}) {
    auto controller = coordinator_.getOperationControllerForUser(account, type);
    // The type is compared with what the controller really runs, so a local operation found under
    // an online type resends nothing.
    if (controller && controller->opModelData().operationType() == type &&
        controller->profileName() == forPorfile)
      controller->resendLastProgress();
  }
}

bool CoreOperationSwitch::doesBackupRestoreOperationExistForUser(std::string_view account,
                                                                 std::string_view profileName) {
  bool onlineBackup =
      coordinator_.doesOperationExistForUser(account, CoreOperationRequest::kOnlineBackup, profileName);
  bool localBackup =
      coordinator_.doesOperationExistForUser(account, CoreOperationRequest::kLocalBackup, profileName);
  const bool onlineRestore =
      coordinator_.doesOperationExistForUser(account, CoreOperationRequest::kOnlineRestore, profileName);
  const bool localRestore =
      coordinator_.doesOperationExistForUser(account, CoreOperationRequest::kLocalRestore, profileName);
  std::int64_t startType = 0;
  // This start type governs both backup answers below, while the two restore answers stand
  // whatever it is.
  if (auto controller =
          coordinator_.getOperationControllerForUser(account, CoreOperationRequest::kOnlineBackup))
    startType = controller->opModelData().operationStartType();
  // A continuous-protection backup holds nothing up.
  if (startType != CoreOperationRequest::kInteractiveStart &&
      startType != CoreOperationRequest::kScheduleStart) {
    // For example, a continuous-protection backup alone gives false, but together with a restore
    // of the profile the result is still true.
    onlineBackup = false;
    localBackup = false;
  }
  return localRestore || onlineRestore || localBackup || onlineBackup;
}

}  // namespace velmor::daemon
