// Turns one frame body of the client link into a message, or says why it is refused: bytes in, message or
// refusal out. The JSON is read by BoundedJson with the link's limits on nesting and on the number of values,
// so a hostile body can neither exhaust the stack of anything that later walks the value nor blow up into far
// more memory than its bytes. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor {

class ClientLinkBodyParser {
 public:
  struct Limits {
    // Arrays and objects inside one another, the body's own object counting as 1. The messages the
    // clients send nest a handful of levels.
    std::size_t maxDepth = 64;
    // Values of every kind (containers, members, items) in one body.
    std::size_t maxValues = 1'000'000;
  };

  enum class Outcome { Parsed, Empty, NotJson, TooDeep, TooManyValues, NotAMessage };

  struct Result {
    Outcome outcome = Outcome::Empty;
    // Set only with Outcome::Parsed.
    std::optional<ClientLinkMessage> message;
  };

  // The message of a body: a JSON object with a string "type". Never throws.
  static Result parse(std::string_view body, const Limits& limits);
  static Result parse(std::string_view body) { return parse(body, Limits{}); }

  // Why a body was refused, for trace lines ("nested too deeply", ...).
  static std::string_view describe(Outcome outcome);
};

}  // namespace velmor
