/*
 * Runs one operation from its request to its last report. The begin call stores the request and
 * starts a detached thread, which prepares the model, account record, message template and logs,
 * then creates a manager, installs it and lets it work. The manager's events come back here and
 * are turned into client messages, which also feed the logs. A cancel can arrive while the thread
 * is still preparing; mutex_ covers the manager pointer and the early-cancel flag, so the cancel
 * either finds the manager or keeps it from starting. An exception, or a return without a report,
 * becomes a failed completion before the slot goes back to the coordinator.
 */
#include "daemon/engine/VelmorCoreOperationMainController.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/EngineHost.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/OperationLogs.h"
#include "daemon/engine/OperationModelSetup.h"
#include "daemon/engine/OperationProfileSettings.h"
#include "daemon/engine/OperationStateFiles.h"
#include "daemon/engine/OperationStatusData.h"
#include "daemon/engine/RestoreRequestFiles.h"
#include "daemon/engine/RestoredTreePermissions.h"
#include "daemon/engine/UnreportedListedFiles.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace main_controller_detail {

using Json = nlohmann::json;
using Model = VelmorOperationDataModel;

// Lets callers compare fields without checking types: a string comes back as it is, the number 3
// as "3", and a missing key, a null, a boolean or a value that is no object as empty text.
std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number()) return found->dump();
  return {};
}

std::string upperCased(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, because an empty one matches at
  // every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool isRunningOrPaused(int state) { return state == Model::kStateRunning || state == Model::kStatePaused; }

// Atomic because controllers may be created and released on different threads.
std::atomic<std::size_t> gLiveControllers{0};

// A request's number as a 32-bit field; one outside that range names no type.
std::int32_t narrowed(std::int64_t value) {
  // A plain cast would wrap: 4294967298 would become 2 and pass for a real operation type. Here it
  // becomes -1.
  return value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()
             ? -1
             : static_cast<std::int32_t>(value);
}

}  // namespace main_controller_detail

// The logs and the messages are built from services_, so it has to be initialised before them.
VelmorCoreOperationMainController::VelmorCoreOperationMainController(
    VelmorCoreOperationsCoordinator& coordinator, MainControllerServices services)
    : coordinator_(coordinator),
      services_(services.withDefaults()),
      opModelData_(std::make_shared<VelmorOperationDataModel>()),
      logsManager_(services_.makeLogs(coordinator.daemonController())),
      messages_(coordinator.daemonController(), services_.clock) {}

VelmorCoreOperationMainController::~VelmorCoreOperationMainController() = default;

VelmorCoreOperationMainController::LiveMark::LiveMark() { ++main_controller_detail::gLiveControllers; }

VelmorCoreOperationMainController::LiveMark::~LiveMark() { --main_controller_detail::gLiveControllers; }

std::size_t VelmorCoreOperationMainController::liveCount() { return main_controller_detail::gLiveControllers.load(); }

EngineHost* VelmorCoreOperationMainController::host() const { return coordinator_.daemonController(); }

std::string VelmorCoreOperationMainController::profileName() const {
  std::lock_guard lock(mutex_);
  return profileName_;
}

// Returns a shared_ptr copied under the lock, so the caller can use the manager after the lock is
// released. It is null until installManager has run, and stays null when the operation fails or is
// cancelled before that, so callers test it.
std::shared_ptr<OperationManager> VelmorCoreOperationMainController::operationManager() const {
  std::lock_guard lock(mutex_);
  return operationManager_;
}

nlohmann::json VelmorCoreOperationMainController::opProgressDict() const {
  return messages_.opProgressDict();
}

// Falls back to the request's name while the account record is not filled, or when its name is not
// valid, so messages and state files have a name to use even after a failed preparation.
std::string VelmorCoreOperationMainController::accountName() const {
  std::string name = userObject_.userName();
  return isValidAccountName(name) ? name : request_.userName();
}

