// One message of the client link and its frame: an 8-byte little-endian body length, then a UTF-8 JSON
// object with "type" (a string) and "data" (an object, or the empty string). Values; stateless helpers,
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor {

struct ClientLinkMessage {
  // Bytes of the length field that opens every frame.
  static constexpr std::size_t kHeaderSize = 8;
  // Longest body the daemon accepts; a longer length field closes the connection.
  static constexpr std::uint64_t kMaxBodyLength = 64ull * 1024 * 1024;

  std::string type;
  // An object, or the empty string when the message carries nothing.
  nlohmann::json data = "";
  // Whether the body had a "data" member at all (data is then that member, whatever its value).
  bool hasData = false;
  // The body's other top-level members ("type" and, in the older families, further keys); "data" is
  // moved out into data.
  nlohmann::json body;

  // A message of "type" and "data" as a JSON object.
  static nlohmann::json make(std::string_view type, nlohmann::json data = "");

  // The frame of a JSON value: length field and its text, written without whitespace. Invalid UTF-8 in
  // texts is replaced rather than thrown.
  static std::string frame(const nlohmann::json& body);

  // The message in a body, or nullopt when the body is not JSON, not an object, has no string "type", or
  // passes the nesting and size limits of ClientLinkBodyParser (its defaults).
  static std::optional<ClientLinkMessage> parse(std::string_view body);

  static std::uint64_t decodeLength(const unsigned char* header);
  static void encodeLength(std::uint64_t length, unsigned char* header);

  // A string value of data (when data is an object), or nullopt.
  std::optional<std::string> stringValue(std::string_view key) const;
};

}  // namespace velmor
