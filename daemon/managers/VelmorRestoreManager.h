// Runs one restore for its main controller: checks where the files go and where they come from, builds the
// storage utility's arguments for the restore kind and account, has the restore input-file writer make the
// lists (expanding folders through the restore search), starts an engine run for each list, and ends the
// operation exactly once: when both the lists and the engines are done, when the user cancels, or when the
// local source disk goes away.
// Threads: startOperationExecutionWithDetails runs on the operation's thread and returns once the operation
// has ended; the writer works on the restore's own serial queue; the writer's end and the engines' end are
// both handled on the manager's serial queue, so the two can never complete the operation twice or not at
// all; cancel and eject come from any thread. Made in a shared_ptr.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/VelmorCoreOperationManager.h"
#include "daemon/managers/RestoreArgumentTable.h"
#include "daemon/managers/VelmorOperationProcessesFilesCreatorProtocol.h"
#include "daemon/managers/VelmorRestoreProcessesFilesCreator.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class VelmorRestoreManager final : public VelmorCoreOperationManager,
                                   public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  static constexpr std::string_view kEjectedError =
      "Restore failed since the selected disk for local restore was ejected. Kindly load the disk again to "
      "continue restore.";
  static constexpr std::string_view kInputListError = "Reason: The restore's file list cannot be written.";
  static constexpr std::string_view kSetFileError =
      "Reason: The restore set given with the request is not a file of this user.";

  // makeSearch: the writer's search (empty: the restore's search controller).
  explicit VelmorRestoreManager(std::shared_ptr<OperationManagerHost> host = nullptr,
                                EngineTimings timings = {},
                                VelmorRestoreProcessesFilesCreator::SearchMaker makeSearch = {});
  ~VelmorRestoreManager() override;

  // --- OperationManager ---
  void startOperationExecutionWithDetails(const CoreOperationRequest& request) override;
  void cancelOperation() override;
  void localBackupDestinationEjectedDuringRestore() override;

  // --- Set-up steps (public for the tests of each) ---
  // The checks, the arguments and the engine pool; false when the operation cannot run (it is then failed
  // or cancelled, and nothing has run).
  bool initializeRestoreOperation();
  // The input-file writer, filled from the request and started.
  void startEngineFilesCreation(const CoreOperationRequest& request);

  // --- The engine pool's questions ---
  void enginesControllerDidCompleteAllEnginesProcessing() override;
  std::string getUserAtServerArgument() override;
  // From the pool when it gave up the tunnel (the restore then fails): stops it; the daemon preference
  // file is left alone.
  void disableSSLAndKillSSLExe() override;

  // --- Rsync accounts: their own secure tunnel, never a plain connection ---
  // The tunnel when "SKeyL" allows it; false (state 3, error set) otherwise or when it does not come up.
  bool checkForSSL();
  // Stops this restore's tunnel (no other process is touched).
  void cleanExecutables();
  // The restore's table with the clear port, as the design keeps it; no engine is ever given it.
  EngineArgumentTable disableSSLArguments() const;
  const VelmorSSLTunnel& tunnel() const { return tunnel_; }

  // --- The writer's reports ---
  std::shared_ptr<VelmorOperationDataModel> operationData() override {
    return VelmorCoreOperationManager::operationData();
  }
  void didStartEngineFileCreation() override;
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& andCummulativeStatics,
                              const std::string& andFileName) override;
  void didEncounterFileErrorFileListCreationWithDetails(const VelmorOperationErrorDataModel& error) override;
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>& details) override;
  void didRefuseFileForInputList(const InputListRefusal& refusal) override;
  void didFailToWriteInputFile(const std::string& path, const std::string& reason) override;
  void updateOperationExtraDataWithKey(const std::string& key) override {
    VelmorCoreOperationManager::updateOperationExtraDataWithKey(key);
  }

  bool waitingForSearchToComplete() const { return waitingForSearchToComplete_.load(); }
  const std::shared_ptr<VelmorRestoreProcessesFilesCreator>& inputFilesCreator() const { return creator_; }

 private:
  // The restore location, resolved and checked as the profile's user; false (failed) when refused.
  bool checkRestoreLocation();
  // A local restore reads a device the account knows or one mounted below the volumes root.
  bool checkLocalSource();
  // The restore's own restore-set files from the request, when given: files below the profile's home.
  bool takeRequestSetFiles(const CoreOperationRequest& request);

  // On the manager's queue.
  // fromWriter: the writer's own end (a failed write ends the lists before the writer has stopped).
  void handleCreationEnd(const std::optional<nlohmann::json>& details, bool fromWriter);
  void handleAllEnginesDone();
  void completeRestore();

  void post(void (VelmorRestoreManager::*step)());
  std::shared_ptr<VelmorRestoreManager> self();

  const VelmorRestoreProcessesFilesCreator::SearchMaker makeSearch_;
  const std::shared_ptr<platform::DispatchQueue> restoreQueue_;
  const std::shared_ptr<platform::DispatchQueue> managerQueue_;
  std::shared_ptr<VelmorRestoreProcessesFilesCreator> creator_;
  VelmorSSLTunnel tunnel_;
  mutable std::mutex argumentsMutex_;
  EngineArgumentTable disableSSLArguments_;
  std::optional<std::string> restoreSetSizePath_;

  // Changed on the manager's queue.
  std::atomic<bool> waitingForSearchToComplete_{false};
  bool creationEnded_ = false;

  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  bool completed_ = false;
  bool writerEnded_ = false;
};

}  // namespace velmor::daemon
