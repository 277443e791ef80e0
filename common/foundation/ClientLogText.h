// Text that came from a client (a name, a message type, a whole message's data), made fit for a log
// line: escaped as a JSON text, so quotes, control characters and broken UTF-8 can neither forge nor
// break a line, and cut to a few hundred bytes with its full length noted. Every trace line that shows
// client text goes through here. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace velmor {

class ClientLogText {
 public:
  // Longest text, in bytes of the escaped form, that a log line shows of one client value.
  static constexpr std::size_t kMaxBytes = 256;

  // The text as a quoted JSON string ("a\"b"); when longer than maxBytes in that form, its start and
  // "... (N bytes)" with N the length of the text as received.
  static std::string quoted(std::string_view text, std::size_t maxBytes = kMaxBytes);

  // The value as compact JSON text; when longer than maxBytes, its start and "... (N bytes)" with N the
  // length of the whole JSON text. Never holds more than maxBytes of the text in memory.
  static std::string json(const nlohmann::json& value, std::size_t maxBytes = kMaxBytes);
};

}  // namespace velmor