void VelmorCoreOperationMainController::writeTraceWithString(std::string_view text,
                                                             bool shouldWriteImmediately) const {
  EngineTrace::interactive(platform::format("[%@] %@ ", opModelData_->operationNameForTrace(), text),
                           shouldWriteImmediately);
}

// --- Begin and the operation's thread ---

void VelmorCoreOperationMainController::beginOperationWithDetails(const CoreOperationRequest& request) {
  using namespace main_controller_detail;
  // Written before the thread starts. Starting a thread makes earlier writes visible to it, so
  // runOperation can read the request without the lock.
  request_ = request;
  {
    std::lock_guard lock(mutex_);
    profileName_ = request.profileName();
  }
  operationType_.store(narrowed(request.operationType()));
  operationDetailedType_.store(narrowed(request.operationDetailedType()));
  // What the coordinator reads of the model while the operation is prepared.
  opModelData_->setOperationType(narrowed(request.operationType()));
  opModelData_->setOperationDetailedType(narrowed(request.operationDetailedType()));
  opModelData_->setOperationStartType(narrowed(request.operationStartType()));
  opModelData_->setServerType(narrowed(request.serverType()));
  opModelData_->setOperationNameForTrace(
      VelmorOperationDataModel::traceNameForOperationType(request.operationType()).value_or(""));

  // The thread keeps the controller, and so its manager, until the operation is over.
  std::thread([self = shared_from_this()] {
    const std::string name = self->opModelData_->operationNameForTrace();
    // Linux allows 16 bytes for a thread name, the closing zero included, and refuses a longer
    // one, so the name is cut to 15.
    pthread_setname_np(pthread_self(),
                       (name.empty() ? std::string("Operation") : name).substr(0, 15).c_str());
    self->runOperation();
  }).detach();
}

void VelmorCoreOperationMainController::runOperation() {
  try {
    // A set value is the text of the failure; nullopt means the preparation succeeded. The start
    // message is asked for in both cases, and only after this call, which builds the template the
    // messages draw on.
    auto failure = initializeOperationWithDetails(request_);
    sendStartTCPToClientForOperation();
    std::shared_ptr<OperationManager> manager;
    if (!failure) {
      std::string reason;
      manager = initializeManager(reason);
      // A missing manager counts as a failure even when no reason was given; the operation then
      // ends with kUnknownOperationError.
      if (!manager) failure = reason.empty() ? std::string(kUnknownOperationError) : reason;
    }
    if (failure) {
      completeWithFailure(*failure);
    } else if (!installManager(manager)) {
      // Stopped while it was being prepared: it ends cancelled, and no manager runs.
      operationDidCompleteWithStatus(
          kStatusCancelled, OperationStatusData::forState(VelmorOperationDataModel::kStateCancelled, {}, {}));
    } else {
      // Runs on this thread and is expected to return once the manager has reported its end: the
      // check further down turns a return without a report into a failure.
      manager->startOperationExecutionWithDetails(request_);
    }
  } catch (const std::exception& error) {
    writeTraceWithString(std::string("The operation stopped on an error: ") + error.what(), true);
  } catch (...) {
    writeTraceWithString("The operation stopped on an error", true);
  }
  // A manager that returned without its report, or an end that threw, still ends the operation.
  try {
    if (!completionBegun_.load()) completeWithFailure(kStoppedUnexpectedlyError);
  } catch (...) {
    writeTraceWithString("The end of the operation stopped on an error", true);
  }
  // Has its own try block because an exception that leaves a thread's function terminates the
  // whole process, and because the slot must still be given back when one of the blocks above
  // failed.
  try {
    processOperationCompletion();
  } catch (...) {
  }
}

// Settles the race with a cancel. Both sides take mutex_: if the cancel came first, the flag is
// seen here and the manager is dropped; if this came first, the cancel finds the manager and calls
// it. False means the caller has to end the operation as cancelled.
bool VelmorCoreOperationMainController::installManager(const std::shared_ptr<OperationManager>& manager) {
  std::lock_guard lock(mutex_);
  if (cancelledBeforeManager_) {
    // Preparing the model may have set it running again.
    opModelData_->setOperationCurrentState(VelmorOperationDataModel::kStateCancelled);
    return false;
  }
  operationManager_ = manager;
  return true;
}

