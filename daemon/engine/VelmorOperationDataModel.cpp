/*
 * Implements the parts of the model that are not inline. Two static lookups turn numeric types
 * into names without touching any instance, while the flag map is reached only under the model's
 * mutex.
 */
#include "daemon/engine/VelmorOperationDataModel.h"

#include <array>

namespace velmor::daemon {

std::optional<std::string> VelmorOperationDataModel::traceNameForOperationType(std::int64_t operationType) {
  static constexpr std::array<const char*, 4> kNames = {"OnlineBackup", "LocalBackup", "OnlineRestore",
                                                        "LocalRestore"};
  // The range check runs on the signed value before the cast to size_t, so -1 gives nullopt
  // instead of wrapping to a huge index; 3 gives "LocalRestore" and 4 gives nullopt.
  if (operationType < 0 || operationType >= static_cast<std::int64_t>(kNames.size())) return std::nullopt;
  return std::string(kNames[static_cast<std::size_t>(operationType)]);
}

std::optional<std::string> VelmorOperationDataModel::detailedTypeName(std::int64_t detailedType) {
  static constexpr std::array<const char*, 12> kNames = {
      "OnlineBackupOp",        "OnlineBackupNetworkDriveOp", "OnlineRestoreOp",   "OnlineRestoreTrashOp",
      "OnlineRestoreSearchOp", "OnlineRestoreSnapShotOp",    "ERestoreVersionOp", "ERestoreVersionTrashOp",
      "LocalBackupOp",         "LocalBackupWifiOp",          "LocalRestoreOp",    "LocalRestoreSearchOp"};
  if (detailedType < 0 || detailedType >= static_cast<std::int64_t>(kNames.size())) return std::nullopt;
  return std::string(kNames[static_cast<std::size_t>(detailedType)]);
}

VelmorOperationDataModel::VelmorOperationDataModel()
    : versionModel_(std::make_unique<VelmorVersionRestoreModel>()) {}

std::map<std::string, int> VelmorOperationDataModel::operationExtraData() const {
  std::lock_guard lock(mutex_);
  // Copied while the lock is held. The member map uses std::less<>, which makes it a different
  // type from the returned map, hence the iterator pair.
  return {operationExtraData_.begin(), operationExtraData_.end()};
}

void VelmorOperationDataModel::setOperationExtraDataValue(const std::string& key, int value) {
  std::lock_guard lock(mutex_);
  operationExtraData_[key] = value;
}

bool VelmorOperationDataModel::hasOperationExtraData(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // Presence alone counts: a key stored with the value 0 is still reported as raised.
  return operationExtraData_.find(key) != operationExtraData_.end();
}

}  // namespace velmor::daemon
