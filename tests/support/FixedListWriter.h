// A writer of engine input lists for tests: it writes a fixed set of paths as "File_<n>" lists of at most
// 1000 paths into the manager's work folder (joined by line feeds, owned by the profile's user), raises the
// pool's totalEnginefileIndex and asks for an engine after each, then marks creation complete (4002) and,
// when the engines had all ended by then, reports all done as a manager does. With it comes the least
// backup manager that runs an operation the way the managers do, for tests of the base and the engines.
// Used from the operation's thread; stopProcessFileCreation from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daemon/engine/EngineInputFileWriter.h"
#include "daemon/engine/VelmorCoreOperationManager.h"
#include "platform/SecureFile.h"

namespace testsupport {

class FixedListWriter final : public velmor::daemon::EngineInputFileWriter {
 public:
  static constexpr std::size_t kPathsPerList = 1000;

  explicit FixedListWriter(std::vector<std::string> paths, std::vector<std::string> missingFiles = {},
                           std::vector<std::string> missingFolders = {},
                           std::vector<nlohmann::json> missingSyncRows = {})
      : paths_(std::move(paths)),
        missingFiles_(std::move(missingFiles)),
        missingFolders_(std::move(missingFolders)),
        missingSyncRows_(std::move(missingSyncRows)) {}

  void writeLists(velmor::daemon::VelmorCoreOperationManager& manager) {
    using Model = velmor::daemon::VelmorOperationDataModel;
    const auto& model = manager.operationData();
    model->setEngineFileCreationState(Model::kFileCreationRunning);
    const auto& pool = manager.enginesController();
    std::optional<platform::SecureFile::Owner> owner;
    if (const auto& profile = manager.operationProfile())
      owner = platform::SecureFile::Owner{profile->uid, profile->gid};
    std::int64_t index = 0;
    for (std::size_t start = 0; start < paths_.size() && !stopped_; start += kPathsPerList, ++index) {
      std::string text;
      for (std::size_t i = start; i < std::min(paths_.size(), start + kPathsPerList); ++i) {
        if (i > start) text += '\n';
        text += paths_[i];
      }
      platform::SecureFile::writeAtomically(
          manager.pathForOperationFolder() + "File_" + std::to_string(index), text, 0600, owner);
      const std::size_t written = std::min(paths_.size(), start + kPathsPerList);
      manager.setConsideredTotals(written, 0);
      if (model->operationType() == 1 || model->operationType() == 3) manager.createTempFileForOfflineLogin();
      pool->setTotalEnginefileIndex(index);
      pool->startEngineForInputFileIndex(index);
    }
    model->setEngineFileCreationState(Model::kFileCreationDone);
    if (pool->didAllEnginesCompletedProcessingAndWaiting())
      manager.enginesControllerDidCompleteAllEnginesProcessing();
  }

  void stopProcessFileCreation() override { stopped_ = true; }
  bool stopped() const { return stopped_; }
  std::vector<std::string> missingFileBackupsetContent() const override { return missingFiles_; }
  std::vector<std::string> missingFolderBackupsetContent() const override { return missingFolders_; }
  std::vector<nlohmann::json> missingSyncFileBackupsetContentDetails() const override {
    return missingSyncRows_;
  }

 private:
  const std::vector<std::string> paths_;
  const std::vector<std::string> missingFiles_;
  const std::vector<std::string> missingFolders_;
  const std::vector<nlohmann::json> missingSyncRows_;
  std::atomic<bool> stopped_{false};
};

// Runs a backup as the backup managers do: set-up, start, arguments, pool, pre-checks, the lists, the wait
// for the engines and the end. A cancel marks the operation cancelled and stops it.
class FixedListBackupManager final : public velmor::daemon::VelmorCoreOperationManager {
 public:
  FixedListBackupManager(std::shared_ptr<FixedListWriter> writer,
                         std::shared_ptr<velmor::daemon::OperationManagerHost> host,
                         velmor::daemon::EngineTimings timings)
      : VelmorCoreOperationManager(std::move(host), std::move(timings)), writer_(std::move(writer)) {}

  void startOperationExecutionWithDetails(const velmor::daemon::CoreOperationRequest& request) override {
    if (!setOperationDataWithDetails(request)) return completeOperation();
    if (const auto controller = controllerDelegate()) controller->operationDidStart();
    initializeBackupDetails();
    if (!setBackupArguments() || !configureEnginesController() || !shouldContinueOperation())
      return completeOperation();
    setEngineInputFilesCreator(writer_);
    writer_->writeLists(*this);
    if (const auto controller = controllerDelegate()) controller->operationDidCompleteEngineFileGeneration();
    waitUntilAllEnginesComplete();
    completeOperation();
  }

  void cancelOperation() override {
    using Model = velmor::daemon::VelmorOperationDataModel;
    if (operationData()->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateCancelled) ||
        operationData()->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateCancelled))
      stopOperation();
  }

 private:
  std::shared_ptr<FixedListWriter> writer_;
};

}  // namespace testsupport
