// What the screens ask of the shell for core operations: one request builder and the end of a job they
// showed. The shell implements it; the screens hold it as a plain pointer whose lifetime the shell
// guarantees. Main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::app {

class CoreOperationSender {
 public:
  virtual ~CoreOperationSender() = default;
  // The screen's request ("operationType", "operationDetailedType", "actionType", "operationData"); the
  // shell adds the account, the profile, the start type and the server type and sends it.
  virtual void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& /*details*/) {}
  // The operation of that name has completed on the screen.
  virtual void removeJob(const std::string& /*operationName*/) {}
  // Asks the daemon for an enumeration of the online backup set now, marked as caused by the exclusion
  // settings when asked so; only dedup accounts whose dedup status allows it send.
  virtual void sendEnumerationNow(bool /*excludeSettings*/) {}
  // The current-jobs file lists an online backup of this profile that was not started by continuous
  // protection.
  virtual bool isAnyBackupRinning() const { return false; }
};

}  // namespace velmor::app
