// The program's own keyless reversible encoding of texts that travel to the web console ("content" values,
// fallback channel names): length-prefixed, padded, rearranged in groups of four and Base64-encoded twice,
// and the coding of the session token. Lengths and groups count UTF-16 code units, as the console does.
// A group may split a surrogate pair: its halves are then carried as three-byte sequences of their own and
// joined again when read, so every text comes back whole. Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class urlEncode {
 public:
  // The encoded form (ASCII from the standard Base64 alphabet); empty for an empty text or one that is not
  // UTF-8.
  static std::string encodePerRequirement(std::string_view text);
  // Reverses encodePerRequirement; empty for an empty or malformed text.
  static std::string decodePerRequirement(std::string_view text);
  // The storage utility's string-encode form: the header and the padded text as encodePerRequirement builds
  // them, nothing rearranged, Base64-encoded twice. Empty for an empty text or one that is not UTF-8.
  static std::string encodePerRequirementForCLUEncoding(std::string_view text);
  // As encodePerRequirement, without padding when the length is already a multiple of four.
  static std::string encodePerRequirementForWebSock(std::string_view text);

  // Every complete group of four code units rearranged by the fixed permutation; an incomplete last group
  // is dropped. swapCharsToDec is the inverse. Empty for a text that cannot be read.
  static std::string swapCharsToEnc(std::string_view text);
  static std::string swapCharsToDec(std::string_view text);

  // Standard Base64 with "=" padding; empty for empty data.
  static std::string base64EncodeData(std::string_view bytes);
  // Base64 read leniently: blanks and "=" are skipped, a foreign character or a lone last character gives
  // nullopt.
  static std::optional<std::string> base64DecodeString(std::string_view text);

  // The session token of a number of seconds since 1970: its decimal digits and the protocol's six suffix
  // digits, every group of four rearranged. Empty for a negative number.
  static std::string encryptServerTime(std::int64_t seconds);
  // The decimal seconds of a token; empty for one that is not a well-formed token.
  static std::string decrtyptServerTime(std::string_view token);
};

}  // namespace velmor
