#include "daemon/engine/VelmorCoreOperationEnginesController.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "daemon/engine/OperationTrace.h"
#include "daemon/engine/VelmorWifiWebDavTransferManager.h"
#include "platform/Format.h"

namespace velmor::daemon {

VelmorCoreOperationEnginesController::VelmorCoreOperationEnginesController(
    std::shared_ptr<EngineOperationFactory> factory)
    : factory_(std::move(factory)),
      enginesCreationQueue_(platform::DispatchQueue::serial("enginesCreationQueue")),
      enginesManagerOperationQueue_(std::make_unique<platform::OperationQueue>("velmor.engines")) {}

VelmorCoreOperationEnginesController::~VelmorCoreOperationEnginesController() {
  std::vector<std::shared_ptr<EngineOperation>> engines;
  {
    std::lock_guard lock(mutex_);
    killed_ = true;
    engines.swap(engines_);
  }
  for (const auto& engine : engines) {
    if (!engine->isFinished()) engine->stopEngine();
  }
  enginesManagerOperationQueue_->cancelAllOperations();
  try {
    enginesManagerOperationQueue_->waitUntilAllOperationsAreFinished();
  } catch (const std::logic_error&) {
    // The last owner let go on an engine's own thread, which the queue would wait for: another thread
    // waits for the engines and then lets the queue go.
    std::thread([queue = std::move(enginesManagerOperationQueue_)] {}).detach();
  }
}

// --- Set-up ---

void VelmorCoreOperationEnginesController::setOperationData(
    std::shared_ptr<VelmorOperationDataModel> operationData) {
  std::lock_guard lock(mutex_);
  operationData_ = std::move(operationData);
}

void VelmorCoreOperationEnginesController::setNumberOfEngines(std::int64_t numberOfEngines) {
  std::lock_guard lock(mutex_);
  numberOfEngines_ = numberOfEngines;
}

void VelmorCoreOperationEnginesController::initialize() {
  std::int64_t engines = 0;
  std::int64_t perEngine = perEngineRetryCount();
  {
    std::lock_guard lock(mutex_);
    if (operationData_)
      operationData_->setEnginesProcessingState(VelmorOperationDataModel::kEnginesNotStarted);
    totalPerEngineRetryCount_ = perEngine;
    engines = numberOfEngines_;
  }
  enginesManagerOperationQueue_->setMaxConcurrentOperationCount(
      static_cast<int>(std::max<std::int64_t>(engines, 1)));
  trace(
      platform::format("Number of engines configured for [%@] operation is :%ld | Retry threshold count per "
                       "engine is : %ld|Retry "
                       "Cumulative threshold count is: %d",
                       operationName(), engines, perEngine, kCumulativeRetryLimit));
}

void VelmorCoreOperationEnginesController::setPathForOperationFolder(std::string path) {
  std::lock_guard lock(mutex_);
  pathForOperationFolder_ = std::move(path);
}

void VelmorCoreOperationEnginesController::setEngineInputFileName(std::string name) {
  std::lock_guard lock(mutex_);
  engineInputFileName_ = std::move(name);
}

void VelmorCoreOperationEnginesController::setEngineArguments(EngineArgumentTable table) {
  std::lock_guard lock(mutex_);
  engineArguments_ = std::move(table);
}

EngineArgumentTable VelmorCoreOperationEnginesController::engineArguments() const {
  std::lock_guard lock(mutex_);
  return engineArguments_;
}

void VelmorCoreOperationEnginesController::setAccountFacts(AccountFacts facts) {
  std::lock_guard lock(mutex_);
  account_ = std::move(facts);
}

void VelmorCoreOperationEnginesController::setEnvironment(std::map<std::string, std::string> environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}

std::map<std::string, std::string> VelmorCoreOperationEnginesController::getEnvironment() const {
  std::lock_guard lock(mutex_);
  return environment_;
}

void VelmorCoreOperationEnginesController::setFileOwner(std::optional<platform::SecureFile::Owner> owner) {
  std::lock_guard lock(mutex_);
  fileOwner_ = owner;
}

void VelmorCoreOperationEnginesController::setTimings(EngineTimings timings) {
  std::lock_guard lock(mutex_);
  timings_ = std::move(timings);
}

std::int64_t VelmorCoreOperationEnginesController::totalEnginefileIndex() const {
  std::lock_guard lock(mutex_);
  return totalEnginefileIndex_;
}

void VelmorCoreOperationEnginesController::setTotalEnginefileIndex(std::int64_t index) {
  std::lock_guard lock(mutex_);
  totalEnginefileIndex_ = index;
}

std::int64_t VelmorCoreOperationEnginesController::currentEnginefileIndex() const {
  std::lock_guard lock(mutex_);
  return currentEnginefileIndex_;
}

std::int64_t VelmorCoreOperationEnginesController::totalEnginefileLessThan3mbIndex() const {
  std::lock_guard lock(mutex_);
  return totalEnginefileLessThan3mbIndex_;
}

void VelmorCoreOperationEnginesController::setTotalEnginefileLessThan3mbIndex(std::int64_t index) {
  std::lock_guard lock(mutex_);
  totalEnginefileLessThan3mbIndex_ = index;
}

std::int64_t VelmorCoreOperationEnginesController::currentEnginefileLessThan3mbIndex() const {
  std::lock_guard lock(mutex_);
  return currentEnginefileLessThan3mbIndex_;
}

bool VelmorCoreOperationEnginesController::isLessThan3MBEngineFilesStartedProcessing() const {
  std::lock_guard lock(mutex_);
  return isLessThan3MBEngineFilesStartedProcessing_;
}

// --- Questions ---

bool VelmorCoreOperationEnginesController::shouldEngineRetry() const {
  std::lock_guard lock(mutex_);
  const int type = operationData_ ? operationData_->operationType() : -1;
  return type == 0 || type == 2;
}

std::int64_t VelmorCoreOperationEnginesController::perEngineRetryCount() const {
  std::lock_guard lock(mutex_);
  const int type = operationData_ ? operationData_->operationType() : -1;
  return type == 2 ? kOnlineRestoreEngineRetryCount : kEngineRetryCount;
}

std::string VelmorCoreOperationEnginesController::inputFilePath(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  return platform::format("%@%@_%lld", pathForOperationFolder_, engineInputFileName_, index);
}

// The small-file lists are numbered from 0 again: their engines' files get a name of their own, so that they
// never overwrite those of the ordinary list of the same number.
std::string VelmorCoreOperationEnginesController::outputFilePath(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  return platform::format(
      isLessThan3MBEngineFilesStartedProcessing_ ? "%@Wifi_OutData_%lld.txt" : "%@OutData_%lld.txt",
      pathForOperationFolder_, index);
}

std::string VelmorCoreOperationEnginesController::errorFilePath(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  return platform::format(
      isLessThan3MBEngineFilesStartedProcessing_ ? "%@Wifi_ErrorData_%lld.txt" : "%@ErrorData_%lld.txt",
      pathForOperationFolder_, index);
}

std::vector<std::string> VelmorCoreOperationEnginesController::argumentsWithInputFileIndex(
    std::int64_t index) {
  EngineCommandLine::Context context;
  EngineArgumentTable table;
  std::shared_ptr<VelmorOperationDataModel> model;
  {
    std::lock_guard lock(mutex_);
    table = engineArguments_;
    model = operationData_;
    context.loggedUserName = account_.loggedUserName;
    context.inputFileOwner = fileOwner_;
    context.smallFilesStarted = isLessThan3MBEngineFilesStartedProcessing_;
    context.userName = account_.userName;
    context.storageServer = account_.storageServer;
  }
  if (model) {
    context.operationType = model->operationType();
    context.detailedType = model->operationDetailedType();
    context.serverType = model->serverType();
    context.destinationForEngine = model->destinationForEngine();
    context.shouldEnumerateForOnlineBackup = model->shouldEnumerateForOnlineBackup();
    context.versionRestoreType = model->versionModel().versionRestoreType();
  }
  if (const auto manager = delegate()) {
    if (context.operationType == 1 || context.operationType == 3)
      context.checksumFilesValid = manager->validateCheckSumsFiles();
    if (context.operationType == 2 || context.operationType == 3)
      context.userAtServer = manager->getUserAtServerArgument();
    if (context.smallFilesStarted) {
      if (const auto uploader = manager->webdavTransferManager())
        context.wifiTemporaryDestination = uploader->wifrArididTempDestination();
    }
  }
  return commandLine_.arguments(table, context, inputFilePath(index), outputFilePath(index),
                                errorFilePath(index));
}

std::uint64_t VelmorCoreOperationEnginesController::totalFilesOutputFromEngine() const {
  std::lock_guard lock(mutex_);
  return totalFilesOutputFromEngine_;
}

bool VelmorCoreOperationEnginesController::isAnyEngineLaunched() const {
  std::lock_guard lock(mutex_);
  return isAnyEngineLaunched_;
}

std::int64_t VelmorCoreOperationEnginesController::numberOfEnginesLaunched() const {
  std::lock_guard lock(mutex_);
  return numberOfEnginesLaunched_;
}

std::int64_t VelmorCoreOperationEnginesController::numberOfEnginesCompletedProcessing() const {
  std::lock_guard lock(mutex_);
  return numberOfEnginesCompletedProcessing_;
}

std::int64_t VelmorCoreOperationEnginesController::totalRetryCountofEngines() const {
  std::lock_guard lock(mutex_);
  return totalRetryCountofEngines_;
}

// --- Helpers ---

std::shared_ptr<VelmorEngineControllerOperationManagerProtocol>
VelmorCoreOperationEnginesController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::string VelmorCoreOperationEnginesController::operationName() const {
  std::lock_guard lock(mutex_);
  if (!operationData_) return {};
  return VelmorOperationDataModel::traceNameForOperationType(operationData_->operationType()).value_or("");
}

void VelmorCoreOperationEnginesController::trace(const std::string& text) const {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    if (operationData_) name = operationData_->operationNameForTrace();
  }
  writeOperationTrace(name, text);
}

