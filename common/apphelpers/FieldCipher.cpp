/*
 * Seals request fields with AES and writes them as Base64 lines, and reads such a field back. Each
 * plaintext starts with a random prefix that also supplies the vector, so the reader needs no
 * vector and just drops the first 16 bytes.
 */
#include "common/apphelpers/FieldCipher.h"

#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/foundation/Settings.h"
#include "common/foundation/TextDecoding.h"
#include "common/foundation/urlEncode.h"

namespace velmor {

std::string FieldCipher::keyFromSettings() { return Settings::shared().text(kKeySetting).value_or(std::string()); }

FieldCipher FieldCipher::fromSettings() { return FieldCipher(keyFromSettings()); }

std::string FieldCipher::base64Lines(std::string_view bytes) {
  const std::string plain = urlEncode::base64EncodeData(bytes);
  std::string lines;
  // 100 bytes make 136 Base64 characters, hence lines of 64, 64 and 8. No CR LF follows the last
  // one.
  for (std::size_t at = 0; at < plain.size(); at += 64) {
    if (at) lines += "\r\n";
    lines += plain.substr(at, 64);
  }
  return lines;
}

std::optional<std::vector<std::string>> FieldCipher::encryptFields(const std::vector<std::string>& fields) const {
  const auto prefix = app::DKUtility::randomDataOfLength(kPrefixLength);
  if (!prefix) return std::nullopt;
  return encryptFields(fields, *prefix);
}

std::optional<std::vector<std::string>> FieldCipher::encryptFields(const std::vector<std::string>& fields,
                                                                   const std::vector<std::uint8_t>& prefix) const {
  if (key_.empty() || prefix.size() != kPrefixLength) return std::nullopt;
  // 16 bytes encode to 24 characters. The first 16 of these, as text, are the vector.
  const std::string iv = urlEncode::base64EncodeData(
                             std::string_view(reinterpret_cast<const char*>(prefix.data()), prefix.size()))
                             .substr(0, 16);
  std::vector<std::string> out;
  for (const std::string& field : fields) {
    // Prefix and vector are shared, so equal fields within one request give equal sealed texts.
    std::vector<std::uint8_t> plain(prefix);
    plain.insert(plain.end(), field.begin(), field.end());
    const auto sealed = app::DKUtility::AES128Operation(0, plain, key_, iv);
    // One failure drops the whole result, so a caller never gets fewer fields than it passed.
    if (!sealed) return std::nullopt;
    out.push_back(base64Lines(std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size())));
  }
  return out;
}

std::optional<std::string> FieldCipher::decryptField(std::string_view text) const {
  if (key_.empty()) return std::nullopt;
  const auto bytes = urlEncode::base64DecodeString(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  // The vector only affects the first block, which is the prefix dropped below.
  const auto plain = app::DKUtility::AES128Operation(1, std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
                                                     key_, std::nullopt);
  // An empty field sealed above decrypts to just the prefix, so it comes back as nullopt, not as
  // an empty string.
  if (!plain || plain->size() <= kPrefixLength) return std::nullopt;
  std::string field(plain->begin() + kPrefixLength, plain->end());
  if (!TextDecoding::isUtf8(field)) return std::nullopt;
  return field;
}

}  // namespace velmor
