/*
 * Builds a message's positional list and reads it back; a position past the end is no error.
 */
#include "common/widgets/DaemonMessageFields.h"

namespace velmor {

const std::vector<std::string>& DaemonMessageFields::applicationKeys() {
  static const std::vector<std::string> kKeys{"State", "UserName", "operation", "destination", "profile"};
  return kKeys;
}

DaemonMessageFields DaemonMessageFields::fromMessage(const ClientLinkMessage& message,
                                                     const std::vector<std::string>& trailingKeys) {
  DaemonMessageFields fields;
  fields.values.emplace_back(message.type);
  if (message.hasData) fields.values.push_back(message.data);
  // Positions depend on which keys are present: with type, data and "operation" alone, "operation"
  // is at 2; with "State" present too, it moves to 3.
  for (const std::string& key : trailingKeys) {
    if (auto it = message.body.find(key); it != message.body.end()) fields.values.push_back(*it);
  }
  return fields;
}

const nlohmann::json& DaemonMessageFields::at(std::size_t position) const {
  // Static, so the returned reference outlives the call.
  static const nlohmann::json kNone;
  return position < values.size() ? values[position] : kNone;
}

std::string DaemonMessageFields::text(std::size_t position) const {
  const nlohmann::json& value = at(position);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace velmor
