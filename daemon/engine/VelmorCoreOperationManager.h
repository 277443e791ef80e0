// The base of every backup and restore manager: one operation of one account for one profile. It prepares
// the work folder and the storage utility's arguments, runs the engine pool, keeps the per-file counts the
// engines report, corrects them at the end, and reports start, progress, errors and the end to the main
// controller. The main controller makes it (always through a shared_ptr), fills it and runs the subclass's
// startOperationExecutionWithDetails on a thread of its own; set-up and the end run there. Engine reports
// come from the engines' threads and are serialised on the manager's lock, which is held only for counting
// and the forward to the controller: calls out to the pool and the input-file writer are made without it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/VDSupportFileManager.h"
#include "common/foundation/VelmorUserData.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/BackupListingFeed.h"
#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/ClientVDXattrBackupManager.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/EngineArgumentTable.h"
#include "daemon/engine/EngineInputFileWriter.h"
#include "daemon/engine/EngineTimings.h"
#include "daemon/engine/OperationBandwidthThrottle.h"
#include "daemon/engine/OperationManager.h"
#include "daemon/engine/OperationManagerHost.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "daemon/engine/VelmorCoreOperationEnginesController.h"
#include "daemon/engine/VelmorCoreOperationManagerProtocols.h"
#include "daemon/engine/VelmorCoreOperationProgressManager.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "daemon/engine/VelmorEngineControllerOperationManagerProtocol.h"
#include "daemon/engine/VelmorEngineOperationManagerProtocol.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

