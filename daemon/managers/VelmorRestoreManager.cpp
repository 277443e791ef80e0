/*
 * Carries one restore from request to report. startOperationExecutionWithDetails checks and
 * prepares on the caller's thread, starts the list writer, then blocks until the end is signalled;
 * meanwhile a finished engine list starts its engine run. The end of the lists (handleCreationEnd)
 * and the end of the engines (handleAllEnginesDone) can come in either order. Both are handled on
 * managerQueue_, where the creation and engine states kept in the model decide which of them calls
 * completeRestore. Steps there rely on the queue's serial order, while doneMutex_ guards the two
 * flags the blocked caller waits on.
 */
#include "daemon/managers/VelmorRestoreManager.h"

#include <cerrno>
#include <cstring>

#include "common/foundation/DKUtilityFiles.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationModelSetup.h"
#include "daemon/engine/OperationStatusData.h"
#include "daemon/engine/RestoreDestination.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

using Model = VelmorOperationDataModel;

namespace detail_restore_manager {

constexpr int kOnlineRestore = 2;
constexpr int kLocalRestore = 3;
// Equal to kLocalRestore by value only: this one is compared with the model's server type, that
// one with its operation type, so the two must not be swapped or merged.
constexpr int kRsync = 3;
// The writer has begun writing or searching.
constexpr int kFileCreationStarted = 4001;

// A missing key and an empty string both give an empty text with `invalid` untouched, which the
// caller takes as "not given". A value of another JSON type sets `invalid`, and nothing here
// resets it, so the caller starts it at false.
std::string requestText(const CoreOperationRequest& request, std::string_view key, bool& invalid) {
  const nlohmann::json& data = request.operationData();
  const auto found = data.find(std::string(key));
  if (found == data.end()) return {};
  if (!found->is_string()) {
    invalid = true;
    return {};
  }
  return found->get<std::string>();
}

}  // namespace detail_restore_manager

// `timings` is copied into the base, not moved, because its clock is read again for the default
// search maker. Two queues are used so that a long search on the restore queue does not hold up
// the end handling on the manager's queue.
VelmorRestoreManager::VelmorRestoreManager(std::shared_ptr<OperationManagerHost> host, EngineTimings timings,
                                           VelmorRestoreProcessesFilesCreator::SearchMaker makeSearch)
    : VelmorCoreOperationManager(std::move(host), timings),
      makeSearch_(makeSearch ? std::move(makeSearch)
                             : VelmorRestoreProcessesFilesCreator::controllerSearchMaker(timings.clock)),
      restoreQueue_(platform::DispatchQueue::serial("restoreSearchQueue")),
      managerQueue_(platform::DispatchQueue::serial("restoreManagerQueue")) {}

// Covers a manager dropped before completeRestore ran. The tunnel may never have been launched, or
// may already be stopped, when this is called.
VelmorRestoreManager::~VelmorRestoreManager() { tunnel_.stop(); }

// Works on a copy of the account and stores it back on each way out, so the SSL flag is recorded
// even when the restore is failed here. On success the stored port argument names the local end of
// the tunnel, and initializeRestoreOperation reads it from there.
bool VelmorRestoreManager::checkForSSL() {
  VelmorUserData account = userObject();
  const bool ssl = VelmorSSLTunnel::shouldEnableSSL();
  account.setIsSSL(ssl);
  // Any tunnel left from an earlier call is stopped before a new one is launched, so one manager
  // holds at most one.
  cleanExecutables();
  if (!ssl) {
    account.setPort("--port=65368");
    setUserObject(account);
    writeTraceWithString("The secure tunnel is switched off (SKeyL); rsync runs only through it", true);
    failOperation(kTunnelRequiredError, OperationFailureType::critical);
    return false;
  }
  std::string error;
  const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath());
  const auto configuration = VelmorSSLTunnel::configurationFor(
      VelmorSSLTunnel::Role::Restore, account.userName(), account.zTSServerIP(), proxy, error);
  // Without a configuration the launch is not attempted; `error` then holds whatever
  // configurationFor reported, otherwise the launch's own reason.
  if (!configuration || !tunnel_.launchStunnel(*configuration, error)) {
    setUserObject(account);
    writeTraceWithString("The secure tunnel did not start: " + error, true);
    failOperation(VelmorSSLTunnel::kTunnelFailedError, OperationFailureType::critical);
    return false;
  }
  // The port is known only after the launch. If the tunnel accepts on 50123, for example, the
  // account gets "--port=50123".
  const std::string port = std::to_string(tunnel_.acceptPort());
  account.setPort("--port=" + port);
  setUserObject(account);
  writeTraceWithString("Secure tunnel started on local port " + port, true);
  return true;
}

