// The manager's side of its engines: what each engine reports of its files (progress, errors, its end),
// counted under the manager's lock, and the answers to the engine pool's questions.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/ThumbnailGenerator.h"
#include "daemon/engine/VelmorCoreOperationManager.h"
#include "platform/Format.h"

namespace velmor::daemon {

using Model = VelmorOperationDataModel;

namespace detail_manager {

std::uint64_t minusSaturating(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// How often, at most, a running operation writes how far it has got (and at each end of a run).
constexpr auto kProgressRecordInterval = std::chrono::seconds(5);

}  // namespace detail_manager

void VelmorCoreOperationManager::engineDidRecieveProgressForFileData(
    const VelmorCoreOperationProgressModel& progress, const EngineDetails& details) {
  // The thumbnail manager is called after the lock is let go.
  std::optional<std::string> thumbnailImage;
  std::optional<nlohmann::json> finishedFile;
  recordProgressLocked(progress, details, thumbnailImage, finishedFile);
  if (finishedFile && listingFeed_) listingFeed_->addBackedUpFile(*finishedFile);
  if (thumbnailImage && thumbnailManager_) thumbnailManager_->addToCraeteThumbnail(*thumbnailImage);
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    due = std::chrono::steady_clock::now() - progressRecordedAt_ >= detail_manager::kProgressRecordInterval;
  }
  if (due) recordProgress();
}

void VelmorCoreOperationManager::engineRunWillRemoveOutput(const EngineDetails& /*details*/) { recordProgress(); }

void VelmorCoreOperationManager::recordProgress() {
  OpenOperationRecord::Progress progress;
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(mutex_);
    progress.considered = progressStatsModel_.fileCountConsideredForEngine();
    progress.backedUp = progressStatsModel_.fileCountSuccessForEngine();
    progress.backedUpBytes = progressStatsModel_.totalBackedUpSizeConsideredForEngine();
    progress.inSync = progressStatsModel_.fileCountSyncForEngine();
    progress.failed = progressStatsModel_.fileCountFailureForEngine();
    progress.outputLines = outputLinesTaken_;
    progress.at = timings_.clock->systemNow();
    sequence = ++progressSequence_;
    progressRecordedAt_ = std::chrono::steady_clock::now();
  }
  if (const auto controller = controllerDelegate()) controller->operationDidRecordProgress(progress, sequence);
}

void VelmorCoreOperationManager::recordProgressLocked(const VelmorCoreOperationProgressModel& progress,
                                                      const EngineDetails& details,
                                                      std::optional<std::string>& thumbnailImage,
                                                      std::optional<nlohmann::json>& finishedFile) {
  std::lock_guard lock(mutex_);
  const bool onlineBackup = operationData_ && operationData_->operationType() == 0;
  bool thumbnailCandidate = false;
  if (details.syncFile && !details.outputFile.empty() && details.outputLine > 0)
    outputLinesTaken_[details.outputFile] = details.outputLine;
  if (details.syncFile) {
    const auto size = static_cast<std::uint64_t>(std::max(progress.filesize(), 0.0));
    if (*details.syncFile) {
      progressStatsModel_.setFileCountSyncForEngine(progressStatsModel_.fileCountSyncForEngine() + 1);
      progressStatsModel_.setTotalSyncFileSizeForEngine(progressStatsModel_.totalSyncFileSizeForEngine() +
                                                        size);
    } else {
      progressStatsModel_.setFileCountSuccessForEngine(progressStatsModel_.fileCountSuccessForEngine() + 1);
      progressStatsModel_.setTotalBackedUpSizeConsideredForEngine(
          progressStatsModel_.totalBackedUpSizeConsideredForEngine() + size);
      progressStatsModel_.setTotalQuotaSize(progressStatsModel_.totalQuotaSize() + progress.totalQuotaSize());
      thumbnailCandidate = onlineBackup && operationData_->serverType() != 3;
    }
  }
  if (progress.percentageStr() == "100" || blockCount_ % 3 == 0) {
    progressManager_.showProgressDetailsForBackedUpData(progress, progressStatsModel_, details.engineNumber);
    const std::optional<nlohmann::json> copy = progressManager_.progressDetailsForOperation();
    if (copy) {
      if (const auto controller = controllerDelegate()) controller->operationDidReceiveSuccessFileData(*copy);
    }
    blockCount_ = 0;
    const auto percent = copy ? copy->find("currentFilePercent") : nlohmann::json::const_iterator();
    if (copy && percent != copy->end() && *percent == "100") {
      const int detailed = operationData_ ? operationData_->operationDetailedType() : -1;
      if (isBackup() && !(onlineBackup && detailed == 1)) finishedFile = *copy;
      if (thumbnailCandidate && operationData_->operationStartType() != CoreOperationRequest::kCDPStart &&
          ThumbnailGenerator::isSupportedFileType(progress.filename()))
        thumbnailImage = progress.filename();
    }
  }
  ++blockCount_;
}

