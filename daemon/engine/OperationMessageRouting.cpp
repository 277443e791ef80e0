/*
 * Reads each message's own fields to find who hears it, and hands it to the engine host under one
 * tag. Both senders drop a message that is not an object, work out its audience, and stop there
 * for start type 2. They differ only in whether the monitors of a scheduled operation are told
 * before or after the applications.
 */
#include "daemon/engine/OperationMessageRouting.h"

#include <string>

#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/EngineHost.h"

namespace velmor::daemon {

namespace message_routing_detail {

struct Audience {
  bool anyone = false;
  bool monitors = false;
  std::string account;
};

Audience audienceOf(const nlohmann::json& message) {
  const std::int64_t startType = CoreOperationRequest::numberIn(message, "operationStartType");
  Audience audience;
  audience.anyone = startType != CoreOperationRequest::kCDPStart;
  audience.monitors = startType == CoreOperationRequest::kScheduleStart;
  // Without a string userName the account stays empty, and the applications' send still goes out
  // with that empty name.
  if (const auto found = message.find("userName"); found != message.end() && found->is_string())
    audience.account = found->get<std::string>();
  return audience;
}

}  // namespace message_routing_detail

void OperationMessageRouting::sendProgress(EngineHost* host, const nlohmann::json& message) {
  if (!host || !message.is_object()) return;
  const auto audience = message_routing_detail::audienceOf(message);
  if (!audience.anyone) return;
  host->sendToApplicationsOfAccount(message, kTag, audience.account);
  if (audience.monitors) host->sendToAllMonitors(message, kTag);
}

void OperationMessageRouting::sendCompletion(EngineHost* host, const nlohmann::json& message) {
  if (!host || !message.is_object()) return;
  const auto audience = message_routing_detail::audienceOf(message);
  if (!audience.anyone) return;
  if (audience.monitors) host->sendToAllMonitors(message, kTag);
  host->sendToApplicationsOfAccount(message, kTag, audience.account);
}

}  // namespace velmor::daemon
