// What an operation's logs say of it before anything runs: where its data goes or comes from, its names and
// label, its code in the log index and the set it works on, one path a line. Set files live in the
// profile's home and are read through ProfileFileReader; a missing or refused one gives an empty set.
// A value, computed once at the start of the logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

struct OperationLogDetails {
  // Where the data goes or comes from, and what kind of place that is ("account", "device",
  // "restore location" or empty).
  std::string opLocation;
  std::string locationType;
  // "backed up" or "Restored"; "Backup" or "Restore".
  std::string opName;
  std::string operationTypeName;
  std::int64_t opCode = 12;
  // "Backup", "Local backup", "Network and External drive backup", "Restore" or "Local restore".
  std::string operationDetailName;
  std::string dataSetcontent;
  // "Interactive backup", "Scheduled local backup", "Continuous data protection", "Restore", ...
  std::string label;

  // restoreSet: the paths of a restore set handed in with the request, when there was one.
  static OperationLogDetails forOperation(const VelmorOperationDataModel& model, const VelmorUserData& user,
                                          const OperationProfile& profile,
                                          const std::optional<std::vector<std::string>>& restoreSet);

  static std::int64_t operationCode(std::int64_t operationType, std::int64_t startType);
  static std::string startTypeLabel(std::int64_t operationType, std::int64_t startType,
                                    const std::string& detailName);
  // The entries, each with a leading "/", one a line.
  static std::string setContent(const std::vector<std::string>& entries);
};

}  // namespace velmor::daemon