void VelmorCoreOperationManager::adjustConsideredCountLocked() {
  if (skipCount_ == 0 || !operationData_ ||
      operationData_->engineFileCreationState() != Model::kFileCreationDone)
    return;
  totalFilesConsidered_ = detail_manager::minusSaturating(totalFilesConsidered_, skipCount_);
  progressStatsModel_.setFileCountConsideredForEngine(
      detail_manager::minusSaturating(progressStatsModel_.fileCountConsideredForEngine(), skipCount_));
  skipCount_ = 0;
}

void VelmorCoreOperationManager::engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                                                  const EngineDetails& /*details*/) {
  bool terminate = false;
  {
    std::lock_guard lock(mutex_);
    const auto controller = controllerDelegate();
    switch (error.FailureType()) {
      case OperationFailureType::critical:
        // A paused operation acts on it too; a cancelled or failed one is already ending.
        if (operationData_ &&
            (operationData_->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateFailed) ||
             operationData_->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateFailed))) {
          writeTraceWithString(
              platform::format("terminated as encountered critical error: %@", error.errorDescription()),
              true);
          operationData_->setOperationErrorCode(static_cast<std::int32_t>(error.errorCode()));
          errorDataModel_ = error;
          terminate = true;
        }
        break;
      case OperationFailureType::retryable:
        writeTraceWithString(platform::format("failed due to retry error: %@ ", error.errorDescription()));
        if (controller) controller->operationDidStartRetry();
        break;
      case OperationFailureType::skip:
        ++skipCount_;
        adjustConsideredCountLocked();
        if (controller) controller->operationDidReceiveErrorFileData(error);
        break;
      case OperationFailureType::failure: {
        std::string lower = error.errorDescription();
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (error.errorFileName().empty() &&
            lower.find("vdzts:(directory) a file name with the same directory name already exists") !=
                std::string::npos) {
          writeTraceWithString(
              "updateFailureError not increase the failure count in (directory) A file name with the same "
              "directory");
          break;
        }
        progressStatsModel_.setFileCountFailureForEngine(progressStatsModel_.fileCountFailureForEngine() + 1);
        if (error.errorCode() == VelmorOperationErrorDataModel::kUpdateRetainedCode)
          ++verificationFailedCount_;
        if (error.errorCode() == VelmorOperationErrorDataModel::kFileMissingCode ||
            error.errorCode() == VelmorOperationErrorDataModel::kPathNotFoundCode)
          progressStatsModel_.setFileCountSpecialErrorForEngine(
              progressStatsModel_.fileCountSpecialErrorForEngine() + 1);
        if (controller) controller->operationDidReceiveErrorFileData(error);
        break;
      }
      case OperationFailureType::none:
        break;
    }
  }
  if (terminate) terminateAllOperation();
}

