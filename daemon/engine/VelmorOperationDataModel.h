// The model of one running operation, shared by its main controller (which owns it), manager, engines and
// logs. Those run on several threads: the three states are atomics, every other field is read and written
// under the model's lock (getters return copies).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/VelmorVersionRestoreModel.h"

namespace velmor::daemon {

class VelmorOperationDataModel {
 public:
  // Operation states.
  static constexpr int kStateRunning = 0;
  static constexpr int kStatePaused = 1;
  static constexpr int kStateCancelled = 2;
  static constexpr int kStateFailed = 3;
  static constexpr int kStateCompleted = 4;
  // Input-file creation states.
  static constexpr int kFileCreationRunning = 4000;
  static constexpr int kFileCreationFailed = 4001;
  static constexpr int kFileCreationDone = 4002;
  // Engine processing states.
  static constexpr int kEnginesNotStarted = 0;
  static constexpr int kEnginesRunning = 1;
  static constexpr int kEnginesDone = 2;
  // The cancellation type of an operation the service's own stop ended; stop requests bring 0 to 6.
  static constexpr int kCancelServiceStopped = 7;
  // Flags of operationExtraData.
  static constexpr const char* kExcludeDuringEnumeration = "EDExcludeDuringEnumeration";
  static constexpr const char* kEjectedDriveDuringEnumeration = "EDEjectedDriveDuringEnumeration";
  static constexpr const char* kPermissionDeniedBackupsetFiles = "EDPermissionDeniedBackupsetFiles";
  static constexpr const char* kPermissionDeniedBackupsetFolders = "EDPermissionDeniedBackupsetFolders";
  static constexpr const char* kMissingBackupsetContent = "EDMissingBackupsetContent";

  // The trace name of an operation type ("OnlineBackup" ...); types outside 0-3 give nullopt.
  static std::optional<std::string> traceNameForOperationType(std::int64_t operationType);
  // The name of a detailed type 0-11 ("OnlineBackupOp" ...); others give nullopt.
  static std::optional<std::string> detailedTypeName(std::int64_t detailedType);

  VelmorOperationDataModel();

  // 0 online backup, 1 local backup, 2 online restore, 3 local restore.
  std::int32_t operationType() const {
    std::lock_guard lock(mutex_);
    return operationType_;
  }
  void setOperationType(std::int32_t value) {
    std::lock_guard lock(mutex_);
    operationType_ = value;
  }
  // The request's detailed type; 9 when a local backup's destination is a Wi-Fi disk.
  std::int32_t operationDetailedType() const {
    std::lock_guard lock(mutex_);
    return operationDetailedType_;
  }
  void setOperationDetailedType(std::int32_t value) {
    std::lock_guard lock(mutex_);
    operationDetailedType_ = value;
  }
  // 0 storage service, 1 dedup, 3 rsync.
  std::int32_t serverType() const {
    std::lock_guard lock(mutex_);
    return serverType_;
  }
  void setServerType(std::int32_t value) {
    std::lock_guard lock(mutex_);
    serverType_ = value;
  }
  // 0 interactive, 1 scheduled, 2 continuous protection, 3 continuous protection of a dedup account.
  std::int32_t operationStartType() const {
    std::lock_guard lock(mutex_);
    return operationStartType_;
  }
  void setOperationStartType(std::int32_t value) {
    std::lock_guard lock(mutex_);
    operationStartType_ = value;
  }
  // The destination handed to the utility.
  std::string destinationForEngine() const {
    std::lock_guard lock(mutex_);
    return destinationForEngine_;
  }
  void setDestinationForEngine(std::string value) {
    std::lock_guard lock(mutex_);
    destinationForEngine_ = std::move(value);
  }
  // The paths being backed up.
  std::vector<std::string> operationSet() const {
    std::lock_guard lock(mutex_);
    return operationSet_;
  }
  void setOperationSet(std::vector<std::string> value) {
    std::lock_guard lock(mutex_);
    operationSet_ = std::move(value);
  }
  // 0, or the code of the critical error that failed the operation.
  std::int32_t operationErrorCode() const {
    std::lock_guard lock(mutex_);
    return operationErrorCode_;
  }
  void setOperationErrorCode(std::int32_t value) {
    std::lock_guard lock(mutex_);
    operationErrorCode_ = value;
  }
  // 0 the destination is a FAT file system (no file of 4 GiB or more), 1 any other.
  std::int32_t localBackupDriveFileSystem() const {
    std::lock_guard lock(mutex_);
    return localBackupDriveFileSystem_;
  }
  void setLocalBackupDriveFileSystem(std::int32_t value) {
    std::lock_guard lock(mutex_);
    localBackupDriveFileSystem_ = value;
  }
  // 2 ordinary drive; 1 Wi-Fi disk; 0 Wi-Fi disk of the product's own kind.
  std::int32_t localBackupDriveType() const {
    std::lock_guard lock(mutex_);
    return localBackupDriveType_;
  }
  void setLocalBackupDriveType(std::int32_t value) {
    std::lock_guard lock(mutex_);
    localBackupDriveType_ = value;
  }
  // The local backup or restore drive.
  std::string localBackupDrivePath() const {
    std::lock_guard lock(mutex_);
    return localBackupDrivePath_;
  }
  void setLocalBackupDrivePath(std::string value) {
    std::lock_guard lock(mutex_);
    localBackupDrivePath_ = std::move(value);
  }
  std::int32_t checksumState() const {
    std::lock_guard lock(mutex_);
    return checksumState_;
  }
  void setChecksumState(std::int32_t value) {
    std::lock_guard lock(mutex_);
    checksumState_ = value;
  }
  // Restore destination folder.
  std::string restoreDestinationPath() const {
    std::lock_guard lock(mutex_);
    return restoreDestinationPath_;
  }
  void setRestoreDestinationPath(std::string value) {
    std::lock_guard lock(mutex_);
    restoreDestinationPath_ = std::move(value);
  }
  // Snapshot end date of a snapshot restore.
  std::string snapShotEndDate() const {
    std::lock_guard lock(mutex_);
    return snapShotEndDate_;
  }
  void setSnapShotEndDate(std::string value) {
    std::lock_guard lock(mutex_);
    snapShotEndDate_ = std::move(value);
  }
  // Started from the web console.
  bool isOpStartedFromRemote() const {
    std::lock_guard lock(mutex_);
    return isOpStartedFromRemote_;
  }
  void setIsOpStartedFromRemote(bool value) {
    std::lock_guard lock(mutex_);
    isOpStartedFromRemote_ = value;
  }
  // The stop reason, 0-6 as the request's "cancelType"; 9 for a stop without a reason.
  std::int32_t operationCancellationType() const {
    std::lock_guard lock(mutex_);
    return operationCancellationType_;
  }
  void setOperationCancellationType(std::int32_t value) {
    std::lock_guard lock(mutex_);
    operationCancellationType_ = value;
  }
  // "OnlineBackup", "LocalBackup", "OnlineRestore" or "LocalRestore": prefix of the operation's trace lines.
  std::string operationNameForTrace() const {
    std::lock_guard lock(mutex_);
    return operationNameForTrace_;
  }
  void setOperationNameForTrace(std::string value) {
    std::lock_guard lock(mutex_);
    operationNameForTrace_ = std::move(value);
  }
  // An online backup must enumerate the backup set first.
  bool shouldEnumerateForOnlineBackup() const {
    std::lock_guard lock(mutex_);
    return shouldEnumerateForOnlineBackup_;
  }
  void setShouldEnumerateForOnlineBackup(bool value) {
    std::lock_guard lock(mutex_);
    shouldEnumerateForOnlineBackup_ = value;
  }
  // Trash restore: 1 newer trash database, 0 older.
  std::int32_t trashRestoreType() const {
    std::lock_guard lock(mutex_);
    return trashRestoreType_;
  }
  void setTrashRestoreType(std::int32_t value) {
    std::lock_guard lock(mutex_);
    trashRestoreType_ = value;
  }