void VelmorCoreOperationEnginesController::reportAllEnginesDone(const std::string& reason) {
  const auto manager = delegate();
  if (!manager || allDoneReported_.exchange(true)) return;
  trace(reason);
  manager->enginesControllerDidCompleteAllEnginesProcessing();
}

void VelmorCoreOperationEnginesController::createEngineOperation(std::int64_t engineNumber,
                                                                 std::int64_t fileIndex) {
  if (!factory_) return;
  EngineOperationSettings settings;
  settings.engineNumber = engineNumber;
  settings.fileIndex = fileIndex;
  settings.arguments = argumentsWithInputFileIndex(fileIndex);
  settings.shouldEngineRetry = shouldEngineRetry();
  settings.inputFilePath = inputFilePath(fileIndex);
  settings.outputFilePath = outputFilePath(fileIndex);
  settings.errorFilePath = errorFilePath(fileIndex);
  std::weak_ptr<VelmorEngineOperationManagerProtocol> manager;
  {
    std::lock_guard lock(mutex_);
    settings.operationType = operationData_ ? operationData_->operationType() : 0;
    settings.serverType = operationData_ ? operationData_->serverType() : 0;
    settings.userName = account_.userName;
    settings.profileName = account_.profile;
    settings.runAsUser = account_.profile;
    settings.totalPerEngineRetryCount = totalPerEngineRetryCount_;
    settings.environment = environment_;
    settings.isSSL = account_.isSSL;
    settings.notifySpecialFailureState = account_.notifySpecialFailureState;
    settings.timings = timings_;
    manager = engineManager_;
  }
  if (isLessThan3MBEngineFilesStartedProcessing()) {
    // The small files' engines report to the uploader, which sends each file and then tells the manager.
    const auto owner = delegate();
    const auto uploader = owner ? owner->webdavTransferManager() : nullptr;
    if (!uploader) return;
    manager = uploader;
  }
  std::shared_ptr<EngineOperation> engine =
      factory_->makeEngineOperation(std::move(settings), weak_from_this(), manager);
  if (!engine) return;
  {
    std::lock_guard lock(mutex_);
    if (killed_) return;
    ++numberOfEnginesLaunched_;
    engineNumbersInUse_.insert(engineNumber);
    isAnyEngineLaunched_ = true;
    std::erase_if(engines_, [](const auto& e) { return e->isFinished(); });
    engines_.push_back(engine);
  }
  enginesManagerOperationQueue_->addOperation(engine);
}

