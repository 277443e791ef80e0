// Who hears an operation's "operationProgress" messages. A message names its own account ("userName") and
// start type ("operationStartType"): continuous protection of a storage-service account (start type 2)
// tells no client; every other operation tells the account's applications, and a scheduled one (start type
// 1) also every monitor. Stateless; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace velmor::daemon {

class EngineHost;

class OperationMessageRouting {
 public:
  // The write tag of these messages.
  static constexpr int kTag = 100;

  // Progress types 0-5: the applications, then (scheduled) the monitors. A null host drops the message.
  static void sendProgress(EngineHost* host, const nlohmann::json& message);
  // The completion message: (scheduled) the monitors first, then the applications.
  static void sendCompletion(EngineHost* host, const nlohmann::json& message);
};

}  // namespace velmor::daemon