  int operationCurrentState() const { return operationCurrentState_.load(); }
  void setOperationCurrentState(int state) { operationCurrentState_.store(state); }
  // Sets the state only when it still holds expected; true when it did.
  bool exchangeOperationCurrentState(int expected, int state) {
    return operationCurrentState_.compare_exchange_strong(expected, state);
  }
  int engineFileCreationState() const { return engineFileCreationState_.load(); }
  void setEngineFileCreationState(int state) { engineFileCreationState_.store(state); }
  int enginesProcessingState() const { return enginesProcessingState_.load(); }
  void setEnginesProcessingState(int state) { enginesProcessingState_.store(state); }

  // Created with the model and owned by it; filled before the operation runs.
  VelmorVersionRestoreModel& versionModel() { return *versionModel_; }
  const VelmorVersionRestoreModel& versionModel() const { return *versionModel_; }

  // The flags the manager raises during the run (key -> 1).
  std::map<std::string, int> operationExtraData() const;
  void setOperationExtraDataValue(const std::string& key, int value);
  bool hasOperationExtraData(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::atomic<int> operationCurrentState_{kStateRunning};
  std::atomic<int> engineFileCreationState_{0};
  std::atomic<int> enginesProcessingState_{kEnginesNotStarted};
  std::unique_ptr<VelmorVersionRestoreModel> versionModel_;
  std::map<std::string, int, std::less<>> operationExtraData_;
  std::int32_t operationType_{};
  std::int32_t operationDetailedType_{};
  std::int32_t serverType_{};
  std::int32_t operationStartType_{};
  std::string destinationForEngine_{};
  std::vector<std::string> operationSet_{};
  std::int32_t operationErrorCode_{};
  std::int32_t localBackupDriveFileSystem_ = 1;
  std::int32_t localBackupDriveType_ = 2;
  std::string localBackupDrivePath_{};
  std::int32_t checksumState_{};
  std::string restoreDestinationPath_{};
  std::string snapShotEndDate_{};
  bool isOpStartedFromRemote_ = false;
  std::int32_t operationCancellationType_{};
  std::string operationNameForTrace_{};
  bool shouldEnumerateForOnlineBackup_ = false;
  std::int32_t trashRestoreType_{};
};

}  // namespace velmor::daemon
