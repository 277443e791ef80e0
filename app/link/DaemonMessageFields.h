// The positional list the application makes of every daemon message other than "operationProgress":
// "type", then "data", "State", "UserName", "operation", "destination" and "profile", each only when the
// message has the key, so that later values move up when one is missing. The dispatch reads it by
// position. A value.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor::app {

struct DaemonMessageFields {
  std::vector<nlohmann::json> values;

  static DaemonMessageFields fromMessage(const ClientLinkMessage& message);

  std::size_t size() const { return values.size(); }
  // The value at a position; null when the list is shorter.
  const nlohmann::json& at(std::size_t position) const;
  // The text at a position; empty when missing or not a text.
  std::string text(std::size_t position) const;
  std::string type() const { return text(0); }
};

}  // namespace velmor::app
