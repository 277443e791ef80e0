// Reads JSON text that comes from outside (a client, the web console, a service's reply, a file a user can
// write) within limits on its bytes, its nesting and its number of values. The value is built event by event
// and the parse stops the moment a limit is passed, so a hostile text can neither exhaust the stack of what
// later walks the value (copies, dumps, comparisons and conversions recurse once per level) nor grow into far
// more memory than its bytes. A value that parsed here is safe to copy and dump; move it where you can all
// the same. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor {

class BoundedJson {
 public:
  struct Limits {
    // Bytes of the text.
    std::size_t maxBytes = 8u << 20;
    // Arrays and objects inside one another, the outermost counting as 1.
    std::size_t maxDepth = 32;
    // Values of every kind (containers, members, items; keys are not values).
    std::size_t maxValues = 1'000'000;
  };

  enum class Outcome { Parsed, Empty, TooLarge, NotJson, TooDeep, TooManyValues };

  struct Result {
    Outcome outcome = Outcome::Empty;
    // Set only with Outcome::Parsed; null otherwise.
    nlohmann::json value;
    bool parsed() const { return outcome == Outcome::Parsed; }
  };

  // The value of the whole text (nothing but white space may follow it). Never throws.
  static Result parse(std::string_view text, const Limits& limits);
  static Result parse(std::string_view text) { return parse(text, Limits{}); }

  // The value when the text parsed within the limits; nullopt for every refusal.
  static std::optional<nlohmann::json> value(std::string_view text, const Limits& limits);
  static std::optional<nlohmann::json> value(std::string_view text) { return value(text, Limits{}); }

  // Why a text was refused, for trace lines ("nested too deeply", ...).
  static std::string_view describe(Outcome outcome);
};

}  // namespace velmor
