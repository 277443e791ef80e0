// Turns one frame body of the client link into a message, or says why it is refused: bytes in, message or
// refusal out. The JSON is read by BoundedJson with the link's limits on nesting, on the number of values and
// on the memory the values take, so a hostile body can neither exhaust the stack of anything that later walks
// the value nor blow up into far more memory than its bytes. A long body of a type that carries only a few
// names is refused from a scan of its type, before any value is built. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Memory the parsed values may take, each weighed by what it holds on the heap (see BoundedJson).
    std::size_t maxBytes = 128u * 1024 * 1024;
    // Bodies longer than this are parsed only when their type is one of longBodyTypes; the type is found
    // by a scan that builds nothing. No types listed: any type may be long.
    std::size_t maxShortBodyBytes = 1024 * 1024;
    std::vector<std::string> longBodyTypes;
  };

  enum class Outcome { Parsed, Empty, NotJson, TooDeep, TooManyValues, TooLarge, TooLongForType, NotAMessage };

  struct Result {
    Outcome outcome = Outcome::Empty;
    // Set only with Outcome::Parsed.
    std::optional<ClientLinkMessage> message;
  };

  // The message of a body: a JSON object with a string "type". Never throws.
  static Result parse(std::string_view body, const Limits& limits);
  static Result parse(std::string_view body) { return parse(body, Limits{}); }

  // The top-level "type" of a body that is a JSON object, read without building any value; nullopt when
  // the body is not JSON, nests past maxDepth, or is not an object with a string "type".
  static std::optional<std::string> typeOf(std::string_view body, const Limits& limits);

  // Why a body was refused, for trace lines ("nested too deeply", ...).
  static std::string_view describe(Outcome outcome);
};

}  // namespace velmor