void VelmorRestoreManager::cleanExecutables() { tunnel_.stop(); }

// Only traces and stops the tunnel; the operation's state is not changed here.
void VelmorRestoreManager::disableSSLAndKillSSLExe() {
  writeTraceWithString("The secure tunnel was given up; the restore ends without a plain connection", true);
  cleanExecutables();
}

// Returns a copy taken under the lock, so a caller on another thread never sees the table half
// assigned. It is empty until an rsync restore has built its arguments.
EngineArgumentTable VelmorRestoreManager::disableSSLArguments() const {
  std::lock_guard lock(argumentsMutex_);
  return disableSSLArguments_;
}

// The manager must already be owned by a shared_ptr, so this cannot be used from the constructor
// or the destructor. The static cast holds because the object is this final class.
std::shared_ptr<VelmorRestoreManager> VelmorRestoreManager::self() {
  return std::static_pointer_cast<VelmorRestoreManager>(shared_from_this());
}

// Queues a step that takes no arguments. The weak pointer keeps a waiting step from prolonging the
// manager's life; if the manager is gone by then, the step is skipped.
void VelmorRestoreManager::post(void (VelmorRestoreManager::*step)()) {
  managerQueue_->async([weak = std::weak_ptr<VelmorRestoreManager>(self()), step] {
    if (const auto manager = weak.lock()) ((*manager).*step)();
  });
}

// --- The run ---

void VelmorRestoreManager::startOperationExecutionWithDetails(const CoreOperationRequest& request) {
  // Without a usable model there is no start notice and no wait: the operation is completed on
  // this thread and neither the writer nor the engines are touched.
  if (!setOperationDataWithDetails(request)) {
    completeOperation();
    return;
  }
  if (const auto controller = controllerDelegate()) controller->operationDidStart();
  // The set files are checked first, so a refused one ends the restore before a tunnel or any
  // argument is prepared. In both refusals completeRestore sets completed_ before the wait below,
  // which then returns at once.
  if (!takeRequestSetFiles(request) || !initializeRestoreOperation()) {
    // Nothing has run: the end is reported here, once.
    managerQueue_->sync([this] { completeRestore(); });
  } else {
    startEngineFilesCreation(request);
  }
  {
    std::unique_lock lock(doneMutex_);
    doneChanged_.wait(lock, [this] { return completed_; });
  }
  // Nothing of the writer runs past this point: its own end has been heard, and its queue is drained.
  if (creator_) {
    // The writer reports to this manager through a plain `this`, so returning while it still runs
    // could leave it calling a destroyed object. creator_ is null when the set-up was refused, and
    // there is then no writer's end to wait for.
    std::unique_lock lock(doneMutex_);
    doneChanged_.wait(lock, [this] { return writerEnded_; });
  }
  // An empty synchronous block returns only after everything queued before it. The restore queue
  // goes first because its last blocks may still post to the manager's queue, which is drained
  // second.
  restoreQueue_->sync([] {});
  managerQueue_->sync([] {});
}

