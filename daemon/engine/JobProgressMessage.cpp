/*
 * Converts the older route's progress message to JSON and back; paused() changes a copy, so the
 * message it is called on stays as it was.
 */
#include "daemon/engine/JobProgressMessage.h"

namespace velmor::daemon {

nlohmann::json JobProgressMessage::toJson() const {
  return nlohmann::json{{"type", kType}, {"data", data}, {"operation", operation}, {"State", State},
                        {"UserName", UserName}};
}

std::optional<JobProgressMessage> JobProgressMessage::fromJson(const nlohmann::json& message) {
  if (!message.is_object() || message.value("type", nlohmann::json()) != kType) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto operation = text("operation");
  const auto state = text("State");
  const auto user = text("UserName");
  if (!operation || !state || !user) return std::nullopt;
  JobProgressMessage out;
  // Data of another kind, or none, does not refuse the message: out.data then keeps its default,
  // the empty text. Only the three text fields are required.
  const auto data = message.find("data");
  if (data != message.end() && (data->is_object() || data->is_string())) out.data = *data;
  out.operation = *operation;
  out.State = *state;
  out.UserName = *user;
  return out;
}

JobProgressMessage JobProgressMessage::paused() const {
  JobProgressMessage copy = *this;
  // Any details that are not a dictionary are dropped here, not just empty ones, because a key can
  // be set only on an object.
  if (!copy.data.is_object()) copy.data = nlohmann::json::object();
  copy.data["Pause"] = "pause";
  return copy;
}

}  // namespace velmor::daemon
