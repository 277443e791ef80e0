/*
 * Maps each login-details key to a keychain service name and reads, stores or removes the value
 * under that service for a user and account. Reading can fall back to a scrambled value in the
 * caller's details, while storeSecretsOf moves such a dictionary's secrets into the keychain and
 * returns the rest.
 */
#include "common/foundation/LoginSecrets.h"

#include <algorithm>

#include "common/foundation/AccountNames.h"
#include "common/foundation/StringExtensions.h"

namespace velmor {

bool LoginSecrets::isSecretKey(std::string_view key) {
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::string LoginSecrets::serviceFor(std::string_view key) {
  // The account password uses the bare service name; another key is appended after a space, which
  // keeps the items of one account apart.
  if (key == "VelmorPassword") return kAccountPasswordService;
  return std::string(kAccountPasswordService) + " " + std::string(key);
}

// keychain_ is never null after this, so the methods use it unchecked.
LoginSecrets::LoginSecrets(std::shared_ptr<const platform::Keychain> keychain)
    : keychain_(keychain ? std::move(keychain) : std::make_shared<const platform::Keychain>()) {}

std::optional<std::string> LoginSecrets::secret(std::string_view user, std::string_view account, std::string_view key,
                                                const platform::PlistDict* details) const {
  std::error_code error;
  if (auto value = keychain_->password(user, serviceFor(key), account, &error)) return value;
  // Only "no such item" opens the way to the older value; another error ends the lookup.
  if (error != std::errc::no_such_file_or_directory || !details) return std::nullopt;
  auto older = details->find(std::string(key));
  if (older == details->end() || !older->second.isString()) return std::nullopt;
  return decryptedString(*older->second.asString());
}

std::error_code LoginSecrets::store(std::string_view user, std::string_view account, std::string_view key,
                                    std::string_view value) const {
  return keychain_->setPassword(user, serviceFor(key), account, value);
}

std::error_code LoginSecrets::remove(std::string_view user, std::string_view account, std::string_view key) const {
  return keychain_->remove(user, serviceFor(key), account);
}

platform::PlistDict LoginSecrets::withoutSecrets(platform::PlistDict details) {
  for (std::string_view key : kSecretKeys) details.erase(std::string(key));
  return details;
}

platform::PlistDict LoginSecrets::storeSecretsOf(std::string_view user, std::string_view account,
                                                 platform::PlistDict details, std::error_code* error) const {
  for (std::string_view key : kSecretKeys) {
    auto it = details.find(std::string(key));
    if (it == details.end()) continue;
    if (it->second.isString()) {
      const std::error_code stored = store(user, account, key, *it->second.asString());
      // Only an error still clear is written, so the caller must pass one that holds no earlier
      // failure.
      if (stored && error && !*error) *error = stored;
    }
    // A value that is not a string is dropped without being stored.
    details.erase(it);
  }
  return details;
}

}  // namespace velmor
