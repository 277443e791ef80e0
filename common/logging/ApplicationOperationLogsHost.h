// What the application's operation-log writer needs of the application: the signed-in account and the
// daemon link. The main controller implements it. Called on the main thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor {

class ApplicationOperationLogsHost {
 public:
  virtual ~ApplicationOperationLogsHost() = default;
  virtual std::string userName() const { return {}; }
  virtual std::string profileName() const { return {}; }
  virtual bool isSubAccount() const { return false; }
  virtual bool isSuperAccount() const { return false; }
  virtual bool isStorageServiceAccount() const { return false; }
  // The code text of an operation name in the application's operation table; empty for an unknown name.
  virtual std::string operationType(const std::string& /*name*/) const { return {}; }
  // Sends a message to the daemon with the tag.
  virtual void sendToDaemon(const nlohmann::json& /*message*/, int /*tag*/) {}
};

}  // namespace velmor
