// The log record of one operation, read by the operation logs, the daily log index, the completion message
// and the scheduled-job notices. Each field is read and written whole under the record's lock (getters
// return copies), so any thread may use it; a reader wanting several fields at one moment takes them in turn.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velmor::daemon {

class VelmorLogsDataModel {
 public:
  static constexpr const char* kStatusInProgress = "Inprogress";
  // Why the record is written (LogsUpdateType).
  static constexpr std::int32_t kUpdateOperationRan = 0;
  static constexpr std::int32_t kUpdateSkippedForManualOperation = 1;
  static constexpr std::int32_t kUpdateFailedDaysNotice = 4;
  static constexpr std::int32_t kUpdateSkippedOtherReason = 5;

  // Profile (local user) of the operation; nullopt until set.
  std::optional<std::string> profile() const { return get(profile_); }
  void setProfile(std::optional<std::string> value) { set(profile_, std::move(value)); }
  // "Inprogress" while running; then "Success", "Success*", "Failure" or "Cancelled".
  std::string status() const { return get(status_); }
  void setStatus(std::string value) { set(status_, std::move(value)); }
  // 0 success (also "Success*"), 1 failure, 2 cancelled.
  std::int64_t statusCode() const { return get(statusCode_); }
  void setStatusCode(std::int64_t value) { set(statusCode_, value); }
  // The session time stamp at the start, upper-cased.
  std::string startTime() const { return get(startTime_); }
  void setStartTime(std::string value) { set(startTime_, std::move(value)); }
  // "%m/%d/%Y %I:%M:%S %p" at the end, upper-cased; nullopt while running.
  std::optional<std::string> endTime() const { return get(endTime_); }
  void setEndTime(std::optional<std::string> value) { set(endTime_, std::move(value)); }
  std::optional<std::string> pathForDetailsLogFile() const { return get(pathForDetailsLogFile_); }
  void setPathForDetailsLogFile(std::optional<std::string> value) {
    set(pathForDetailsLogFile_, std::move(value));
  }
  // "Backup", "Local backup", "Network and External drive backup", "Restore" or "Local restore".
  std::string operationDetailName() const { return get(operationDetailName_); }
  void setOperationDetailName(std::string value) { set(operationDetailName_, std::move(value)); }
  // "Backup" or "Restore".
  std::string operationTypeName() const { return get(operationTypeName_); }
  void setOperationTypeName(std::string value) { set(operationTypeName_, std::move(value)); }
  // Where the data goes or comes from.
  std::string opLocation() const { return get(opLocation_); }
  void setOpLocation(std::string value) { set(opLocation_, std::move(value)); }
  // The backup or restore set, one path a line.
  std::string dataSetcontent() const { return get(dataSetcontent_); }
  void setDataSetcontent(std::string value) { set(dataSetcontent_, std::move(value)); }
  std::string fileCountInfoStr() const { return get(fileCountInfoStr_); }
  void setFileCountInfoStr(std::string value) { set(fileCountInfoStr_, std::move(value)); }
  // The one-line result.
  std::string finalStatusStr() const { return get(finalStatusStr_); }
  void setFinalStatusStr(std::string value) { set(finalStatusStr_, std::move(value)); }
  // Notes that follow the result.
  std::string opExtraData() const { return get(opExtraData_); }
  void setOpExtraData(std::string value) { set(opExtraData_, std::move(value)); }
  std::string errorStr() const { return get(errorStr_); }
  void setErrorStr(std::string value) { set(errorStr_, std::move(value)); }
  // The operation-type label ("Interactive backup", "Continuous data protection", ...).
  std::string isIntOrSchForBackupStr() const { return get(isIntOrSchForBackupStr_); }
  void setIsIntOrSchForBackupStr(std::string value) { set(isIntOrSchForBackupStr_, std::move(value)); }
  std::string scheduleEmailLogString() const { return get(scheduleEmailLogString_); }
  void setScheduleEmailLogString(std::string value) { set(scheduleEmailLogString_, std::move(value)); }
  // Operation code of the log index.
  std::int64_t opCode() const { return get(opCode_); }
  void setOpCode(std::int64_t value) { set(opCode_, value); }
  bool isPowerOffAfterScheduleJobCompletion() const { return get(isPowerOffAfterScheduleJobCompletion_); }
  void setIsPowerOffAfterScheduleJobCompletion(bool value) {
    set(isPowerOffAfterScheduleJobCompletion_, value);
  }
  std::int32_t LogsUpdateType() const { return get(LogsUpdateType_); }
  void setLogsUpdateType(std::int32_t value) { set(LogsUpdateType_, value); }

 private:
  template <typename T>
  T get(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  template <typename T, typename V>
  void set(T& field, V&& value) {
    std::lock_guard lock(mutex_);
    field = std::forward<V>(value);
  }

  mutable std::mutex mutex_;
  std::optional<std::string> profile_;
  std::string status_;
  std::int64_t statusCode_ = 0;
  std::string startTime_;
  std::optional<std::string> endTime_;
  std::optional<std::string> pathForDetailsLogFile_;
  std::string operationDetailName_;
  std::string operationTypeName_;
  std::string opLocation_;
  std::string dataSetcontent_;
  std::string fileCountInfoStr_;
  std::string finalStatusStr_;
  std::string opExtraData_;
  std::string errorStr_;
  std::string isIntOrSchForBackupStr_;
  std::string scheduleEmailLogString_;
  std::int64_t opCode_ = 0;
  bool isPowerOffAfterScheduleJobCompletion_ = false;
  std::int32_t LogsUpdateType_ = kUpdateOperationRan;
};

}  // namespace velmor::daemon
