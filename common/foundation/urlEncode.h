// The program's own keyless reversible encoding of texts that travel to the web console ("content" values,
// fallback channel names): length-prefixed, padded, rearranged in groups of four and Base64-encoded twice.
// Stateless; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class urlEncode {
 public:
  // The encoded form (ASCII from the standard Base64 alphabet); empty for an empty text.
  static std::string encodePerRequirement(std::string_view text);
  // Reverses encodePerRequirement; empty for an empty or malformed text.
  static std::string decodePerRequirement(std::string_view text);

  // Every complete group of four characters rearranged by the fixed permutation; an incomplete last group
  // is dropped. swapCharsToDec is the inverse.
  static std::string swapCharsToEnc(std::string_view text);
  static std::string swapCharsToDec(std::string_view text);

  // Standard Base64 with "=" padding; empty for empty data.
  static std::string base64EncodeData(std::string_view bytes);
  // Base64 read leniently: blanks and "=" are skipped, a foreign character or a lone last character gives
  // nullopt.
  static std::optional<std::string> base64DecodeString(std::string_view text);
};

}  // namespace velmor
