// What an operation's manager tells its main controller: start, per-file progress and errors, the end of
// input-file creation, a retry, and the end of the operation. Calls arrive on the manager's thread and the
// engines' threads; per-file calls come under the manager's lock, so a handler never calls back into the
// manager or the engine pool. Every method has an empty default.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "daemon/engine/OpenOperationRecord.h"

namespace velmor {
class VelmorOperationErrorDataModel;
}

namespace velmor::daemon {

class VelmorCoreOperationManagerProtocols {
 public:
  // The statuses of an operation's end.
  static constexpr int kStatusCompleted = 0;
  static constexpr int kStatusFailed = 2;
  static constexpr int kStatusCancelled = 3;

  virtual ~VelmorCoreOperationManagerProtocols() = default;

  virtual void operationDidStart() {}
  // The progress dictionary of one file.
  virtual void operationDidReceiveSuccessFileData(const nlohmann::json& /*progress*/) {}
  virtual void operationDidReceiveErrorFileData(const velmor::VelmorOperationErrorDataModel& /*error*/) {}
  virtual void operationDidCompleteEngineFileGeneration() {}
  virtual void operationDidStartRetry() {}
  // How far the operation has got, to keep for a later run of the daemon; a higher sequence is newer.
  // Comes from the engines' threads, outside the manager's lock.
  virtual void operationDidRecordProgress(const OpenOperationRecord::Progress& /*progress*/,
                                          std::uint64_t /*sequence*/) {}
  // The operation's end: status 0 completed, 2 failed, 3 cancelled, and the status data ("statsData", and
  // "errorData" after a failure). The completion message counts them its own way (0, 1 failed, 2 cancelled).
  virtual void operationDidCompleteWithStatus(int /*status*/, const nlohmann::json& /*statusData*/) {}
};

}  // namespace velmor::daemon