// Runs both keys through the same check and fails the operation at the first one refused; a key
// that is absent or empty is passed over. The home folder itself is refused as well as anything
// outside it.
bool VelmorRestoreManager::takeRequestSetFiles(const CoreOperationRequest& request) {
  const auto& profile = operationProfile();
  bool invalid = false;
  for (const std::string_view key :
       {std::string_view("restoreSetPath"), std::string_view("restoreSetSizePath")}) {
    const std::string path = detail_restore_manager::requestText(request, key, invalid);
    if (path.empty() && !invalid) continue;
    // A file of the restore's own: it must lie in the profile's home, where it is read with the care a
    // user's file takes.
    const bool inHome = profile && !path.empty() && path.front() == '/' &&
                        path.find('\0') == std::string::npos &&
                        platform::Paths::isInside(platform::Paths::standardize(path), profile->home) &&
                        platform::Paths::standardize(path) != platform::Paths::standardize(profile->home);
    if (invalid || !inHome) {
      writeTraceWithString(platform::format("Refused restore set file %@ of the request", std::string(key)),
                           true);
      failOperation(kSetFileError, OperationFailureType::critical);
      return false;
    }
    // Stored in standardized form, the same form the home check was made on.
    if (key == "restoreSetSizePath") restoreSetSizePath_ = platform::Paths::standardize(path);
  }
  return true;
}

bool VelmorRestoreManager::checkRestoreLocation() {
  const auto& profile = operationProfile();
  const std::string location = operationData()->restoreDestinationPath();
  int error = 0;
  // Without a profile prepare is not called and `error` stays 0. The trace then uses EACCES, since
  // the text for error 0 would read as success.
  const auto prepared = profile ? RestoreDestination::prepare(location, *profile, &error) : std::nullopt;
  if (!prepared) {
    writeTraceWithString(platform::format("Restore location %@ refused: %@", location,
                                          std::string(std::strerror(error ? error : EACCES))),
                         true);
    failOperation(RestoreDestination::kCannotBeWritten, OperationFailureType::critical);
    return false;
  }
  // The model now holds the prepared path, and the engine arguments read it from there, so this
  // must come before they are built.
  operationData()->setRestoreDestinationPath(*prepared);
  return true;
}

// Either test is enough: the drive is the account's known destination, or it is a volume strictly
// below the volumes root. An empty drive path fails both, and an empty known path never matches.
bool VelmorRestoreManager::checkLocalSource() {
  const std::string drive = operationData()->localBackupDrivePath();
  const auto& profile = operationProfile();
  const std::string known =
      profile ? OperationModelSetup::getLocalBackupDrivePath(*profile, userObject().userName())
              : std::string();
  const std::string volumes = platform::Paths::volumesRoot();
  const bool isKnown = !drive.empty() && !known.empty() && platform::Paths::standardize(drive) == known;
  const bool isMountedVolume = !drive.empty() && platform::Paths::isInside(drive, volumes) &&
                               platform::Paths::standardize(drive) != platform::Paths::standardize(volumes) &&
                               DKUtility::isVolume(drive);
  if (isKnown || isMountedVolume) return true;
  writeTraceWithString(
      platform::format("Local restore source %@ is neither the account's destination nor a volume", drive),
      true);
  failOperation(kDestinationError, OperationFailureType::critical);
  return false;
}

