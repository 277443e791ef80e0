// The signed-in account's names, passwords and server, loaded from the console user's last-login details
// at start, on the 30-second tick and for the record database, so the older job path and the cleanup
// uploads work for the right account. Each load builds the record whole and publishes it at once: a key the
// details lack gives an empty field, never the previous account's value, and the encoded password form is
// chosen by the marker of the account being loaded. Passwords come from the console user's keychain items
// first; the older scrambled or clear values of the details are read only when there is no item, and never
// written or traced. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Keychain.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class SignedInAccountData {
 public:
  struct Record {
    std::string gVelmorUserName;
    std::string guserName;
    std::string gPasswordString;  // the password the engines and uploads are given
    std::string scriptPassword;   // the password of the account scripts
    std::string gUserAtServer;
    std::string gServerName;
    bool mEncoded = false;  // the storage-service account keeps its key and password encoded
  };
  struct Sources {
    // The local user whose keychain holds the account's items (the console user).
    std::function<std::string()> consoleUserName;
    // The account is a storage-service account; the default looks for its details file.
    std::function<bool(const std::string& account)> isZTSUser;
    // The keychain; the users' own stores when empty.
    std::shared_ptr<const platform::Keychain> keychain;
    // This product (the marker is formed with the service name, else with the older product's name).
    bool isVelmorApplication = true;
  };

  SignedInAccountData();
  explicit SignedInAccountData(Sources sources);

  // The record of the details (nil: no account, every field empty).
  static Record load(const std::optional<platform::PlistDict>& details, const Sources& sources);
  void setUserData(const std::optional<platform::PlistDict>& details);
  Record record() const;

 private:
  Sources sources_;
  mutable std::mutex mutex_;
  Record record_;
};

}  // namespace velmor::daemon
