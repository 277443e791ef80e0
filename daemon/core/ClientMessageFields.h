// The checks that every handler of a client message makes of the message's data before acting on it: its
// text members, plain account and profile names, and the trace line of a refused message. Stateless;
// safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmor::daemon {

class ClientMessageFields {
 public:
  // A text member of an object, or the empty text.
  static std::string text(const nlohmann::json& data, const char* key);
  static bool has(const nlohmann::json& data, const char* key);
  // A name the client sent must be a plain account or profile name before it reaches any path or table.
  static bool plainNames(std::initializer_list<std::string_view> names);
  static void refuseMessage(std::string_view type, std::string_view why);
};

}  // namespace velmor::daemon
