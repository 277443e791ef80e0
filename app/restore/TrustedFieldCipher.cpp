/*
 * Puts 16 random bytes in front of a text, encrypts the whole and writes it as Base64 lines;
 * decrypt() undoes this without being told the vector.
 */
#include "app/restore/TrustedFieldCipher.h"

#include "common/apphelpers/DKUtilityCrypto.h"

namespace velmor::app {

std::string TrustedFieldCipher::base64Lines(std::string_view bytes) {
  const std::string flat = velmor::DKUtility::getBase64EncodedStringFromString(bytes);
  std::string lines;
  for (std::size_t at = 0; at < flat.size(); at += 64) {
    // The break goes before each line but the first, so 130 characters give lines of 64, 64 and 2
    // with no CR LF at the end.
    if (at) lines += "\r\n";
    lines += flat.substr(at, 64);
  }
  return lines;
}

std::optional<std::string> TrustedFieldCipher::encrypt(std::string_view value, const std::vector<std::uint8_t>& random,
                                                       std::string_view key) {
  if (random.size() != kRandomLength) return std::nullopt;
  const std::string randomText(random.begin(), random.end());
  // 16 bytes make 24 Base64 characters, so no line break can fall within the 16 taken here.
  const std::string iv = base64Lines(randomText).substr(0, 16);
  std::vector<std::uint8_t> plain(random);
  plain.insert(plain.end(), value.begin(), value.end());
  const auto cipher = DKUtility::AES128Operation(0, plain, key, std::string_view(iv));
  if (!cipher) return std::nullopt;
  return base64Lines(std::string(cipher->begin(), cipher->end()));
}

std::optional<std::string> TrustedFieldCipher::decrypt(std::string_view field, std::string_view key) {
  std::string flat;
  for (char c : field) {
    if (c != '\r' && c != '\n') flat += c;
  }
  const auto bytes = velmor::DKUtility::base64Decode(flat);
  if (!bytes) return std::nullopt;
  // In CBC the vector affects only the first 16-byte block, which is R and is cut off below.
  const auto plain = DKUtility::AES128Operation(1, std::vector<std::uint8_t>(bytes->begin(), bytes->end()), key,
                                                std::nullopt);
  // Exactly 16 bytes is a valid field holding an empty text.
  if (!plain || plain->size() < kRandomLength) return std::nullopt;
  return std::string(plain->begin() + kRandomLength, plain->end());
}

}  // namespace velmor::app
