// The positional list a desktop program makes of every daemon message other than "operationProgress":
// "type", then "data", then the program's own keys (the application's: "State", "UserName", "operation",
// "destination" and "profile"), each only when the message has the key, so that later values move up when
// one is missing. The dispatch reads it by position. A value.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor {

struct DaemonMessageFields {
  std::vector<nlohmann::json> values;

  // The keys after "type" and "data" in the application's list.
  static const std::vector<std::string>& applicationKeys();

  static DaemonMessageFields fromMessage(const ClientLinkMessage& message,
                                         const std::vector<std::string>& trailingKeys = applicationKeys());

  std::size_t size() const { return values.size(); }
  // The value at a position; null when the list is shorter.
  const nlohmann::json& at(std::size_t position) const;
  // The text at a position; empty when missing or not a text.
  std::string text(std::size_t position) const;
  std::string type() const { return text(0); }
};

}  // namespace velmor
