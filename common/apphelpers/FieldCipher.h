// The field form of the account service's two-step and social requests: each field is a fresh 16-byte
// value R followed by the field's UTF-8 bytes, AES-128-CBC with PKCS#7 padding under the shared key, the
// vector the first 16 characters of R's Base64, written in Base64 lines of 64 characters joined by CR LF.
// The reading side decrypts with any vector and drops the first block (R). The key is a setting shared with
// the service, its value in the shipped settings file, and is never logged; a cipher without a key seals and
// reads nothing. Over verified TLS the form adds nothing to the request's confidentiality. Stateless apart
// from the key; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class FieldCipher {
 public:
  static constexpr const char* kKeySetting = "AccountServiceFieldKey";
  static constexpr std::size_t kPrefixLength = 16;

  explicit FieldCipher(std::string key) : key_(std::move(key)) {}
  // The key the settings files give; empty when none sets it.
  static std::string keyFromSettings();
  // A cipher under that key.
  static FieldCipher fromSettings();

  // The fields of one request, sharing one fresh R; nullopt when there is no key or the random source or the
  // cipher fails.
  std::optional<std::vector<std::string>> encryptFields(const std::vector<std::string>& fields) const;
  // The same with a given R of 16 bytes.
  std::optional<std::vector<std::string>> encryptFields(const std::vector<std::string>& fields,
                                                        const std::vector<std::uint8_t>& prefix) const;
  // The field a text of this form holds: nullopt when it does not decrypt, holds no more than the prefix
  // or is not UTF-8.
  std::optional<std::string> decryptField(std::string_view text) const;

  // Base64 in lines of 64 characters joined by CR LF.
  static std::string base64Lines(std::string_view bytes);

 private:
  std::string key_;
};

}  // namespace velmor