// --- Starts and ends ---

std::int64_t VelmorCoreOperationEnginesController::freeEngineNumberLocked() const {
  std::int64_t number = 1;
  while (engineNumbersInUse_.contains(number)) ++number;
  return number;
}

void VelmorCoreOperationEnginesController::startEngineForInputFileIndex(std::int64_t /*index*/) {
  {
    std::lock_guard lock(mutex_);
    if (operationData_) operationData_->setEnginesProcessingState(VelmorOperationDataModel::kEnginesRunning);
  }
  enginesCreationQueue_->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->startOnQueue();
  });
}

void VelmorCoreOperationEnginesController::startOnQueue() {
  const auto manager = delegate();
  if (!manager || !manager->shouldContinueEngineProcessing()) return;
  std::int64_t engineNumber = 0;
  std::int64_t index = -1;
  {
    std::lock_guard lock(mutex_);
    if (killed_ || activeEnginesLocked() >= numberOfEngines_) return;
    engineNumber = freeEngineNumberLocked();
    if (currentEnginefileIndex_ < totalEnginefileIndex_) index = ++currentEnginefileIndex_;
  }
  if (index >= 0) {
    createEngineOperation(engineNumber, index);
    return;
  }
  proceedForWifiWebdavBackupEnginesProcessWithEngineNumer(engineNumber);
}

