// Runs one online backup whose files come out of the account's file database instead of a walk of its own.
// A storage-service account (server type 0) first empties the database and has a fresh dedup enumeration
// fill it while the lists are paged out; a dedup account (types 1 and 2) reads its device identity, has the
// checksums of new files made, and asks the server in a sync check which files changed since its last known
// file index, marking those for backup. The input-list writer then pages the database and the engine pool
// runs the storage utility over the lists. Any other server type, or any detailed type but a plain online
// backup, fails at once.
// No backup controller makes one yet: online backups take the enumerating manager (the rsync one for rsync
// accounts), and this stays as the alternative fed from the file database. A controller that made it
// (through a shared_ptr) would fill it and run startOperationExecutionWithDetails on a thread of its own;
// set-up, the lists and the end run there and report the end exactly once. cancelOperation comes from
// another thread, the pool's questions from its queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/VelmorCoreOperationManager.h"
#include "daemon/managers/DBFetchEnumerationSource.h"
#include "daemon/managers/VelmorDBFetchBackupProcessFileCreator.h"
#include "daemon/managers/VelmorOperationProcessesFilesCreatorProtocol.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class VelmorDBFetchBackupManager : public VelmorCoreOperationManager,
                                   public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  static constexpr std::string_view kBackupType = "Online";
  static constexpr std::string_view kDetailedTypeError =
      "Reason: A backup from the file database runs only as an online backup (detailed type %d given).";
  static constexpr std::string_view kServerTypeError =
      "Reason: A backup from the file database cannot run for server type %d.";
  static constexpr std::string_view kChecksumWaitError =
      "Reason: The checksums of the backup set were not ready in time. The backup will run again later.";
  static constexpr std::string_view kInputFileError =
      "Reason: The list of files to back up could not be written.";
  static constexpr std::string_view kCheckFolderError =
      "Reason: The folder of the server sync check cannot be created.";
  static constexpr std::string_view kCheckFolderName = "IntCheckSumLink";
  static constexpr std::string_view kCheckFilePrefix = "indexCheck";

  // The waits of the run; tests run them all on a fake clock.
  struct Waits {
    std::shared_ptr<platform::Clock> clock = platform::Clock::real();
    std::chrono::milliseconds afterEnumerationStart{std::chrono::seconds(5)};
    std::chrono::milliseconds syncCheckRetry{std::chrono::seconds(60)};
    std::chrono::milliseconds checksumRound{std::chrono::seconds(2)};
    // nullopt: the limit of the settings file.
    std::optional<std::chrono::milliseconds> checksumLimit;
    VelmorDBFetchBackupProcessFileCreator::Waits pages = VelmorDBFetchBackupProcessFileCreator::defaultWaits();
  };

  static Waits defaultWaits() { return Waits{}; }

  // The source answers for the file database and the profile's enumeration; it outlives the manager.
  VelmorDBFetchBackupManager(std::shared_ptr<DBFetchEnumerationSource> source,
                             std::shared_ptr<OperationManagerHost> host = nullptr, EngineTimings timings = {},
                             Waits waits = defaultWaits());
  ~VelmorDBFetchBackupManager() override;

  // --- From the main controller ---
  // The whole backup; returns after the main controller has been told of its end.
  void startOperationExecutionWithDetails(const CoreOperationRequest& request) override;
  // Only a running or paused backup is cancelled.
  void cancelOperation() override;

  // --- Steps of the run, on the operation's thread ---
  // The engines' set-up after the account's own preparation. False when the run stops here.
  bool initializeBackupOperation();
  bool initalSetUpForBackupProcess();
  void startEnumerationAndDeleteOldDBForZTS();
  void fetchDeviceIdAndServerRoot();
  // The sync check's folder in the operation folder's parent, the profile user's with mode 0700.
  bool createCheckSumTempFilePaths();
  void updateChecksumForEnumerator();
  bool processChecksumData();
  // True: the backup goes on.
  bool performSyncCheckWithIndexCommand();
  // Deletes the checksum records of the profile's backup set.
  void stopExecutionAndResetDBForBackupCancellation();

  // --- From the input-list writer ---
  std::shared_ptr<VelmorOperationDataModel> operationData() override {
    return VelmorCoreOperationManager::operationData();
  }
  using VelmorCoreOperationManager::operationData;
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& andCummulativeStatics,
                              const std::string& andFileName) override;
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>& details) override;
  void didRefuseFileForInputList(const InputListRefusal& refusal) override;
  void didFailToWriteInputFile(const std::string& path, const std::string& reason) override;
  void didEncounterFileErrorFileListCreationWithDetails(const VelmorOperationErrorDataModel& error) override;
  void updateOperationExtraDataWithKey(const std::string& key) override {
    VelmorCoreOperationManager::updateOperationExtraDataWithKey(key);
  }
  void updateSyncFilesCount(const velmor::ChecksumFileRecord& record) override;
  void updateFileCountAndShowPercentage(const CumulativeStatistics& totals) override;

  // --- From the pool ---
  // Neither cancelled, failed nor completed.
  bool shouldContinueEngineProcessing() override;
  void enginesControllerDidCompleteAllEnginesProcessing() override;

  std::uint64_t nonSyncFileCount() const { return nonSyncFileCount_.load(); }
  int mSyncCheckRetryCount() const { return mSyncCheckRetryCount_.load(); }
  // The writer of the run (nullptr before set-up).
  std::shared_ptr<VelmorDBFetchBackupProcessFileCreator> engineInputFilesCreator() const;

 private:
  int state() const;
  bool isCancelledOrFailed() const;
  bool leaveRunningState(int to);
  void fail(std::string_view description);
  void setUpCreator();
  std::shared_ptr<velmor::DataBaseController> database() const;
  std::optional<platform::SecureFile::Owner> profileOwner() const;
  std::string checkFolder() const;
  void sleepFor(std::chrono::milliseconds duration) const;
  // Adds the files the database holds in sync to those the engines found in sync, once.
  void addSyncFilesFetchedFromDB(std::string_view trace);
  void removeEnumerationObject();
  // completeOperationProcessing: the considered and in-sync counts from the database, then the end.
  void completeOperationProcessing();
  // The end of the run; once.
  void finish();

  const std::shared_ptr<DBFetchEnumerationSource> source_;
  const Waits waits_;
  std::atomic<std::uint64_t> nonSyncFileCount_{0};
  std::atomic<int> mSyncCheckRetryCount_{0};
  std::atomic<bool> completeWithoutEngines_{false};
  std::atomic<bool> completed_{false};
  // Serialises the in-sync counts: the writer and the engines change them.
  std::mutex syncCountMutex_;
  mutable std::mutex creatorMutex_;
  std::shared_ptr<VelmorDBFetchBackupProcessFileCreator> creator_;
};

}  // namespace velmor::daemon