void VelmorCoreOperationMainController::completeWithFailure(std::string_view description) {
  if (completionBegun_.load()) return;
  // The clients' messages need the template even when preparing it was where the operation stopped.
  if (!opProgressDict().is_object()) initializeOpProgressDict();
  writeTraceWithString(description, true);
  // Set before the completion is reported, so code that reads the model during the report sees the
  // failed state.
  opModelData_->setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(std::string(description));
  error.setFailureType(OperationFailureType::critical);
  operationDidCompleteWithStatus(
      kStatusFailed, OperationStatusData::forState(VelmorOperationDataModel::kStateFailed, {}, error));
}

// --- Initialisation ---

std::optional<std::string> VelmorCoreOperationMainController::initializeOperationWithDetails(
    const CoreOperationRequest& request) {
  // The order matters: the profile is needed to fill the account record, and the model is then set
  // up from both. The first problem found decides the text returned, so an unknown operation type
  // is named even when the profile is unknown too.
  const std::string requestedAccount = request.userName();
  profile_ = OperationProfile::forName(request.profileName());
  if (profile_) {
    notifySpecialFailureState_.store(
        OperationProfileSettings::notifySpecialFailureStateForUser(*profile_, requestedAccount));
    const std::string port = velmor::DaemonServices::shared()->getZTSSrvPort(profile_->name);
    OperationAccountRecord::setUserDataWithUserName(userObject_, *profile_, requestedAccount, port);
  }
  std::optional<std::string> failure;
  // Compares the request's own 64-bit number and not the narrowed one, so an out-of-range value is
  // refused here as well.
  if (request.operationType() < CoreOperationRequest::kOnlineBackup ||
      request.operationType() > CoreOperationRequest::kLocalRestore) {
    failure = std::string(kUnknownOperationError);
  } else if (!profile_) {
    failure = std::string(OperationAccountRecord::kInvalidAccountDetails);
  } else {
    failure =
        OperationModelSetup::setOperationDataObjectWithDict(*opModelData_, userObject_, request, *profile_);
  }
  // From here on the steps also run after a failure, since the failed completion needs the message
  // template and initialised logs.
  initializeOpProgressDict();
  OperationLogs::Details details{opModelData_, std::nullopt, profile_};
  // A set sent within the request wins, even an empty one. The set file is read only when the key
  // is absent and the profile is known; otherwise the details carry no set.
  if (request.operationData().contains("restoreSetDictionary")) {
    details.restoreSetDictionary = request.restoreSetDictionary();
  } else if (profile_) {
    // A console restore names its own set file; the shared one is another restore's.
    if (const auto set = RestoreRequestFiles::restoreSet(request, *profile_)) {
      // The list becomes an object with the paths as keys, so a path listed twice appears once.
      nlohmann::json listed = nlohmann::json::object();
      for (const std::string& path : *set) listed[path] = true;
      details.restoreSetDictionary = std::move(listed);
    }
  }
  logsManager_->initializeLogsInfoWithUserData(userObject_, request.profileName(), details);
  logsManager_->setNotifySpecialFailureState(notifySpecialFailureState_.load());
  return failure;
}

std::shared_ptr<OperationManager> VelmorCoreOperationMainController::makeOperationManager(
    OperationManagerKind kind) {
  OperationManagerSetup setup;
  // Needs a controller already owned by a shared_ptr, as shared_from_this throws otherwise.
  setup.controllerDelegate =
      std::static_pointer_cast<VelmorCoreOperationManagerProtocols>(shared_from_this());
  setup.userObject = userObject_;
  setup.profile = profileName();
  setup.operationData = opModelData_;
  setup.notifySpecialFailureState = notifySpecialFailureState_.load();
  // A factory supplied by the host takes precedence. With no host, or with a host that supplies
  // none, the standard factory is made here.
  std::shared_ptr<OperationManagerFactory> factory;
  if (EngineHost* engineHost = host()) factory = engineHost->operationManagerFactory();
  if (!factory) factory = std::make_shared<OperationManagerFactory>(host());
  return factory->makeOperationManager(kind, setup);
}

