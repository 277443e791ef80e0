// The encrypted field form of the account web service's trusted-device requests: a fresh 16-byte R, the
// value R followed by the text, AES-128-CBC with PKCS#7 under the key shared with the service (a setting,
// never logged), the vector the first 16 characters of R in Base64, the result in Base64 with 64-character
// lines. The service recovers the text under any vector by dropping the first 16 bytes. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app {

class TrustedFieldCipher {
 public:
  static constexpr std::size_t kRandomLength = 16;

  // nullopt when R is not 16 bytes or the cipher fails.
  static std::optional<std::string> encrypt(std::string_view value, const std::vector<std::uint8_t>& random,
                                            std::string_view key);
  // The text of a field; nullopt when it is no such field under the key.
  static std::optional<std::string> decrypt(std::string_view field, std::string_view key);
  // Base64 in lines of 64 characters joined by CR LF.
  static std::string base64Lines(std::string_view bytes);
};

}  // namespace velmor::app
