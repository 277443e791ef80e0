/*
 * Reads members of a client message's JSON data, answering empty or false for a wrong shape, and
 * sends the line of a refused message through ClientLinkTrace::refusal(), so that it counts
 * against the client handled on this thread.
 */
#include "daemon/core/ClientMessageFields.h"

#include <nlohmann/json.hpp>

#include "daemon/core/ClientLinkTrace.h"
#include "daemon/core/UserDS.h"
#include "platform/Format.h"

namespace velmor::daemon {

std::string ClientMessageFields::text(const nlohmann::json& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  // A value of another type reads like a missing one: for {"port": 7}, text() of "port" is empty
  // while has() is true.
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ClientMessageFields::has(const nlohmann::json& data, const char* key) {
  return data.is_object() && data.contains(key);
}

bool ClientMessageFields::plainNames(std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (!UserDS::isValidName(name)) return false;
  return true;
}

void ClientMessageFields::refuseMessage(std::string_view type, std::string_view why) {
  ClientLinkTrace::refusal(platform::format("Refused %@ message: %@", std::string(type), std::string(why)));
}

}  // namespace velmor::daemon