// --- Cancel, pause, resume, bandwidth ---

void VelmorCoreOperationMainController::cancelOperationWithDetails(const CoreOperationRequest& request) {
  using namespace main_controller_detail;
  std::shared_ptr<OperationManager> manager;
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock. A cancel during the preparation sets the state to cancelled below, so
    // a repeated cancel normally stops here.
    if (!isRunningOrPaused(opModelData_->operationCurrentState())) return;
    // Stored before the manager is told, so the end steps can tell why the operation stopped; the
    // automatic power-off depends on it. Without the key the earlier type stays.
    if (request.operationData().contains("cancelType"))
      opModelData_->setOperationCancellationType(narrowed(request.cancelType()));
    manager = operationManager_;
    if (!manager) {
      cancelledBeforeManager_ = true;
      opModelData_->setOperationCurrentState(Model::kStateCancelled);
    }
  }
  writeTraceWithString("Operation Cancelled", true);
  // Called with the lock released, because the manager's events come back into methods of this
  // class that take mutex_ themselves.
  if (manager) manager->cancelOperation();
}

void VelmorCoreOperationMainController::pauseResumeOperationWithPauseState(bool pause,
                                                                           const CoreOperationRequest&) {
  using namespace main_controller_detail;
  if (!isRunningOrPaused(opModelData_->operationCurrentState())) return;
  const auto manager = operationManager();
  // A pause that comes before the manager is installed has no effect: nothing is stored for later
  // and the clients are told nothing.
  if (!manager) return;
  if (pause) {
    manager->pauseOperation();
  } else {
    manager->resumeOperation();
  }
  if (userObject_.serverType() == 3) manager->SetLatestBandwidthThrottleValueForRsync();
  // The pause state goes to a file for scheduled operations alone, and after the manager has been
  // asked, as does the push to the clients.
  if (opModelData_->operationStartType() == CoreOperationRequest::kScheduleStart)
    OperationStateFiles::writePauseState(accountName(), pause);
  pushPauseResumeState();
}

void VelmorCoreOperationMainController::bandwidthThrottleChanged() {
  if (const auto manager = operationManager()) manager->resetBandwidthThrottle();
}

// --- Messages ---

void VelmorCoreOperationMainController::initializeOpProgressDict() {
  const CoreOperationRequest& r = request_;
  // Uses accountName(), which prefers the account record, so the normal path calls this after the
  // record is filled. When the template is built late by completeWithFailure, the request's name
  // may stand in.
  messages_.initializeOpProgressDict(
      {r.operationType(), r.operationDetailedType(), r.operationStartType(), accountName(), r.profileName()},
      *opModelData_);
}

nlohmann::json VelmorCoreOperationMainController::messageOfType(int progressType) const {
  return messages_.messageWithProgressType(progressType);
}

void VelmorCoreOperationMainController::sendStartTCPToClientForOperation() {
  // Off the operation's thread, so the preparation never waits for a client.
  platform::DispatchQueue::global()->async(
      [self = shared_from_this()] { self->messages_.sendStartTCPToClientForOperation(); });
}

void VelmorCoreOperationMainController::sendTCPMessageWithData(const nlohmann::json& message, int withType) {
  messages_.sendTCPMessageWithData(message, withType);
}

void VelmorCoreOperationMainController::pushPauseResumeState() {
  messages_.pushPauseResumeState(*opModelData_);
}

