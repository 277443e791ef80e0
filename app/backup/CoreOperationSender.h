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
};

}  // namespace velmor::app