void VelmorCoreOperationManager::engineDidCompleteProcessingwithEngineDetails(const EngineDetails& details) {
  std::lock_guard lock(mutex_);
  adjustConsideredCountLocked();
  if (verificationFailedCount_ > 0 && progressStatsModel_.fileCountSuccessForEngine() >=
                                          static_cast<std::uint64_t>(verificationFailedCount_)) {
    progressStatsModel_.setFileCountSuccessForEngine(progressStatsModel_.fileCountSuccessForEngine() -
                                                     static_cast<std::uint64_t>(verificationFailedCount_));
    writeTraceWithString(platform::format("Readjusting success count with %ld as error update retained found",
                                          verificationFailedCount_));
    verificationFailedCount_ = 0;
  }
  cumulativeBytesTransferred_ += static_cast<double>(details.engineDetails.totalBackedUpFileSizeForEngine());
  progressManager_.setCumulativePreviousSessionTransferredSize(cumulativeBytesTransferred_);
  progressManager_.removeBytesTransferredDetailsforEngine(details.engineNumber);
  if (details.engineDetails.permissionDeniedErrorForFiles() > 0 && operationData_)
    operationData_->setOperationExtraDataValue(Model::kPermissionDeniedBackupsetFiles, 1);
}

void VelmorCoreOperationManager::reAdjustConsideredFilesCount(std::uint64_t consideredFileCount,
                                                              std::uint64_t failureFileCount) {
  auto counts = [this] {
    return platform::format("considered %llu failure %llu",
                            progressStatsModel_.fileCountConsideredForEngine(),
                            progressStatsModel_.fileCountFailureForEngine());
  };
  std::lock_guard lock(mutex_);
  writeTraceWithString("Re-adjusting counts, before: " + counts());
  if (consideredFileCount > 0) {
    totalFilesConsidered_ += consideredFileCount;
    progressStatsModel_.setFileCountConsideredForEngine(progressStatsModel_.fileCountConsideredForEngine() +
                                                        consideredFileCount);
  }
  if (failureFileCount > 0 && progressStatsModel_.fileCountFailureForEngine() >= failureFileCount)
    progressStatsModel_.setFileCountFailureForEngine(progressStatsModel_.fileCountFailureForEngine() -
                                                     failureFileCount);
  writeTraceWithString("Re-adjusting counts, after: " + counts());
}

// --- The pool's questions ---

bool VelmorCoreOperationManager::shouldContinueEngineProcessing() { return !isStateCancelledOrFailed(); }

bool VelmorCoreOperationManager::isOperationCancelled() const {
  return operationData_ && operationData_->operationCurrentState() == Model::kStateCancelled;
}

bool VelmorCoreOperationManager::shouldCompleteEngineProcessing() {
  return (operationData_ && operationData_->engineFileCreationState() == Model::kFileCreationDone) ||
         isStateCancelledOrFailed();
}

void VelmorCoreOperationManager::enginesControllerDidCompleteAllEnginesProcessing() {
  if (operationData_) operationData_->setEnginesProcessingState(Model::kEnginesDone);
  std::lock_guard lock(allDoneMutex_);
  allEnginesDone_ = true;
  allDoneChanged_.notify_all();
}

void VelmorCoreOperationManager::waitUntilAllEnginesComplete() {
  std::unique_lock lock(allDoneMutex_);
  allDoneChanged_.wait(lock, [this] { return allEnginesDone_; });
}

void VelmorCoreOperationManager::stopBackupAsEngineExceededRetryLimit() {
  if (!operationData_ ||
      !operationData_->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateFailed))
    return;
  {
    std::lock_guard lock(mutex_);
    errorDataModel_.setErrorDescription(DKLocalizedString(kRetryLimitError));
    errorDataModel_.setFailureType(OperationFailureType::retryable);
  }
  writeTraceWithString("terminated as engine exceeded retry limit", true);
  terminateAllOperation();
}

}  // namespace velmor::daemon
