// The request that starts, pauses, resumes or stops a backup or restore. It stays the JSON object it arrived
// as (the "data" of a "clientCoreOperation" message, or one built inside the daemon) and is read through the
// typed readers below: a missing or mistyped number reads 0, a missing or mistyped text reads empty.
// A value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class CoreOperationRequest {
 public:
  // Operation types.
  static constexpr int kOnlineBackup = 0;
  static constexpr int kLocalBackup = 1;
  static constexpr int kOnlineRestore = 2;
  static constexpr int kLocalRestore = 3;
  // Actions.
  static constexpr int kActionStart = 0;
  static constexpr int kActionPause = 1;
  static constexpr int kActionResume = 2;
  static constexpr int kActionStop = 3;
  // Start types.
  static constexpr int kInteractiveStart = 0;
  static constexpr int kScheduleStart = 1;
  static constexpr int kCDPStart = 2;
  static constexpr int kCDPDedupStart = 3;

  CoreOperationRequest() : value_(nlohmann::json::object()) {}
  // Anything but an object becomes an empty request.
  explicit CoreOperationRequest(nlohmann::json value);

  const nlohmann::json& json() const { return value_; }

  std::string userName() const { return text("userName"); }
  std::string profileName() const { return text("profileName"); }
  std::int64_t operationType() const { return number("operationType"); }
  std::int64_t operationDetailedType() const { return number("operationDetailedType"); }
  std::int64_t operationStartType() const { return number("operationStartType"); }
  std::int64_t actionType() const { return number("actionType"); }
  std::int64_t serverType() const { return number("serverType"); }

  // "operationData", or an empty object when absent or not an object.
  const nlohmann::json& operationData() const;

  // Readers of "operationData".
  std::int64_t cancelType() const { return dataNumber("cancelType"); }
  std::vector<std::int64_t> extraOperationSetting() const;
  std::optional<std::string> localBackupDestination() const { return dataText("localBackupDestination"); }
  std::optional<std::string> restoreLocation() const { return dataText("restoreLocation"); }
  // "restoreSetDictionary", or an empty object.
  nlohmann::json restoreSetDictionary() const;
  // "ztsCDPBackupSet": its string members, in order.
  std::vector<std::string> ztsCDPBackupSet() const;
  bool isRemoteAction() const;
  std::optional<std::string> deviceID() const { return dataText("deviceID"); }
  std::optional<std::string> nickName() const { return dataText("nickName"); }
  std::optional<std::string> snapShotEndDate() const { return dataText("snapShotEndDate"); }
  std::int64_t versionRestoreType() const { return dataNumber("versionRestoreType"); }
  std::int64_t versionForRestore() const { return dataNumber("versionForRestore"); }
  std::optional<std::string> versionRestoreFileName() const { return dataText("versionRestoreFileName"); }
  std::optional<std::string> versionRestoreFileModificationDate() const {
    return dataText("OVersionRestoreFileModificationDate");
  }
  std::optional<std::string> versionRestoreFileSize() const { return dataText("OVersionRestoreFileSize"); }
  double versionRestoreFileSizeInBytes() const;
  // "newDBZTS" counts by its presence, whatever its value.
  bool hasNewDBZTS() const { return operationData().contains("newDBZTS"); }

  // Top-level and "operationData" readers by key.
  std::int64_t number(std::string_view key) const { return numberIn(value_, key); }
  std::string text(std::string_view key) const;
  std::int64_t dataNumber(std::string_view key) const { return numberIn(operationData(), key); }
  std::optional<std::string> dataText(std::string_view key) const;

  // Builders, for requests made inside the daemon.
  void set(const std::string& key, nlohmann::json value) { value_[key] = std::move(value); }
  void setOperationDataValue(const std::string& key, nlohmann::json value);

  // A number of an object as the readers see it: integers as they are (unsigned ones above the signed range
  // read as the largest signed value), finite fractions cut toward zero, anything else 0.
  static std::int64_t numberIn(const nlohmann::json& object, std::string_view key);

 private:
  nlohmann::json value_;
};

}  // namespace velmor::daemon