// With no manager yet, an empty object is passed on and the messages are left with the model
// alone.
void VelmorCoreOperationMainController::resendLastProgress() {
  nlohmann::json last = nlohmann::json::object();
  if (const auto manager = operationManager()) last = manager->getLastProgressDictionary();
  messages_.resendLastProgress(last, *opModelData_);
}

// --- Manager events ---

void VelmorCoreOperationMainController::operationDidStart() {
  messages_.operationDidStart();
  startWritingForAllLogFiles();
}

void VelmorCoreOperationMainController::operationDidReceiveSuccessFileData(const nlohmann::json& progress) {
  const int type = opModelData_->operationType();
  const bool restore = type == CoreOperationRequest::kOnlineRestore || type == CoreOperationRequest::kLocalRestore;
  const auto name = progress.find("filename");
  // The string test must come before get_ref, which throws on another type. The progress object is
  // copied only when a restored name holds a double slash; in the other cases it is passed on
  // unchanged.
  if (restore && name != progress.end() && name->is_string() &&
      name->get_ref<const std::string&>().find("//") != std::string::npos) {
    // The clients, the console and the logs show the restored file's name, not the list's spelling of it.
    nlohmann::json shown = progress;
    shown["filename"] = UnreportedListedFiles::withSingleSlashes(name->get<std::string>());
    updateLogsinfoWithMsg(messages_.operationDidReceiveSuccessFileData(shown, *opModelData_));
    return;
  }
  updateLogsinfoWithMsg(messages_.operationDidReceiveSuccessFileData(progress, *opModelData_));
}

void VelmorCoreOperationMainController::operationDidReceiveErrorFileData(
    const velmor::VelmorOperationErrorDataModel& error) {
  updateLogsinfoWithError(error);
}

void VelmorCoreOperationMainController::operationDidRecordProgress(const OpenOperationRecord::Progress& progress,
                                                                   std::uint64_t sequence) {
  logsManager_->recordProgress(progress, sequence);
}

// --- The logs ---

void VelmorCoreOperationMainController::startWritingForAllLogFiles() {
  logsManager_->updateTaskStartStatusInLogFiles();
}

void VelmorCoreOperationMainController::updateLogsinfoWithMsg(const nlohmann::json& message) {
  using namespace main_controller_detail;
  const auto found = message.find("progressData");
  // A message without progress data is neither logged nor sent to the remote side.
  if (found == message.end()) return;
  const nlohmann::json& progress = *found;
  // textOf gives empty text for an unknown key and reports nothing, so these key names must stay
  // exactly as the message spells them; a changed one would silently stop the log lines.
  const std::string mode = textOf(progress, "tansferMode");
  if (textOf(progress, "fileTransferedStatus") == "Done" && mode != "[Sync File]") {
    std::string file = textOf(progress, "filename");
    // Online restore names are logged as absolute paths: "docs/a.txt" becomes "/docs/a.txt", and
    // an empty name becomes "/".
    if (opModelData_->operationType() == CoreOperationRequest::kOnlineRestore &&
        (file.empty() || file.front() != '/'))
      file.insert(0, "/");
    logsManager_->updateProgressInLogsFileWithMsg(
        platform::format(" %@ [%@] File: %@ File size: %@", mode, upperCased(DKUtility::getSessionLogTime()),
                         file, textOf(progress, "filesize")),
        false, false);
  }
  // Independent of the test above: files still in progress and synced files get no log line but
  // are still sent, unless the operation was started as kCDPStart.
  if (opModelData_->operationStartType() != CoreOperationRequest::kCDPStart)
    logsManager_->sendRemoteOperationProgressWithData(message);
}

