#include "daemon/managers/VelmorDBFetchBackupManager.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>

#include "common/db/DataBaseController.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/managers/DedupChecksumWait.h"
#include "daemon/managers/DedupIndexResponse.h"
#include "daemon/managers/DedupSyncCheck.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"

namespace velmor::daemon {

using Model = VelmorOperationDataModel;

namespace dbfetchmanager {

constexpr int kStorageService = 0;
constexpr int kOnlineBackup = 0;
constexpr ApplicationFileId kUserFolder = 54;

bool isDedup(int serverType) { return serverType == 1 || serverType == 2; }

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::uint64_t nonNegative(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace dbfetchmanager

VelmorDBFetchBackupManager::VelmorDBFetchBackupManager(std::shared_ptr<DBFetchEnumerationSource> source,
                                                       std::shared_ptr<OperationManagerHost> host,
                                                       EngineTimings timings, Waits waits)
    : VelmorCoreOperationManager(std::move(host), std::move(timings)),
      source_(std::move(source)),
      waits_(std::move(waits)) {}

VelmorDBFetchBackupManager::~VelmorDBFetchBackupManager() = default;

std::shared_ptr<VelmorDBFetchBackupProcessFileCreator> VelmorDBFetchBackupManager::engineInputFilesCreator() const {
  std::lock_guard lock(creatorMutex_);
  return creator_;
}

int VelmorDBFetchBackupManager::state() const {
  const auto& model = VelmorCoreOperationManager::operationData();
  return model ? model->operationCurrentState() : Model::kStateFailed;
}

bool VelmorDBFetchBackupManager::isCancelledOrFailed() const {
  const int now = state();
  return now == Model::kStateCancelled || now == Model::kStateFailed;
}

bool VelmorDBFetchBackupManager::leaveRunningState(int to) {
  const auto& model = VelmorCoreOperationManager::operationData();
  return model && (model->exchangeOperationCurrentState(Model::kStateRunning, to) ||
                   model->exchangeOperationCurrentState(Model::kStatePaused, to));
}

void VelmorDBFetchBackupManager::fail(std::string_view description) {
  // A cancel that came first keeps the run cancelled.
  if (state() == Model::kStateCancelled) return;
  failOperation(description);
}

std::shared_ptr<velmor::DataBaseController> VelmorDBFetchBackupManager::database() const {
  return source_ ? source_->dbControllerForUser(userObject().userName(), profile()) : nullptr;
}

std::optional<platform::SecureFile::Owner> VelmorDBFetchBackupManager::profileOwner() const {
  const auto& owner = operationProfile();
  if (!owner) return std::nullopt;
  return platform::SecureFile::Owner{owner->uid, owner->gid};
}

// "<user folder>/Operation/IntCheckSumLink/": beside the work folder, in its parent.
std::string VelmorDBFetchBackupManager::checkFolder() const {
  std::string work = pathForOperationFolder();
  while (work.size() > 1 && work.back() == '/') work.pop_back();
  return std::filesystem::path(work).parent_path().string() + "/" + std::string(kCheckFolderName) + "/";
}

void VelmorDBFetchBackupManager::sleepFor(std::chrono::milliseconds duration) const {
  std::mutex mutex;
  std::condition_variable woke;
  bool fired = false;
  waits_.clock->callAt(waits_.clock->now() + duration, [&] {
    std::lock_guard lock(mutex);
    fired = true;
    woke.notify_all();
  });
  std::unique_lock lock(mutex);
  woke.wait(lock, [&] { return fired; });
}

// --- The run ---

void VelmorDBFetchBackupManager::startOperationExecutionWithDetails(const CoreOperationRequest& request) {
  writeTraceWithString("Start with backup execution", true);
  if (!setOperationDataWithDetails(request)) return finish();
  if (const auto controller = controllerDelegate()) controller->operationDidStart();
  const auto& model = VelmorCoreOperationManager::operationData();
  // No lists would be written, and nothing would end the run.
  if (model->operationDetailedType() != dbfetchmanager::kOnlineBackup) {
    fail(platform::format(kDetailedTypeError, model->operationDetailedType()));
    return finish();
  }
  // No page exists for another kind of account: the lists would wait for ever.
  if (model->serverType() != dbfetchmanager::kStorageService && !dbfetchmanager::isDedup(model->serverType())) {
    fail(platform::format(kServerTypeError, model->serverType()));
    return finish();
  }
  setUpCreator();
  if (initializeBackupOperation()) {
    if (!shouldContinueOperation()) {
      writeTraceWithString("Engine operation complete called as exiting the backup", true);
      return finish();
    }
    const auto creator = engineInputFilesCreator();
    creator->setNonSyncFileCount(nonSyncFileCount_.load());
    model->setEngineFileCreationState(Model::kFileCreationRunning);
    // A stop that came before the writer ran could not reach it.
    if (isCancelledOrFailed()) creator->stopProcessFileCreation();
    creator->startProcessFileCreation();
    if (!completed_.load() && model->engineFileCreationState() != Model::kFileCreationDone &&
        (state() == Model::kStateRunning || state() == Model::kStatePaused)) {
      // The writer ended without its lists (an error code): the pool would wait for them for ever.
      fail(kInputFileError);
    }
    if (!completed_.load() && !completeWithoutEngines_.load()) {
      // A stop may have come before the pool had engines to end: asking again makes it report its end.
      if (isCancelledOrFailed()) enginesController()->cancelEngineOperations();
      waitUntilAllEnginesComplete();
    }
  }
  finish();
}

void VelmorDBFetchBackupManager::setUpCreator() {
  const auto& model = VelmorCoreOperationManager::operationData();
  auto creator = std::make_shared<VelmorDBFetchBackupProcessFileCreator>(source_, waits_.clock, waits_.pages);
  creator->setDelegate(this);
  creator->setTraceWriter([this](std::string_view line, bool flush) { writeTraceWithString(line, flush); });
  creator->setUserName(userObject().userName());
  creator->setProfileName(profile());
  if (const auto user = platform::FileIdentity::User::forName(profile())) creator->setProfileUser(*user);
  std::string folder = pathForOperationFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  creator->setPathForOperationFolder(folder);
  creator->setOperationSet(model->operationSet());
  {
    std::lock_guard lock(creatorMutex_);
    creator_ = creator;
  }
  setEngineInputFilesCreator(creator);
  creator->initializeExcludeController();
  creator->checkForMissingBackupsetContent();
  if (dbfetchmanager::isDedup(model->serverType())) creator->fetchSyncStatusForMissingFiles();
}

bool VelmorDBFetchBackupManager::initializeBackupOperation() {
  mSyncCheckRetryCount_.store(0);
  initializeBackupDetails();
  const bool ready = initalSetUpForBackupProcess();
  if (shouldContinueEngineProcessing()) {
    // A failure here has set the error (state 3); the end follows.
    if (!setBackupArguments() || !configureEnginesController()) return false;
    return ready;
  }
  const int now = state();
  if (now != Model::kStateFailed && now != Model::kStateCompleted) {
    writeTraceWithString("Backup cancelled before completion of initialization, Completing operation", true);
    return false;
  }
  return ready;
}

bool VelmorDBFetchBackupManager::initalSetUpForBackupProcess() {
  const int serverType = VelmorCoreOperationManager::operationData()->serverType();
  if (serverType == dbfetchmanager::kStorageService) {
    startEnumerationAndDeleteOldDBForZTS();
    return true;
  }
  if (dbfetchmanager::isDedup(serverType)) {
    fetchDeviceIdAndServerRoot();
    if (!createCheckSumTempFilePaths()) {
      fail(kCheckFolderError);
      completeOperationProcessing();
      return false;
    }
    updateChecksumForEnumerator();
    return processChecksumData();
  }
  return true;
}

void VelmorDBFetchBackupManager::startEnumerationAndDeleteOldDBForZTS() {
  if (!source_) return;
  source_->stopEnumeration(profile(), kBackupType);
  writeTraceWithString("FetchRecordsFromDBAndUpload : Normal User : deleting all records", true);
  if (const auto db = database(); db && !db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false))
    writeTraceWithString("The file database could not be emptied before the new enumeration", true);
  const VelmorUserData& account = userObject();
  DBFetchEnumerationSource::FreshEnumeration details;
  details.userName = account.userName();
  details.profile = profile();
  details.backupType = std::string(kBackupType);
  details.encodedPassword = account.encodedPwd();
  details.encodedPrivateKey = account.encodedPrivKey();
  details.userAtServer =
      platform::format("%@@%@::home/", dbfetchmanager::lowerAscii(account.userName()), account.zTSServerIP());
  if (!source_->startFreshEnumeration(details))
    writeTraceWithString("No enumeration could be started for the backup from the file database", true);
  sleepFor(waits_.afterEnumerationStart);
}

void VelmorDBFetchBackupManager::fetchDeviceIdAndServerRoot() {
  VelmorUserData account = userObject();
  OperationAccountRecord::setServerRootAndDeviceID(account);
  setUserObject(account);
}

bool VelmorDBFetchBackupManager::createCheckSumTempFilePaths() {
  platform::SecureFile::Status status{};
  return OperationWorkFolder::createFolderChain(checkFolder(), profileOwner(), status).has_value();
}

void VelmorDBFetchBackupManager::updateChecksumForEnumerator() {
  if (!source_) return;
  source_->removeStartBackupTimer(profile());
  writeTraceWithString("Before getting getEmptyChecksumTotalFileCountForProfile", true);
  const auto db = database();
  const int empty = db ? db->counts().getEmptyChecksumTotalFileCountForProfile(profile(), kBackupType) : 0;
  const bool exists = source_->hasEnumeration(profile(), kBackupType);
  const int status = source_->checksumCreationStatus(profile(), kBackupType);
  writeTraceWithString(platform::format("After getting getEmptyChecksumTotalFileCountForProfile %d existingEnum obj %@ %d",
                                        empty, std::string(exists ? "present" : "(null)"), status),
                       true);
  if (!exists || empty < 1 || status == DBFetchEnumerationSource::kChecksumRunning) return;
  writeTraceWithString("Entered into wait condition untill check sum creation complete", true);
  source_->startBackupInitiatedChecksum(profile(), kBackupType);
}

bool VelmorDBFetchBackupManager::processChecksumData() {
  if (state() == Model::kStateCancelled) return true;
  const bool goOn = performSyncCheckWithIndexCommand();
  const auto& model = VelmorCoreOperationManager::operationData();
  if (!goOn || model->operationErrorCode() != 0 || state() != Model::kStateRunning) {
    writeTraceWithString("Exit backup as error encountered during synch check", true);
    return goOn;
  }
  setConsideredTotals(0, 0);
  writeTraceWithString(platform::format("IntBackup:Processing Checksum Data for user: %@", userObject().userName()),
                       true);
  const std::string user = userObject().userName();
  if (source_ && source_->isBackupInitiatedChecksum(profile(), kBackupType)) {
    DedupChecksumWait wait(waits_.clock, waits_.checksumRound);
    DedupChecksumWait::Checks checks;
    checks.complete = [&] {
      return source_->isChecksumInsertionInProgressForUser(user, profile(), kBackupType) ==
             DBFetchEnumerationSource::kChecksumComplete;
    };
    checks.cancelled = [this] { return state() == Model::kStateCancelled; };
    checks.trace = [this](std::string_view line) { writeTraceWithString(line, true); };
    const auto limit = waits_.checksumLimit.value_or(
        std::chrono::duration_cast<std::chrono::milliseconds>(DedupChecksumWait::configuredLimit()));
    const auto result = wait.waitForChecksum(checks, limit);
    if (result == DedupChecksumWait::Result::cancelled) return true;
    if (result == DedupChecksumWait::Result::timedOut) {
      fail(kChecksumWaitError);
      completeOperationProcessing();
      return false;
    }
  }
  const bool checksumDone = source_ && source_->isChecksumInsertionInProgressForUser(user, profile(), kBackupType) ==
                                           DBFetchEnumerationSource::kChecksumComplete;
  if (!checksumDone || (source_ && source_->isEnumerationInProgressForUser(user, profile(), kBackupType)))
    return goOn;
  const auto db = database();
  if (!db) return goOn;
  if (const auto totals = db->counts().getFileCountAndFileSizeForProfile(profile(), kBackupType)) {
    setConsideredTotals(dbfetchmanager::nonNegative(totals->fileCount), dbfetchmanager::nonNegative(totals->fileSize));
    writeTraceWithString(platform::format("Total File count and Size: %lld %lld",
                                          static_cast<long long>(totals->fileCount),
                                          static_cast<long long>(totals->fileSize)),
                         true);
  }
  if (const auto synced = db->counts().getSyncCountAndFileSizeForProfile(profile(), kBackupType)) {
    updateStatsModel([&](VelmorCoreOperationStatsModel& stats) {
      stats.setFileCountSyncFetchedFromDB(dbfetchmanager::nonNegative(synced->fileCount));
    });
    writeTraceWithString(platform::format("Total Sync File count and Size: %llu %llu",
                                          dbfetchmanager::nonNegative(synced->fileCount),
                                          dbfetchmanager::nonNegative(synced->fileSize)),
                         true);
  }
  const std::uint64_t considered = totalFilesConsidered();
  if (considered != 0 && considered == progressStatsModel().fileCountSyncFetchedFromDB() &&
      state() != Model::kStateCancelled) {
    completeOperationProcessing();
    return goOn;
  }
  if (const auto nonSync = db->counts().getNonSyncCountAndFileSizeForProfile(profile(), kBackupType)) {
    nonSyncFileCount_.store(dbfetchmanager::nonNegative(nonSync->fileCount));
    writeTraceWithString(platform::format("Total Non-Sync File count and Size: %llu %llu",
                                          dbfetchmanager::nonNegative(nonSync->fileCount),
                                          dbfetchmanager::nonNegative(nonSync->fileSize)),
                         true);
  }
  return goOn;
}

bool VelmorDBFetchBackupManager::performSyncCheckWithIndexCommand() {
  const auto& model = VelmorCoreOperationManager::operationData();
  const auto mayContinue = [this, &model] {
    return state() == Model::kStateRunning && model->operationErrorCode() == 0;
  };
  if (!mayContinue()) return false;
  const VelmorUserData& account = userObject();
  if (account.deviceID().empty()) {
    writeTraceWithString("call performSyncCheckWithIndexCommand for creating LastCreateTime.txt ", true);
    return true;
  }
  const auto db = database();
  DedupSyncCheck::Input input;
  // Secrets reach the utility only as paths of the profile user's 0600 files.
  if (!prepareUtilitySecretFiles(input.passwordFile, input.keyFile)) {
    completeOperationProcessing();
    return false;
  }
  input.executable = ConfiguredPath::forKey("ExecuterPathDedupZTS").value_or("");
  input.port = account.port();
  input.fileIndex = DKUtility::getFileIndexForDedupUser(account.userName()).value_or("0");
  input.deviceId = account.deviceID();
  const std::string folder = checkFolder();
  input.outputPath = platform::format("%@%@_OutData-%d.txt", folder, std::string(kCheckFilePrefix), 0);
  input.errorPath = platform::format("%@%@_ErrorData-%d.txt", folder, std::string(kCheckFilePrefix), 0);
  if (const auto& proxy = proxyObject()) {
    const std::string argument = proxy->proxyArgument();
    if (argument != "--proxy=") input.proxy = argument;
    input.proxyEnvironment = proxy->proxyEnvironmentFor(profile());
  }
  input.userName = account.userName();
  input.server = account.zTSServerIP();
  input.runAsUser = profile();

  DedupSyncCheck::Hooks hooks;
  hooks.mayContinue = mayContinue;
  hooks.trace = [this](std::string_view line) { writeTraceWithString(line, true); };
  hooks.markAll = [this, db] {
    return db && db->counts().resetBackupStatusForAllFilesInDkfileForProfile(profile(), kBackupType);
  };
  hooks.parseAnswer = [this, db](const std::string& outputPath) {
    if (!db) return;
    DedupIndexResponse response(*db, profile(), userObject().userName(),
                                filePathManager().pathForApplicationFile(dbfetchmanager::kUserFolder),
                                profileOwner());
    response.setCancelled([this] { return state() == Model::kStateCancelled; });
    response.parseIndexResponseForDedupUser(outputPath);
  };
  // An answer of an earlier run must not be read as this one's.
  std::error_code ignored;
  std::filesystem::remove(input.outputPath, ignored);
  std::filesystem::remove(input.errorPath, ignored);

  DedupSyncCheck check(input, hooks, waits_.clock, waits_.syncCheckRetry);
  const DedupSyncCheck::Result result = check.performSyncCheckWithIndexCommand();
  mSyncCheckRetryCount_.store(check.mSyncCheckRetryCount());
  if (result == DedupSyncCheck::Result::failed) {
    fail(check.error().errorDescription());
    completeOperationProcessing();
    return false;
  }
  return result == DedupSyncCheck::Result::goOn;
}

void VelmorDBFetchBackupManager::stopExecutionAndResetDBForBackupCancellation() {
  if (const auto db = database()) db->checksums().deleteRecordsFromChecksumForProfile(profile(), kBackupType);
}

// --- From the input-list writer ---

void VelmorDBFetchBackupManager::didCreateFileWithIndex(std::uint64_t index,
                                                        const CumulativeStatistics& andCummulativeStatics,
                                                        const std::string& andFileName) {
  if (isCancelledOrFailed()) return;
  setConsideredTotals(andCummulativeStatics.totalFilesConsidered, andCummulativeStatics.totalFileSizeConsidered);
  if (andFileName != VelmorOperationProcessesFilesCreator::kEngineFileName) return;
  enginesController()->setTotalEnginefileIndex(static_cast<std::int64_t>(index));
  enginesController()->startEngineForInputFileIndex(static_cast<std::int64_t>(index));
}

void VelmorDBFetchBackupManager::didCompleteFileListCreationWithDetails(
    const std::optional<nlohmann::json>& /*details*/) {
  const auto& model = VelmorCoreOperationManager::operationData();
  const int now = state();
  if (now == Model::kStateCancelled || now == Model::kStateFailed || now == Model::kStateCompleted) return;
  model->setEngineFileCreationState(Model::kFileCreationDone);
  if (const auto controller = controllerDelegate()) controller->operationDidCompleteEngineFileGeneration();
  writeTraceWithString(platform::format("TOTAL FILES FETCHED FOR OPERATION %llu", totalFilesConsidered()), true);
  if (enginesController()->totalEnginefileIndex() < 0) {
    completeWithoutEngines_.store(true);
    completeOperationProcessing();
    return;
  }
  if (enginesController()->didAllEnginesCompletedProcessingAndWaiting()) {
    writeTraceWithString("Found engines processing complete in didCompleteFileListCreation", true);
    model->setEnginesProcessingState(Model::kEnginesDone);
    addSyncFilesFetchedFromDB(" (didCompleteFileListCreationWithDetails) adding count of sync files fetched from DB: %llu");
    completeWithoutEngines_.store(true);
  }
}

void VelmorDBFetchBackupManager::didRefuseFileForInputList(const InputListRefusal& refusal) {
  VelmorOperationErrorDataModel error =
      missingItemError(VelmorOperationProcessesFilesCreator::printablePath(refusal.path), refusal.reason,
                       VelmorOperationErrorDataModel::kNoCode);
  error.setFailureType(static_cast<OperationFailureType>(refusal.failureType));
  engineDidReceiveErrorForFileData(error, EngineDetails{});
}

void VelmorDBFetchBackupManager::didFailToWriteInputFile(const std::string& path, const std::string& reason) {
  if (!leaveRunningState(Model::kStateFailed)) return;
  writeTraceWithString(platform::format("The input file %@ could not be written: %@", path, reason), true);
  failOperation(kInputFileError);
  terminateAllOperation();
}

void VelmorDBFetchBackupManager::didEncounterFileErrorFileListCreationWithDetails(
    const VelmorOperationErrorDataModel& error) {
  if (error.FailureType() == static_cast<OperationFailureType>(InputListRefusal::kFailureTypePerFile)) {
    engineDidReceiveErrorForFileData(error, EngineDetails{});
    return;
  }
  if (!leaveRunningState(Model::kStateFailed)) return;
  failOperation(error.errorDescription(), error.FailureType());
  terminateAllOperation();
}

void VelmorDBFetchBackupManager::updateSyncFilesCount(const velmor::ChecksumFileRecord& record) {
  std::lock_guard lock(syncCountMutex_);
  updateStatsModel([&](VelmorCoreOperationStatsModel& stats) {
    stats.setFileCountSyncForEngine(stats.fileCountSyncForEngine() + 1);
    stats.setTotalSyncFileSizeForEngine(stats.totalSyncFileSizeForEngine() +
                                        dbfetchmanager::nonNegative(record.fileSize));
  });
}

void VelmorDBFetchBackupManager::updateFileCountAndShowPercentage(const CumulativeStatistics& totals) {
  setConsideredTotals(totals.totalFilesConsidered, totals.totalFileSizeConsidered);
}

// --- From the pool ---

bool VelmorDBFetchBackupManager::shouldContinueEngineProcessing() {
  const int now = state();
  return now != Model::kStateCancelled && now != Model::kStateFailed && now != Model::kStateCompleted;
}

void VelmorDBFetchBackupManager::enginesControllerDidCompleteAllEnginesProcessing() {
  if (const auto& model = VelmorCoreOperationManager::operationData())
    model->setEnginesProcessingState(Model::kEnginesDone);
  addSyncFilesFetchedFromDB(" (enginesControllerDidCompleteAllEnginesProcessing) adding count of sync files fetched from DB: %llu");
  const auto creator = engineInputFilesCreator();
  writeTraceWithString(
      platform::format(
          "Engines Controller Completed All Engines Processing | Number of input file %llu | Number of output file "
          "from engine %llu | Files fetch from DB with considered 1 %llu |total Files in db after fetch complete "
          "With considered 1 and backup status 1 %llu | total Files in db after fetch complete  With considered 0  "
          "%llu ",
          creator ? creator->totalFilesWriteIntoInputFile() : 0, enginesController()->totalFilesOutputFromEngine(),
          creator ? creator->totalFilesFetchFromDB() : 0, creator ? creator->totalFilesWithConsideredValue1() : 0,
          creator ? creator->totalFilesWithConsideredValue0() : 0),
      true);
  // Wakes the operation's thread, which ends the run.
  VelmorCoreOperationManager::enginesControllerDidCompleteAllEnginesProcessing();
}

void VelmorDBFetchBackupManager::addSyncFilesFetchedFromDB(std::string_view trace) {
  std::uint64_t added = 0;
  {
    std::lock_guard lock(syncCountMutex_);
    updateStatsModel([&](VelmorCoreOperationStatsModel& stats) {
      added = stats.fileCountSyncFetchedFromDB();
      if (added == 0) return;
      stats.setFileCountSyncForEngine(stats.fileCountSyncForEngine() + added);
      stats.setFileCountSyncFetchedFromDB(0);
    });
  }
  if (added != 0) writeTraceWithString(platform::format(trace, added), true);
}

// --- Stops and the end ---

void VelmorDBFetchBackupManager::cancelOperation() {
  if (!leaveRunningState(Model::kStateCancelled)) return;
  stopOperation();
  removeEnumerationObject();
}

void VelmorDBFetchBackupManager::removeEnumerationObject() {
  const auto& model = VelmorCoreOperationManager::operationData();
  if (source_ && model && model->serverType() == dbfetchmanager::kStorageService)
    source_->stopEnumeration(profile(), kBackupType);
}

void VelmorDBFetchBackupManager::completeOperationProcessing() {
  const std::uint64_t considered = totalFilesConsidered();
  updateStatsModel([considered](VelmorCoreOperationStatsModel& stats) {
    stats.setFileCountConsideredForEngine(considered);
    stats.setFileCountSyncForEngine(stats.fileCountSyncFetchedFromDB());
  });
  finish();
}

void VelmorDBFetchBackupManager::finish() {
  if (completed_.exchange(true)) return;
  removeEnumerationObject();
  completeOperation();
}

}  // namespace velmor::daemon