class VelmorCoreOperationManager : public OperationManager,
                                   public VelmorEngineOperationManagerProtocol,
                                   public VelmorEngineControllerOperationManagerProtocol,
                                   public std::enable_shared_from_this<VelmorCoreOperationManager> {
 public:
  // Failures before any engine starts, as the user reads them.
  static constexpr std::string_view kEmptyBackupSetError =
      "There are no items found in the backup set. Please check the contents of the backup set.";
  static constexpr std::string_view kDestinationError =
      "Destination volume has been ejected or lack proper permissions. Please choose another volume.";
  static constexpr std::string_view kMissingPrivateKeyError =
      "Reason: The private key of the account is missing.";
  static constexpr std::string_view kTunnelRequiredError =
      "Reason: The secure tunnel is required for this account.";
  static constexpr std::string_view kWorkFolderError =
      "Reason: The operation's work folder cannot be created.";
  static constexpr std::string_view kSecretFilesError =
      "Reason: The account's password and key cannot be handed to the storage utility.";
  static constexpr std::string_view kNoEngineRunsError =
      "Reason: The storage utility's runs are not available in this build.";
  static constexpr std::string_view kRetryLimitError =
      "Connection Failed. Unable to connect to the server. Try later";

  explicit VelmorCoreOperationManager(std::shared_ptr<OperationManagerHost> host = nullptr,
                                      EngineTimings timings = {});
  ~VelmorCoreOperationManager() override;
  VelmorCoreOperationManager(const VelmorCoreOperationManager&) = delete;
  VelmorCoreOperationManager& operator=(const VelmorCoreOperationManager&) = delete;

  // --- Filled by the main controller before the operation runs ---
  // Held weakly: the controller outlives the run, and a report after it went is dropped.
  void setControllerDelegate(std::weak_ptr<VelmorCoreOperationManagerProtocols> delegate);
  void setUserObject(const VelmorUserData& account) { userObject_ = account; }
  const VelmorUserData& userObject() const { return userObject_; }
  void setProfile(std::string profile) { profile_ = std::move(profile); }
  const std::string& profile() const { return profile_; }
  void setOperationData(std::shared_ptr<VelmorOperationDataModel> operationData);
  const std::shared_ptr<VelmorOperationDataModel>& operationData() const { return operationData_; }
  void setNotifySpecialFailureState(bool on) { notifySpecialFailureState_ = on; }
  bool notifySpecialFailureState() const { return notifySpecialFailureState_; }
  // The writer of the engines' input lists (made by the subclass).
  void setEngineInputFilesCreator(std::shared_ptr<EngineInputFileWriter> writer);

  // --- OperationManager ---
  // Empty in the base; each manager runs its own operation.
  void startOperationExecutionWithDetails(const CoreOperationRequest& /*request*/) override {}
  void cancelOperation() override {}
  void pauseOperation() override;
  void resumeOperation() override;
  void resetBandwidthThrottle() override;
  void SetLatestBandwidthThrottleValueForRsync() override;
  nlohmann::json getLastProgressDictionary() override;
  void updateOperationExtraDataWithKey(const std::string& key) override;
  nlohmann::json opEngineArguments() override;

  // --- Set-up, on the operation's thread ---
  // Profile, paths, proxy, work folder, number of engines, operation set, cancel and bandwidth files,
  // progress times. False when the operation cannot run (state 3, error set).
  bool setOperationDataWithDetails(const CoreOperationRequest& details);
  void setUserSelectedNumberOfEngines();
  bool createOperationSupportPaths();
  void initializeBackupDetails();
  // The argument table of a backup, with the account's secrets in files of the work folder. False (state 3,
  // error set) for an rsync account without the tunnel, a missing private key or unwritable secret files.
  bool setBackupArguments();
  // The pool's set-up, in its order. False when the operation was stopped before, or (state 3, error set)
  // when this build has no engine runs.
  bool configureEnginesController();
  // The checks before engines start; NO leaves state 3 and the error set.
  bool shouldContinueOperation();

  // --- Stopping ---
  // Stops the writer and kills every engine at once.
  void terminateAllOperation();
  // Stops the writer, writes the cancel value and cancels the engines unless they are all done.
  void stopOperation();
  void writeCancelStatusInPlist(bool cancel);

  // --- Bandwidth ---
  void inititalizeBandwidthThrottle();
  void setBandwidthThrottle();
  std::string getBandwidthThrottleVale() const;
  std::string getCurrentBandwidthThrottleValeKey() const;
  // The bandwidth percentage an rsync rate is computed from: the file's value, the preference value while
  // the file holds the pause value, 0 when the file cannot be read.
  double rsyncBandwidthValue() const;

  // --- Input files ---
  // The writer's running totals set both considered counts.
  void setConsideredTotals(std::uint64_t totalFilesConsidered, std::uint64_t totalFileSizeConsidered);
  // Local backups and restores: the temporary checksum files after an input file was written.
  void createTempFileForOfflineLogin();
  void createTempCheckSumsFile();

  // --- Engine reports (any engine's thread) ---
  void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                           const EngineDetails& details) override;
  void engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                        const EngineDetails& details) override;
  void engineDidCompleteProcessingwithEngineDetails(const EngineDetails& details) override;
  // Keeps how far the operation got (recordProgress) before a run's output goes.
  void engineRunWillRemoveOutput(const EngineDetails& details) override;
  void reAdjustConsideredFilesCount(std::uint64_t consideredFileCount,
                                    std::uint64_t failureFileCount) override;

  // --- The pool's questions ---
  // Neither cancelled nor failed.
  bool shouldContinueEngineProcessing() override;
  bool isOperationCancelled() const override;
  // Input-file writing is complete, or the operation is cancelled or failed.
  bool shouldCompleteEngineProcessing() override;
  // Wakes the operation's thread in waitUntilAllEnginesComplete; nothing else runs here.
  void enginesControllerDidCompleteAllEnginesProcessing() override;
  void stopBackupAsEngineExceededRetryLimit() override;
  bool validateCheckSumsFiles() override;

  // --- The end, on the operation's thread ---
  // Blocks until the pool has reported that every engine is done.
  void waitUntilAllEnginesComplete();
  // The end of the operation after its engines (or a failure before them): state 4 unless cancelled or
  // failed, the listing database, the work folder and the secrets, the missing items, the report.
  void completeOperation();
  void updateDBThumbnailCompletionWithStatus(bool success);
  void updateFileStatsWithMissingFilesCount();
  void checkForFailureCountMismatch();
  void writeErrorLogsForPermissionDeniedFolders();
  void updateControllerWithOperationCompletion();
  void initiateTimeMachineBackup();
  // The attribute uploader's account fields.
  void updateBackupManagerAttributes();

  void writeTraceWithString(std::string_view text, bool shouldWriteImmediately = false) const;

  // --- Reading (copies, taken under the lock) ---
  VelmorCoreOperationStatsModel progressStatsModel() const;
  VelmorOperationErrorDataModel errorDataModel() const;
  std::uint64_t totalFilesConsidered() const;
  std::uint64_t skipCount() const;
  std::int64_t verificationFailedCount() const;
  double cumulativeBytesTransferred() const;
  std::int64_t numberOfEngines() const { return numberOfEngines_; }
  const std::string& pathForOperationFolder() const { return pathForOperationFolder_; }
  const std::string& bandwidthThrottleEngineFilePath() const { return bandwidthThrottleEngineFilePath_; }
  BandwidthThrottleSetting::Choice throttleDictionary() const;
  const std::shared_ptr<VelmorCoreOperationEnginesController>& enginesController() const {
    return enginesController_;
  }
  const std::optional<OperationProfile>& operationProfile() const { return operationProfile_; }
  const std::shared_ptr<ThumbnailOperationManager>& thumbnailManager() const { return thumbnailManager_; }
  ClientVDXattrBackupManager& attributeBackupManager() const { return *attributeBackupManager_; }
  // The error record of a missing or refused backup-set item.
  static VelmorOperationErrorDataModel missingItemError(std::string_view path, std::string_view reason,
                                                        std::int64_t code);

 protected:
  // Ends the operation before its engines: state 3 and the description as its error.
  void failOperation(std::string_view description,
                     OperationFailureType failureType = OperationFailureType::critical);
  std::shared_ptr<VelmorCoreOperationManagerProtocols> controllerDelegate() const;
  const std::shared_ptr<OperationManagerHost>& host() const { return host_; }
  // The account's password and private key as files the utility reads by path, in the work folder and
  // owned by the profile's user (the key's own file when the account keeps it as one); they go when the
  // operation completes. False (state 3, error set) when the key is missing or the files cannot be written.
  // Requires: the work folder exists.
  bool prepareUtilitySecretFiles(std::string& passwordFile, std::string& privateKeyFile);
  // Changes the stats model under the manager's lock (the engines change it too).
  void updateStatsModel(const std::function<void(VelmorCoreOperationStatsModel&)>& change);
  // The argument table the engine pool gets (a subclass that builds its own).
  void setOpEngineArguments(EngineArgumentTable table);
  // The proxy option of the utility ("--proxy=" when none is set).
  std::string proxyArgument() const;
  const std::optional<ProxyController>& proxyObject() const { return proxyObject_; }
  VDSupportFileManager& filePathManager() { return filePathManager_; }
  const EngineTimings& timings() const { return timings_; }

 private:
  bool isBackup() const;
  bool isStateCancelledOrFailed() const;
  std::shared_ptr<OperationWorkFolder> currentWorkFolder() const;
  std::optional<platform::SecureFile::Owner> fileOwner() const;
  // Requires: mutex_ held.
  void adjustConsideredCountLocked();
  // Counts one engine report under the lock; names the image whose thumbnails are due.
  void recordProgressLocked(const VelmorCoreOperationProgressModel& progress, const EngineDetails& details,
                            std::optional<std::string>& thumbnailImage,
                            std::optional<nlohmann::json>& finishedFile);
  // Hands the counts taken in so far, and the lines of each run's output they hold, to the controller, which
  // keeps them where a later run of the daemon finds them should this one end first.
  void recordProgress();
  void notAvailable(std::string_view subsystem) const;

  const std::shared_ptr<OperationManagerHost> host_;
  const EngineTimings timings_;
  VelmorUserData userObject_;
  VDSupportFileManager filePathManager_;
  std::string profile_;
  std::optional<OperationProfile> operationProfile_;
  EngineArgumentTable opEngineArguments_;
  std::weak_ptr<VelmorCoreOperationManagerProtocols> controllerDelegate_;
  std::optional<ProxyController> proxyObject_;
  std::int64_t numberOfEngines_ = 4;
  OperationBandwidthThrottle bandwidth_;
  std::string pathForOperationFolder_;
  std::string bandwidthThrottleEngineFilePath_;
  std::shared_ptr<VelmorCoreOperationEnginesController> enginesController_;
  std::shared_ptr<VelmorOperationDataModel> operationData_;
  std::shared_ptr<EngineInputFileWriter> engineInputFilesCreator_;
  bool notifySpecialFailureState_ = false;
  std::unique_ptr<UtilitySecretFiles> secretFiles_;
  const std::shared_ptr<ClientVDXattrBackupManager> attributeBackupManager_ =
      std::make_shared<ClientVDXattrBackupManager>();
  // The account's listing or destination index updater for this backup; set once by
  // initializeBackupDetails on the operation's thread, before any engine reports.
  std::shared_ptr<BackupListingFeed> listingFeed_;
  // The account's thumbnails (online backups of storage-service accounts only).
  std::shared_ptr<ThumbnailOperationManager> thumbnailManager_;

  // The manager's lock: counts, progress, the error record and the work folder's object.
  mutable std::mutex mutex_;
  std::shared_ptr<OperationWorkFolder> workFolder_;
  std::int64_t blockCount_ = 0;
  VelmorCoreOperationProgressManager progressManager_;
  VelmorCoreOperationStatsModel progressStatsModel_;
  VelmorOperationErrorDataModel errorDataModel_;
  std::uint64_t totalFilesConsidered_ = 0;
  std::uint64_t totalFileSizeConsidered_ = 0;
  std::uint64_t skipCount_ = 0;
  double cumulativeBytesTransferred_ = 0;
  std::int64_t verificationFailedCount_ = 0;
  // Per run's output file, the number of its line that brought the last file counted.
  std::map<std::string, std::uint64_t> outputLinesTaken_;
  std::uint64_t progressSequence_ = 0;
  std::chrono::steady_clock::time_point progressRecordedAt_ = std::chrono::steady_clock::now();

  std::mutex allDoneMutex_;
  std::condition_variable allDoneChanged_;
  bool allEnginesDone_ = false;
};

}  // namespace velmor::daemon