bool VelmorCoreOperationEnginesController::proceedForWifiWebdavBackupEnginesProcessWithEngineNumer(
    std::int64_t engineNumber) {
  const auto manager = delegate();
  if (!manager || !manager->webdavTransferManager()) return false;
  std::int64_t index = -1;
  {
    std::lock_guard lock(mutex_);
    const bool listsWritten = operationData_ && operationData_->engineFileCreationState() ==
                                                    VelmorOperationDataModel::kFileCreationDone;
    if (killed_ || !listsWritten || currentEnginefileLessThan3mbIndex_ >= totalEnginefileLessThan3mbIndex_)
      return false;
    isLessThan3MBEngineFilesStartedProcessing_ = true;
    engineInputFileName_ = "Wifi_File";
    index = ++currentEnginefileLessThan3mbIndex_;
  }
  createEngineOperation(engineNumber, index);
  return true;
}

void VelmorCoreOperationEnginesController::didCompleteEngineTaskWithEngineNumber(
    std::int64_t engineNumber, std::int64_t engineRetryCount) {
  enginesCreationQueue_->async([weak = weak_from_this(), engineNumber, engineRetryCount] {
    if (const auto self = weak.lock()) self->completeOnQueue(engineNumber, engineRetryCount);
  });
}

void VelmorCoreOperationEnginesController::completeOnQueue(std::int64_t engineNumber,
                                                           std::int64_t engineRetryCount) {
  std::int64_t totalRetries = 0;
  std::int64_t perEngine = 0;
  {
    std::lock_guard lock(mutex_);
    ++numberOfEnginesCompletedProcessing_;
    engineNumbersInUse_.erase(engineNumber);
    totalRetries = totalRetryCountofEngines_;
    perEngine = totalPerEngineRetryCount_;
  }
  const auto manager = delegate();
  const bool shouldContinue = manager && manager->shouldContinueEngineProcessing();

  if ((engineRetryCount > perEngine || totalRetries > kCumulativeRetryLimit) && shouldContinue) {
    trace(
        platform::format("Terminating operation as retry count: %ld or current cumulative thresold count: "
                         "%ld has exceeded limit for "
                         "engine: %ld ",
                         engineRetryCount, totalRetries, engineNumber));
    manager->stopBackupAsEngineExceededRetryLimit();
    return;
  }

  if (shouldContinue) {
    std::int64_t index = -1;
    std::string skipped;
    {
      std::lock_guard lock(mutex_);
      if (currentEnginefileIndex_ < totalEnginefileIndex_) {
        if (activeEnginesLocked() >= numberOfEngines_) {
          skipped = platform::format(
              "Skipping Creating engine as , operation count on queue %lu currentEnginefileIndex %lld "
              "totalEnginefileIndex %lld",
              activeEnginesLocked(), currentEnginefileIndex_, totalEnginefileIndex_);
        } else if (!killed_) {
          index = ++currentEnginefileIndex_;
        }
      }
    }
    if (!skipped.empty()) {
      trace(skipped);
      return;
    }
    if (index >= 0) {
      createEngineOperation(engineNumber, index);
      return;
    }
    if (proceedForWifiWebdavBackupEnginesProcessWithEngineNumer(engineNumber)) return;
  }

  if (manager && manager->shouldCompleteEngineProcessing()) {
    std::int64_t completed = 0;
    std::int64_t launched = 0;
    {
      std::lock_guard lock(mutex_);
      completed = numberOfEnginesCompletedProcessing_;
      launched = numberOfEnginesLaunched_;
    }
    trace(platform::format(
        "Operation completed task for engine: %ld | number of engines completed processing is: %ld | "
        "numberOfEnginesLaunched is: %ld",
        engineNumber, completed, launched));
    if (completed == launched)
      reportAllEnginesDone("Engine operation complete called after engine task finished");
    return;
  }
  trace(platform::format("Engine %ld finished; waiting for more input files", engineNumber));
}