// The order matters: the location and source checks come before the tunnel, and the tunnel before
// the arguments, which need its port. False sends the caller straight to completeRestore, whether
// the reason was a refusal or a cancel.
bool VelmorRestoreManager::initializeRestoreOperation() {
  const auto model = operationData();
  if (!model) return false;
  // Where the files go and where they come from are checked before anything runs.
  if (!checkRestoreLocation()) return false;
  if (model->operationType() == detail_restore_manager::kLocalRestore && !checkLocalSource()) return false;
  // Rsync restores go only through this restore's own secure tunnel: never in clear.
  const bool rsync = model->serverType() == detail_restore_manager::kRsync;
  if (rsync && !checkForSSL()) return false;

  RestoreArgumentValues v;
  // Comes after the checks, so a restore refused by them prepares no secret files. It also fills
  // in the two paths that go into the argument table.
  if (!prepareUtilitySecretFiles(v.passwordFilePath, v.privateKeyFilePath)) return false;
  const VelmorUserData& account = userObject();
  v.userName = account.userName();
  v.loggedUserName = account.loggedUserName();
  v.storageServer = account.zTSServerIP();
  // For rsync this is the tunnel's port argument, stored by checkForSSL just before.
  v.portArgument = account.port();
  v.deviceID = account.deviceID();
  v.mpcName = account.mpcName();
  v.isDefaultKeyAccount = account.isDefaultKeyAccount();
  v.operationType = model->operationType();
  v.serverType = model->serverType();
  v.destinationForEngine = model->destinationForEngine();
  v.restoreDestinationPath = model->restoreDestinationPath();
  v.workFolder = pathForOperationFolder();
  v.bandwidthFilePath = bandwidthThrottleEngineFilePath();
  v.proxyArgument = proxyArgument();
  // Without the key the table names no program, so a run fails to start rather than run a relative name.
  v.executablePath =
      ConfiguredPath::forKey(EngineArgumentTable::executableKeyForServerType(v.serverType)).value_or("");
  EngineArgumentTable table = RestoreArgumentTable::setRestoreArguments(v);
  // The table is copied before it is moved to the engines, and only the copy gets the other port.
  // The engines' own table keeps the tunnel's port.
  if (rsync) {
    EngineArgumentTable clear = table;
    clear.set(EngineArgumentKey::MPortArgument, "--port=65368");
    std::lock_guard lock(argumentsMutex_);
    disableSSLArguments_ = std::move(clear);
  }
  setOpEngineArguments(std::move(table));

  // A cancel or an eject may arrive from another thread during the set-up. Looking once more here
  // keeps the engine pool from being configured for an operation that is already over.
  const int state = model->operationCurrentState();
  if (state == Model::kStateCancelled || state == Model::kStateFailed) return false;
  return configureEnginesController();
}

void VelmorRestoreManager::startEngineFilesCreation(const CoreOperationRequest& request) {
  const auto model = operationData();
  // Set before the writer exists, so it cannot overwrite the state that didStartEngineFileCreation
  // sets once the writer is at work.
  model->setEngineFileCreationState(Model::kFileCreationRunning);
  const nlohmann::json& data = request.operationData();
  const auto sizes = data.find("restoreSetSize");
  // Sizes that are missing or not an array are passed on as "none"; they do not fail the restore.
  const std::optional<nlohmann::json> restoreSetSize =
      sizes != data.end() && sizes->is_array() ? std::optional<nlohmann::json>(*sizes) : std::nullopt;

  creator_ = std::make_shared<VelmorRestoreProcessesFilesCreator>(restoreQueue_, makeSearch_);
  creator_->setDelegate(this);
  // Rsync restores use the logged-in user name, the others the account's user name.
  creator_->setUserName(model->serverType() == detail_restore_manager::kRsync ? userObject().loggedUserName()
                                                                              : userObject().userName());
  creator_->setProfileName(profile());
  creator_->setPathForOperationFolder(pathForOperationFolder());
  creator_->setAccount(std::make_shared<VelmorUserData>(userObject()));
  creator_->setSupportFileManager(std::make_shared<VDSupportFileManager>(filePathManager()));
  creator_->setProxyObject(proxyObject());
  creator_->setOperationProfile(operationProfile());
  creator_->setRestoreSetSizeFilePath(restoreSetSizePath_);
  creator_->setCluPath(
      ConfiguredPath::forKey(EngineArgumentTable::executableKeyForServerType(model->serverType()))
          .value_or(""));
  const int detailed = model->operationDetailedType();
  if (detailed == 6 || detailed == 7) creator_->setVersionForRestore(model->versionModel().version());
  if (const auto end = request.snapShotEndDate()) creator_->setSnapShotEndDate(*end);
  setEngineInputFilesCreator(creator_);
  // The set and all settings above must be in place before the start on the next line, because the
  // writer may begin work and report back from then on.
  creator_->setRestorSetWithFetchedDetailsOrFiles(request.restoreSetDictionary(), restoreSetSize);
  creator_->startProcessFileCreation();
}

