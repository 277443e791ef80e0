// The one place that names the secrets of an account's sign-in: the login-details keys that never go into
// a file ("VelmorPassword", "Password", "EPassword", "pvtkey", "encpvtkey") and the private-key files,
// each a platform::Keychain item of the user, one per account and key. Older login-details files kept
// these values in the scrambled form; they are read as a fallback when no item exists, and never
// written. Stateless apart from the keychain it reads; safe from any thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Keychain.h"
#include "platform/PlistValue.h"

namespace velmor {

class LoginSecrets {
 public:
  // The login-details keys whose values are secrets.
  static constexpr std::array<std::string_view, 5> kSecretKeys = {"VelmorPassword", "Password", "EPassword",
                                                                  "pvtkey", "encpvtkey"};
  // The private-key files kept as items: the key (file id 105), its encoded form (105 + "ENCL") and the
  // key of a local destination (104).
  static constexpr std::string_view kPrivateKeyFile = "PrivateKeyFile";
  static constexpr std::string_view kEncodedPrivateKeyFile = "PrivateKeyFileENCL";
  static constexpr std::string_view kLocalPrivateKeyFile = "LocalPrivateKeyFile";

  static bool isSecretKey(std::string_view key);
  // The keychain service of a key; the account's password ("VelmorPassword") is the account item that the
  // daemon's readers share.
  static std::string serviceFor(std::string_view key);

  // The users' own stores when keychain is empty (tests pass one over a temporary home).
  explicit LoginSecrets(std::shared_ptr<const platform::Keychain> keychain = nullptr);

  // The secret of a key for the account of the local user: the keychain item; when there is no item, the
  // older scrambled value of details (when given and present), unscrambled. A refused item (a link,
  // another owner) gives nothing, not the fallback.
  std::optional<std::string> secret(std::string_view user, std::string_view account, std::string_view key,
                                    const platform::PlistDict* details = nullptr) const;
  std::error_code store(std::string_view user, std::string_view account, std::string_view key,
                        std::string_view value) const;
  std::error_code remove(std::string_view user, std::string_view account, std::string_view key) const;

  // The details with every secret key taken out: what may be written to a file.
  static platform::PlistDict withoutSecrets(platform::PlistDict details);
  // Moves the secret keys of details into the keychain (their values as given, clear) and returns the
  // details without them. The first failure to store is in *error; the keys are taken out regardless.
  platform::PlistDict storeSecretsOf(std::string_view user, std::string_view account, platform::PlistDict details,
                                     std::error_code* error = nullptr) const;

 private:
  std::shared_ptr<const platform::Keychain> keychain_;
};

}  // namespace velmor