void VelmorCoreOperationEnginesController::relaunchEnginesAndDisableSSl() {
  {
    std::lock_guard lock(mutex_);
    if (!account_.isSSL) return;
    account_.isSSL = false;
  }
  trace(
      "An engine over the secure tunnel reached its fourth retry: the operation ends without a plain "
      "connection");
  const auto manager = delegate();
  if (!manager) return;
  // Failed first, so no engine starts while the tunnel goes.
  manager->stopBackupAsEngineExceededRetryLimit();
  manager->disableSSLAndKillSSLExe();
}

void VelmorCoreOperationEnginesController::engineDidReceiveRetryWithEngineNumber(std::int64_t engineNumber,
                                                                                 bool retry) {
  std::int64_t total = 0;
  {
    std::lock_guard lock(mutex_);
    if (retry) ++totalRetryCountofEngines_;
    total = totalRetryCountofEngines_;
  }
  if (total > kCumulativeRetryLimit) {
    if (const auto manager = delegate(); manager && manager->shouldContinueEngineProcessing()) {
      trace(platform::format("Terminating operation as total retry count: %ld has exceeded limit", total));
      manager->stopBackupAsEngineExceededRetryLimit();
    }
  }
  trace(platform::format("RetryFlag: %hhd for engineNumber :%ld and cumulative retry count  is %ld",
                         static_cast<std::int64_t>(retry ? 1 : 0), engineNumber, total));
}

void VelmorCoreOperationEnginesController::totalOutputFileFromEngine(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  totalFilesOutputFromEngine_ += count;
}

// --- Cancel, kill, all done ---

