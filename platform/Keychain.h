// Per-user store of generic passwords: (service, account) -> secret, one file per item in the user's
// ~/.local/share/velmor/keychain/ (folder 0700, items 0600, both owned by that user). Every folder on the way
// is opened without following links; an item that is not a regular file owned by the user is refused, so
// root never reads what another user planted. Stateless; safe to call from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

class Keychain {
 public:
  // Where a user's home folder is; the password database when not given (tests pass a temporary folder).
  using HomeLookup = std::function<std::optional<std::string>(std::string_view user)>;
  explicit Keychain(HomeLookup homeForUser = {});

  // Stores the secret, replacing an older one atomically. Folders that are missing are made; when root
  // writes for another user, what it makes is given to that user.
  std::error_code setPassword(std::string_view user, std::string_view service, std::string_view account,
                              std::string_view secret) const;
  // The stored secret; nullopt when there is none or it was refused (the reason in *error when given:
  // ENOENT for none, ELOOP for a link, EPERM for a foreign owner, EINVAL for something not a file).
  std::optional<std::string> password(std::string_view user, std::string_view service, std::string_view account,
                                      std::error_code* error = nullptr) const;
  // Removes the item; ENOENT when there was none.
  std::error_code remove(std::string_view user, std::string_view service, std::string_view account) const;

  // The item's file name: service and account hex-encoded, so no text can form a path.
  static std::string itemName(std::string_view service, std::string_view account);

 private:
  HomeLookup homeForUser_;
};

}  // namespace platform