void VelmorCoreOperationMainController::updateLogsinfoWithError(
    const velmor::VelmorOperationErrorDataModel& error) {
  // Comes before the hold-back below, so a missing file whose record has the failure type is
  // reported as failed even when its text is kept for the end.
  if (error.FailureType() == OperationFailureType::failure) logsManager_->fileDidFail(error);
  const std::int64_t code = error.errorCode();
  const bool special = code == VelmorOperationErrorDataModel::kFileMissingCode ||
                       code == VelmorOperationErrorDataModel::kPathNotFoundCode;
  if (special && !notifySpecialFailureState_.load()) {
    // Held back: they reach the details log as one block at the end.
    std::lock_guard lock(mutex_);
    // Each text is preceded by a line break: the errors "A" and "B" are kept as "\nA\nB". The lock
    // is needed because the end steps take the string from here.
    skipErrorStr_ += "\n" + error.errorDescription();
    return;
  }
  logsManager_->updateProgressInLogsFileWithMsg(error.errorDescription(), false, false);
}

void VelmorCoreOperationMainController::taskCompleteStatusUpadateInAllLogFiles(
    int status, const nlohmann::json& withStatusData) {
  using namespace main_controller_detail;
  // One branch is a temporary, so the conditional yields a copy, and the const reference keeps
  // that copy alive until the method returns.
  const nlohmann::json& operationData =
      withStatusData.contains("operationData") ? withStatusData["operationData"] : nlohmann::json::object();
  // The contains test is required: on a const JSON object, operator[] with a missing key is
  // undefined behaviour.
  const nlohmann::json errorData = operationData.is_object() && operationData.contains("errorData")
                                       ? operationData["errorData"]
                                       : nlohmann::json::object();
  const std::string user = accountName();
  EngineHost* engineHost = host();

  // 1. The service no longer knows this device: the computer was adopted by another.
  if (status == kStatusFailed &&
      textOf(errorData, "errorDescription").find("Reason: Failed to get the device information.") !=
          std::string::npos &&
      engineHost)
    engineHost->stopAllOperationOnMachineAdoptforUser(user, userObject_.deviceID());

  // 2. An account cancelled, expired or blocked, or a changed password: the device is no longer trusted.
  const std::int32_t code = opModelData_->operationErrorCode();
  if (code == 1001 || code == 1005 || code == 1006)
    services_.updateTrustInfoForUser(user, nlohmann::json{{"twofaType", "0"}});

  // 3. The held-back errors of missing files, as one block.
  std::string skipped;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves the member empty, so a second pass would not log the block again, and the
    // logging itself happens without the lock.
    skipped.swap(skipErrorStr_);
  }
  // The block is logged as information and not as errors: "Error Info: x" becomes "Info: x".
  if (!skipped.empty())
    logsManager_->updateProgressInLogsFileWithMsg(replacedAll(std::move(skipped), "Error Info", "Info"),
                                                  false, false);

  // 4. Backup-set folders the enumeration could not read.
  const std::int32_t type = opModelData_->operationType();
  const bool backup =
      type == CoreOperationRequest::kOnlineBackup || type == CoreOperationRequest::kLocalBackup;
  // The conditions are evaluated from left to right, so profile_ is known to be set before it is
  // dereferenced, and the folders are looked up only for backups that can have such a record.
  if (backup && opModelData_->operationStartType() != CoreOperationRequest::kCDPStart &&
      DKUtility::isMojaveOrLaterOS() && profile_ &&
      !OperationProfileSettings::permissionDeniedFolders(*profile_, user, type, OperationDetailedType())
           .empty()) {
    // The manager makes the entry when there is one. An operation that ended before a manager was
    // installed has it written straight into the model, so the logs finished in step 5 can still
    // find it there.
    if (const auto manager = operationManager()) {
      manager->updateOperationExtraDataWithKey(VelmorOperationDataModel::kPermissionDeniedBackupsetFolders);
    } else {
      opModelData_->setOperationExtraDataValue(VelmorOperationDataModel::kPermissionDeniedBackupsetFolders,
                                               1);
    }
  }

  // 5. The logs finish and send the completion message.
  logsManager_->updateCompleteStatusInInLogFiles(status, withStatusData);
}

// --- End steps ---