void VelmorCoreOperationEnginesController::cancelEngineOperations() {
  enginesCreationQueue_->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->cancelOnQueue();
  });
}

void VelmorCoreOperationEnginesController::cancelOnQueue() {
  std::int64_t active = 0;
  std::int64_t completed = 0;
  std::int64_t launched = 0;
  {
    std::lock_guard lock(mutex_);
    active = activeEnginesLocked();
    completed = numberOfEnginesCompletedProcessing_;
    launched = numberOfEnginesLaunched_;
  }
  const std::string counts = platform::format(
      "with current engine operationCount %lu  numberOfEnginesCompletedProcessing %ld  "
      "numberOfEnginesLaunched %ld",
      active, completed, launched);
  trace("Cancelling Engine Operations " + counts);
  if (active > 0) {
    trace("Killing Engine Operations " + counts);
    killEngineOperations();
    return;
  }
  if (!delegate()) {
    trace("CancelEngineOperations, initialization not completed yet");
    return;
  }
  reportAllEnginesDone("Engine operation complete called from cancelEngineOperations");
}

void VelmorCoreOperationEnginesController::killEngineOperations() {
  std::vector<std::shared_ptr<EngineOperation>> engines;
  {
    std::lock_guard lock(mutex_);
    killed_ = true;
    engines = engines_;
  }
  for (const auto& engine : engines) {
    if (!engine->isFinished()) engine->stopEngine();
  }
  enginesManagerOperationQueue_->cancelAllOperations();
  bool allEnded = false;
  {
    std::lock_guard lock(mutex_);
    const bool done =
        operationData_ && operationData_->enginesProcessingState() == VelmorOperationDataModel::kEnginesDone;
    allEnded = numberOfEnginesCompletedProcessing_ == numberOfEnginesLaunched_ && !done;
  }
  // Engines still running report through their task's end.
  if (allEnded) reportAllEnginesDone("Engine operation complete called from killEngineOperations");
}

void VelmorCoreOperationEnginesController::drainEngineOperations(std::chrono::milliseconds grace) {
  enginesCreationQueue_->async([weak = weak_from_this(), grace] {
    if (const auto self = weak.lock()) self->drainOnQueue(grace);
  });
}

void VelmorCoreOperationEnginesController::drainOnQueue(std::chrono::milliseconds grace) {
  std::int64_t active = 0;
  {
    std::lock_guard lock(mutex_);
    killed_ = true;
    active = activeEnginesLocked();
  }
  if (active == 0) {
    if (delegate()) reportAllEnginesDone("Engine operation complete called from drainEngineOperations");
    return;
  }
  trace(platform::format("Ending %ld engine operations: their utilities end by the cancel file or are killed "
                         "after %ld ms",
                         active, static_cast<std::int64_t>(grace.count())));
  finishEnginesWithoutRetry(false);
  enginesCreationQueue_->asyncAfter(grace, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->finishEnginesWithoutRetry(true);
  });
}

void VelmorCoreOperationEnginesController::finishEnginesWithoutRetry(bool killUtility) {
  std::vector<std::shared_ptr<EngineOperation>> engines;
  {
    std::lock_guard lock(mutex_);
    engines = engines_;
  }
  for (const auto& engine : engines) {
    if (!engine->isFinished()) engine->finishWithoutRetry(killUtility);
  }
}

bool VelmorCoreOperationEnginesController::didAllEnginesCompletedProcessingAndWaiting() {
  bool answer = false;
  enginesCreationQueue_->sync([this, &answer] {
    std::lock_guard lock(mutex_);
    const bool done =
        operationData_ && operationData_->enginesProcessingState() == VelmorOperationDataModel::kEnginesDone;
    answer = numberOfEnginesCompletedProcessing_ == numberOfEnginesLaunched_ &&
             currentEnginefileIndex_ == totalEnginefileIndex_ && activeEnginesLocked() == 0 && !done;
  });
  return answer;
}

}  // namespace velmor::daemon