// --- Stopping ---

void VelmorRestoreManager::cancelOperation() {
  // Only the call that moves the state out of running or paused stops the operation. A second
  // cancel, or one after a failure, finds neither state and does nothing.
  const auto model = operationData();
  if (model && (model->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateCancelled) ||
                model->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateCancelled)))
    stopOperation();
}

void VelmorRestoreManager::localBackupDestinationEjectedDuringRestore() {
  const auto model = operationData();
  // Same exchange as in cancelOperation, but to failed. If the user's cancel came first, both
  // exchanges fail and the operation stays cancelled, without the eject message.
  if (!model || !(model->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateFailed) ||
                  model->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateFailed)))
    return;
  // The reason is in place before the stop can end the operation.
  failOperation(kEjectedError, OperationFailureType::critical);
  stopOperation();
}

// --- The writer's reports ---

void VelmorRestoreManager::didStartEngineFileCreation() {
  // This value is neither "running" nor "done", and that is how handleAllEnginesDone knows that
  // lists may still come and that it must wait for them.
  operationData()->setEngineFileCreationState(detail_restore_manager::kFileCreationStarted);
}

void VelmorRestoreManager::didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& statistics,
                                                  const std::string& andFileName) {
  const int state = operationData()->operationCurrentState();
  // A list finished after a cancel or a failure is ignored, so it cannot start a new engine run.
  if (state == Model::kStateCancelled || state == Model::kStateFailed) return;
  setConsideredTotals(statistics.totalFilesConsidered, statistics.totalFileSizeConsidered);
  // Lists under any other file name still update the totals, but no engine is started for them.
  if (andFileName != VelmorOperationProcessesFilesCreator::kEngineFileName) return;
  // The total is raised before the engine starts, so the pool already counts this list when the
  // run begins. A total still negative at the end tells handleCreationEnd that no engine list was
  // made.
  enginesController()->setTotalEnginefileIndex(static_cast<std::int64_t>(index));
  createTempFileForOfflineLogin();
  enginesController()->startEngineForInputFileIndex(static_cast<std::int64_t>(index));
}

// A per-file failure is passed to the controller and the run goes on. Any other type is packed as
// "errorData" and sent through the normal end of the lists, so it also counts as the writer's own
// end and releases the waiting caller.
void VelmorRestoreManager::didEncounterFileErrorFileListCreationWithDetails(
    const VelmorOperationErrorDataModel& error) {
  if (error.FailureType() == OperationFailureType::failure) {
    writeTraceWithString(platform::format(
        "[Restore] operation encountered error during creation of file list %@", error.errorDescription()));
    if (const auto controller = controllerDelegate()) controller->operationDidReceiveErrorFileData(error);
    return;
  }
  // The writer's end: the lists cannot be made.
  didCompleteFileListCreationWithDetails(
      nlohmann::json{{"errorData", OperationStatusData::errorData(error)}});
}

// Reported with the per-file failure type, so the refused path shows up as an error of that file
// while the operation's state stays as it is.
void VelmorRestoreManager::didRefuseFileForInputList(const InputListRefusal& refusal) {
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(refusal.reason);
  error.setErrorFileName(refusal.path);
  error.setFailureType(OperationFailureType::failure);
  if (const auto controller = controllerDelegate()) controller->operationDidReceiveErrorFileData(error);
}

