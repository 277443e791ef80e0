// Runs one backup of a storage-service account (online, network drive or local disk, continuous
// protection among them) from its set-up to its end: prepares the operation and a local destination, feeds
// the engine pool from the enumeration-fed input-file writer while the walk goes on, answers the pool's
// questions, and completes, cancels or fails the operation, reporting its end exactly once.
// The main controller makes it (through a shared_ptr), fills it and runs startOperationExecutionWithDetails
// on a thread of its own; the walk, the lists and the end run there. cancelOperation and
// localBackupDestinationEjectedDuringBackup come from other threads, the pool's questions from its queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/VelmorCoreOperationManager.h"
#include "daemon/engine/VelmorWifiWebDavTransferManager.h"
#include "daemon/managers/VelmorEnumerationBackupProcessesFilesCreator.h"
#include "daemon/managers/VelmorOperationProcessesFilesCreatorProtocol.h"
#include "daemon/managers/WifiTransferCompletionGate.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class VelmorEnumerateBackupManager : public VelmorCoreOperationManager,
                                     public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  static constexpr std::string_view kDestinationEjectedError =
      "Backup failed since the selected disk for local backup was ejected. Kindly load the disk again to "
      "continue backups.";
  static constexpr std::string_view kInputFileError =
      "Reason: The list of files to back up could not be written.";
  // The request's list of changed paths of a continuous-protection run.
  static constexpr std::string_view kCDPBackupSetKey = "ztsCDPBackupSet";

  // walkClock times the backup-set walk's pauses.
  explicit VelmorEnumerateBackupManager(std::shared_ptr<OperationManagerHost> host = nullptr,
                                        EngineTimings timings = {},
                                        std::shared_ptr<platform::Clock> walkClock = nullptr);
  ~VelmorEnumerateBackupManager() override;

  // --- From the main controller ---
  // The whole backup; returns after the main controller has been told of its end.
  void startOperationExecutionWithDetails(const CoreOperationRequest& request) override;
  // Only a running or paused backup is cancelled.
  void cancelOperation() override;
  void localBackupDestinationEjectedDuringBackup() override;

  // --- Steps of the run, on the operation's thread ---
  // False when the operation has already been handed back to the main controller.
  bool initializeBackupOperation();
  // The destination named by the profile's destination file, when it is a volume mounted now below the
  // volumes root that the profile user may write; otherwise an empty destination, which the pre-checks
  // refuse. Then the device index (dedup accounts) and the engines' destination. False when the operation
  // cannot go on.
  bool initializeLocalBackup();
  // Detailed type 9: the uploader of the small files to the Wi-Fi disk, with this manager above it. False,
  // with the operation failed, when its address or its folder cannot be prepared.
  bool initializeWifiLocalBackup();
  // Replaces this account's entry of the destination's device index, keeping the other accounts' ones.
  void initializeLocalBackupForDedupUser();
  void startEngineFilesCreationWithDeatil(const CoreOperationRequest& request);
  // The end after the engines (or at once when no list was written); runs once.
  void completeEnumerateOperation();

  // --- From the input-file writer ---
  std::shared_ptr<VelmorOperationDataModel> operationData() override {
    return VelmorCoreOperationManager::operationData();
  }
  using VelmorCoreOperationManager::operationData;
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& andCummulativeStatics,
                              const std::string& andFileName) override;
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>& details) override;
  void didRefuseFileForInputList(const InputListRefusal& refusal) override;
  void didFailToWriteInputFile(const std::string& path, const std::string& reason) override;
  void encounteredLessThan3MBForVelmrWifiDevice() override { shouldStartLessThan3MBBackup_.store(true); }
  void updateOperationExtraDataWithKey(const std::string& key) override {
    VelmorCoreOperationManager::updateOperationExtraDataWithKey(key);
  }

  // --- From the pool (its questions are the base's) ---
  void enginesControllerDidCompleteAllEnginesProcessing() override;
  std::shared_ptr<VelmorWifiWebDavTransferManager> webdavTransferManager() override;
  void setWebdavTransferManager(std::shared_ptr<VelmorWifiWebDavTransferManager> manager);

  // --- From the uploader's thread ---
  // The uploads caught up with the engines' files, or were stopped: ends a run whose engines are done.
  void webDavTransferCompleted();

  bool shouldStartLessThan3MBBackup() const { return shouldStartLessThan3MBBackup_.load(); }
  // The writer of the run under way (nullptr before its lists start).
  std::shared_ptr<VelmorEnumerationBackupProcessesFilesCreator> engineInputFilesCreator() const;
  // Index of the last small-file list written (-1 none).
  std::int64_t totalEnginefileLessThan3mbIndex() const { return smallFileIndex_.load(); }

 protected:
  // A manager that brings its own transport (the rsync accounts' tunnel): set up before the argument table
  // is built (false ends the run; the hook has set the error), and ended once the engines are over and at
  // the completion.
  virtual bool prepareTransport() { return true; }
  virtual void transportEnded() {}

 private:
  bool isCancelledOrFailed() const;
  // Stops the uploader's transfers, when there is one.
  void stopWifiTransfers();
  // The uploads still hold up the end: small files ran and the uploader has neither caught up nor stopped.
  bool wifiTransfersPending();
  // Sets `to` when the state is running or paused; true when it did.
  bool leaveRunningState(int to);

  const std::shared_ptr<platform::Clock> walkClock_;
  std::atomic<bool> shouldStartLessThan3MBBackup_{false};
  std::atomic<std::int64_t> smallFileIndex_{-1};
  // Set when list creation found nothing left to wait for: the run ends without the pool's word.
  std::atomic<bool> completeWithoutEngines_{false};
  std::atomic<bool> completed_{false};
  // The writer's totals with its last announced list (operation thread only).
  CumulativeStatistics announced_;
  mutable std::mutex webdavMutex_;
  std::shared_ptr<VelmorWifiWebDavTransferManager> webdavTransferManager_;
  std::shared_ptr<WebDavTransferMainManager> webdavRelay_;
  // Lets the end through once the engines are done and the uploads caught up.
  WifiTransferCompletionGate transfersGate_{[this] { return wifiTransfersPending(); }};
  mutable std::mutex creatorMutex_;
  std::shared_ptr<VelmorEnumerationBackupProcessesFilesCreator> creator_;
};

}  // namespace velmor::daemon
