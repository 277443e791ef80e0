// What a main controller asks of its operation's manager. The manager runs the whole operation inside
// startOperationExecutionWithDetails on the controller's detached thread and reports back through
// VelmorCoreOperationManagerProtocols; the other calls come from the coordinator's and the switch's threads
// while it runs and must return promptly.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "daemon/engine/CoreOperationRequest.h"

namespace velmor::daemon {

class OperationManager {
 public:
  virtual ~OperationManager() = default;

  // Runs the operation to its end, reporting its completion before it returns.
  virtual void startOperationExecutionWithDetails(const CoreOperationRequest& request) = 0;
  virtual void cancelOperation() = 0;
  virtual void pauseOperation() = 0;
  virtual void resumeOperation() = 0;
  // The bandwidth setting changed: the running utilities get the new limit.
  virtual void resetBandwidthThrottle() = 0;
  // Rsync accounts: the limit that applies now, after a pause or resume.
  virtual void SetLatestBandwidthThrottleValueForRsync() = 0;
  // A copy of the latest progress details (empty before any file).
  virtual nlohmann::json getLastProgressDictionary() = 0;
  // Raises a flag of the model's extra data (key -> 1).
  virtual void updateOperationExtraDataWithKey(const std::string& key) = 0;
  // The local drive of a running local backup or restore went away.
  virtual void localBackupDestinationEjectedDuringBackup() {}
  virtual void localBackupDestinationEjectedDuringRestore() {}
  // The storage utility's argument templates of the operation (empty before they are built).
  virtual nlohmann::json opEngineArguments() { return nlohmann::json::object(); }
};

}  // namespace velmor::daemon
