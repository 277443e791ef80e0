// The decided result of an ended operation as its completion message tells the clients, beside the
// manager's "completionStatus" (which says only whether the run itself completed): the logs' status
// ("Success", "Success*", "Failure" or "Cancelled") and its code, the one-line result text the logs wrote,
// and the words that explain it: the operation's error text when it has one, else for a failure the reason
// the decision gave, how many files failed and the first one's reason, or that no file was considered.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"

namespace velmor::daemon {

class OperationResultSummary {
 public:
  // The key of the completion message's "operationData" that holds the object below.
  static constexpr const char* kKey = "operationResult";

  struct FailedFile {
    std::string name;
    std::string description;
  };

  struct Inputs {
    OperationCompletionStatus::Result result;
    // The logs' error text of the operation.
    std::string errorStr;
    VelmorCoreOperationStatsModel stats;
    bool restore = false;
    std::map<std::string, int> extraData;
    // The first file reported as failed.
    std::optional<FailedFile> firstFailedFile;
    // The application's name, in the note on excluded files.
    std::string applicationName;
  };

  // The explaining words; empty when there are none (a success without an error text).
  static std::string reason(const Inputs& in);

  // {"status", "statusCode", "resultText", and "reason" when there is one}.
  static nlohmann::json toJson(const Inputs& in);
};

}  // namespace velmor::daemon