nlohmann::json VelmorCoreOperationMainController::completionMessage(int status,
                                                                    const nlohmann::json& statusData,
                                                                    bool withStatus) const {
  // Without a status this is the plain message of the completed type, and both status arguments
  // are ignored.
  if (!withStatus) return messageOfType(OperationProgressMessages::kCompleted);
  return messages_.completionMessageWithStatus(status, statusData);
}

void VelmorCoreOperationMainController::updateQuotaDetails(double bytes) {
  OperationStateFiles::updateQuotaDetails(accountName(), bytes);
}

bool VelmorCoreOperationMainController::isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled() const {
  // A job the service's stop ended never powers the computer off: the stop may be an upgrade.
  if (opModelData_->operationCancellationType() == VelmorOperationDataModel::kCancelServiceStopped) return false;
  // An operation whose profile could not be resolved never asks for a power-off.
  return profile_ && OperationProfileSettings::isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled(
                         *profile_, accountName());
}

void VelmorCoreOperationMainController::changePermissionForRestoreLocationRecursively() {
  const std::string destination = opModelData_->restoreDestinationPath();
  // Without a profile or a destination nothing is touched, so an empty path never reaches the
  // recursive change.
  if (!profile_ || destination.empty()) return;
  const auto result = RestoredTreePermissions::changePermissionForRestoreLocationRecursively(
      *profile_, destination, userObject_.mpcName(), accountName(), opModelData_->serverType());
  // An error is traced and goes no further; the result of the restore does not change because of
  // it.
  if (result.error != 0)
    writeTraceWithString(
        platform::format("Permissions of the restored files could not all be set: errno %d", result.error));
}

void VelmorCoreOperationMainController::processOperationCompletion() {
  // The exchange lets the first caller through and turns later ones away, even on different
  // threads, so the slot is not released twice.
  if (completionProcessed_.exchange(true)) return;
  // A console restore's own set files are done with.
  RestoreRequestFiles::remove(request_);
  // The coordinator keeps the slot under the request's account name.
  coordinator_.operationCompletedWithOperationType(OperationType(), request_.userName());
}

// --- Volume gone ---

void VelmorCoreOperationMainController::volumeUnmountNotificationForVolumeName(
    const std::string& volumePath) {
  // Only an absolute path can be compared with the backup set; an empty or relative one is
  // ignored.
  if (volumePath.empty() || volumePath.front() != '/') return;
  const std::string volume = platform::Paths::standardize(volumePath);
  const std::int32_t type = opModelData_->operationType();
  // Taken once and held for the whole method, so both parts below work with the same manager.
  // Without one, a matching backup folder is traced but nothing is marked.
  const auto manager = operationManager();
  if (type == CoreOperationRequest::kOnlineBackup || type == CoreOperationRequest::kLocalBackup) {
    for (const std::string& path : opModelData_->operationSet()) {
      // Both sides are standardised before they are compared, so a different spelling of the same
      // path does not hide a match.
      if (!platform::Paths::isInside(platform::Paths::standardize(path), volume)) continue;
      writeTraceWithString(
          platform::format("Volume UnMounted observed during interactive backup: %@", volumePath));
      if (manager)
        manager->updateOperationExtraDataWithKey(VelmorOperationDataModel::kEjectedDriveDuringEnumeration);
      // One folder on the volume is enough: the operation is marked once, however many of its
      // folders were there.
      break;
    }
  }
  // A separate question from the loop above, so a local backup can meet both: a source folder and
  // the destination on the same volume. Here the drive path must be the volume itself; a folder
  // inside it does not match.
  const std::string drive = opModelData_->localBackupDrivePath();
  if (!manager || drive.empty() || platform::Paths::standardize(drive) != volume) return;
  // The type picks the manager's call, so an online operation ends here without one, even when a
  // drive path is set.
  if (type == CoreOperationRequest::kLocalBackup) manager->localBackupDestinationEjectedDuringBackup();
  if (type == CoreOperationRequest::kLocalRestore) manager->localBackupDestinationEjectedDuringRestore();
}

}  // namespace velmor::daemon