void VelmorRestoreManager::didFailToWriteInputFile(const std::string& path, const std::string& reason) {
  writeTraceWithString(platform::format("Input file %@ cannot be written: %@", path, reason), true);
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(std::string(kInputListError));
  error.setFailureType(OperationFailureType::critical);
  // The writer has stopped writing; its search is stopped too, and its own end follows.
  if (creator_) creator_->stopProcessFileCreation();
  // Posted with fromWriter false: the failure is handled at once, but writerEnded_ stays unset
  // until the writer's own end arrives, and startOperationExecutionWithDetails keeps waiting for
  // that.
  managerQueue_->async([weak = std::weak_ptr<VelmorRestoreManager>(self()),
                        details = nlohmann::json{{"errorData", OperationStatusData::errorData(error)}}] {
    if (const auto manager = weak.lock()) manager->handleCreationEnd(details, false);
  });
}

void VelmorRestoreManager::didCompleteFileListCreationWithDetails(
    const std::optional<nlohmann::json>& details) {
  managerQueue_->async([weak = std::weak_ptr<VelmorRestoreManager>(self()), details] {
    if (const auto manager = weak.lock()) manager->handleCreationEnd(details, true);
  });
}

void VelmorRestoreManager::handleCreationEnd(const std::optional<nlohmann::json>& details, bool fromWriter) {
  // Must come before the creationEnded_ test. After a failed write that flag is already set when
  // the writer's own end arrives; returning first would leave writerEnded_ false and the caller
  // blocked for good.
  if (fromWriter) {
    {
      std::lock_guard lock(doneMutex_);
      writerEnded_ = true;
    }
    doneChanged_.notify_all();
  }
  // A failed write and the writer's own end may both arrive: the first one counts.
  if (creationEnded_) return;
  creationEnded_ = true;
  const auto model = operationData();
  // Set before any branch below, so an engines' end handled later on this queue finds the lists
  // done and completes the restore instead of waiting.
  model->setEngineFileCreationState(Model::kFileCreationDone);
  const auto& pool = enginesController();
  const int state = model->operationCurrentState();
  if (state == Model::kStateRunning || state == Model::kStatePaused) {
    if (const auto controller = controllerDelegate()) controller->operationDidCompleteEngineFileGeneration();
    writeTraceWithString(platform::format("Current file Index: %lld|Total file Index: %lld",
                                          pool->currentEnginefileIndex(), pool->totalEnginefileIndex()));
    // Points into `details`, so it is valid only during this call. It is null when the lists ended
    // without an error.
    const nlohmann::json* errorData = details && details->is_object() && details->contains("errorData")
                                          ? &details->at("errorData")
                                          : nullptr;
    if (errorData) {
      const std::string description = errorData->value("errorDescription", std::string());
      const auto type = static_cast<OperationFailureType>(errorData->value("FailureType", 1));
      writeTraceWithString(
          platform::format("[Restore] operation terminated as error found during creation of file list %@",
                           description),
          true);
      // If a cancel got in after the state was read above, both exchanges fail and the cancelled
      // state is kept without a failure text. A type of `none` is raised to critical, so a failed
      // state always carries a real failure type.
      if (model->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateFailed) ||
          model->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateFailed))
        failOperation(description,
                      type == OperationFailureType::none ? OperationFailureType::critical : type);
      // Engines still at work must stop before the operation is completed. Their end arrives
      // through handleAllEnginesDone, which finds the creation state done and calls
      // completeRestore; with no engine busy, the restore is completed here.
      if (model->enginesProcessingState() == Model::kEnginesRunning &&
          !pool->didAllEnginesCompletedProcessingAndWaiting()) {
        // The engines' end completes the operation.
        writeTraceWithString("Terminate all engine operations if search failed");
        terminateAllOperation();
        return;
      }
      completeRestore();
      return;
    }
    // No engine list was made, for example because nothing was found to restore, so no engine ran
    // and no engines' end will come to complete the operation.
    if (pool->totalEnginefileIndex() < 0) {
      completeRestore();
      return;
    }
    if (pool->didAllEnginesCompletedProcessingAndWaiting()) {
      writeTraceWithString("Found engines processing complete in didCompleteFileListCreation");
      // Marks the engines as done, so a later engines' end is dropped by the first test in
      // handleAllEnginesDone.
      model->setEnginesProcessingState(Model::kEnginesDone);
      completeRestore();
      return;
    }
    // The engines' end came first and was put off by handleAllEnginesDone; it will not be reported
    // again, so the restore is completed here. If neither this nor the test above holds, engines
    // are still working and their end completes it.
    if (waitingForSearchToComplete_) {
      writeTraceWithString("Found operations in didCompleteFileListCreation waitingForSearchToComplete");
      model->setEnginesProcessingState(Model::kEnginesDone);
      completeRestore();
    }
    return;
  }
  // The operation was cancelled or had already failed. It is completed here only if the engines'
  // end has been seen; otherwise that is left to handleAllEnginesDone, which now finds the lists
  // done.
  if (waitingForSearchToComplete_) {
    writeTraceWithString(
        "Found operations cancelled in didCompleteFileListCreation waitingForSearchToComplete");
    model->setEnginesProcessingState(Model::kEnginesDone);
    completeRestore();
  }
}

// --- The engines' end ---

void VelmorRestoreManager::enginesControllerDidCompleteAllEnginesProcessing() {
  post(&VelmorRestoreManager::handleAllEnginesDone);
}

void VelmorRestoreManager::handleAllEnginesDone() {
  const auto model = operationData();
  // The engines' end is acted on once; a repeat, or one after handleCreationEnd marked the engines
  // done, stops here.
  if (model->enginesProcessingState() == Model::kEnginesDone) {
    writeTraceWithString(
        "Should Not Happen Ever--- Engines controller did complete all engines processing ecountered even "
        "when "
        "enginesProcessingState = EEngineProcessingCompleted. Not processing further");
    return;
  }
  writeTraceWithString("Engines Controller Completed All Engines Processing");
  model->setEnginesProcessingState(Model::kEnginesDone);
  // No engine needs the tunnel any more, so it is stopped even if the restore still has to wait
  // for its lists.
  cleanExecutables();
  const int creation = model->engineFileCreationState();
  // For example, the engines finish list 0 while the search is still going: the state is then
  // 4001, the flag is set, and handleCreationEnd completes the restore when the lists end.
  if (creation != Model::kFileCreationDone && creation != Model::kFileCreationRunning) {
    waitingForSearchToComplete_ = true;
    writeTraceWithString(
        "completeOperation called but eenginefilecreation not completed , EEngineFileCreationInprogress");
    return;
  }
  writeTraceWithString("Calling completeOperation from enginesControllerDidCompleteAllEnginesProcessing");
  completeRestore();
}

std::string VelmorRestoreManager::getUserAtServerArgument() {
  return RestoreArgumentTable::userAtServer(userObject().userName(), userObject().zTSServerIP());
}

// --- The end ---

void VelmorRestoreManager::completeRestore() {
  {
    // The lock is released before the work below, so this test alone would not stop two threads at
    // once. That holds because every caller runs on the manager's serial queue.
    std::lock_guard lock(doneMutex_);
    if (completed_) return;
  }
  cleanExecutables();
  // State 4 unless cancelled or failed, the work and search folders gone, the secrets gone, the report.
  completeOperation();
  {
    std::lock_guard lock(doneMutex_);
    // Set only after completeOperation has returned, so the thread blocked in
    // startOperationExecutionWithDetails wakes when the clean-up and the report are finished, not
    // before.
    completed_ = true;
  }
  doneChanged_.notify_all();
}

}  // namespace velmor::daemon
