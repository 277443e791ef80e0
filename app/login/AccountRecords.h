// The two records a sign-in leaves: the user-details record (names, secrets, servers, quota, web-console
// addresses, plan, encryption type) and the account-details record (the facts the windows are laid out
// from), both filled from the login script's reply; and the small files the sign-in keeps beside them (the
// user-info status keys, the encryption-type file). Secrets sit in the user-details record in the scrambled
// form, in memory only; storeSecrets moves their clear values into the keychain. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/LoginSecrets.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class AccountRecords {
 public:
  struct Options {
    // File id 34 of the account and the encryption-type file; a "%@" in either stands for the account.
    std::string userInfoPath;
    std::string defaultKeyPath;
    // The service's WebDAV host and the alternative web host that replaces it for quota requests.
    std::string webDavHost;
    std::string alternativeWebHost;
    // First network address of a host name; empty when it does not resolve.
    std::function<std::string(const std::string&)> resolve;
    std::function<void(const std::string&)> trace;  // the app-interface trace when unset
  };

  // What the sign-in view adds to the reply's facts.
  struct ViewState {
    bool ssl = false;
    int rememberDetails = 1;
    bool isSSOUser = false;
    bool isLoginThroughGoogle = false;
    std::optional<std::string> privateKey;         // "pvtkey"
    std::optional<std::string> encodedPrivateKey;  // "encpvtkey"
    std::optional<std::string> encodedPassword;    // "EPassword"
  };

  explicit AccountRecords(Options options);

  // Empties both records and fills them from an accepted reply.
  void fillFromReply(const platform::PlistDict& reply, const ViewState& view);

  platform::PlistDict& loggedInUserDetails() { return userDetails_; }
  const platform::PlistDict& loggedInAccountDetails() const { return accountDetails_; }
  platform::PlistDict& loggedInAccountDetailsMutable() { return accountDetails_; }
  const std::string& mUserType() const { return mUserType_; }

  std::string currentDunmeerUserAtServer() const;

  // The clear value of a secret key of the user-details record.
  std::optional<std::string> secretOf(const std::string& key) const;
  // Stores the record's secrets in the local user's keychain under the account; the record as it may be
  // written to a file. The first failure to store is in *error.
  platform::PlistDict storeSecrets(const LoginSecrets& secrets, const std::string& localUser,
                                   std::error_code* error = nullptr) const;

  // Set a key of the account's user-info file when the file exists; nothing is created.
  void updateUserInfoWthAccountStatus(const std::string& status, const std::string& account = {});
  void updateUserInfoWthConfigStatus(const std::string& status, const std::string& account = {});
  // A path of the options for the account.
  static std::string forAccount(std::string path, const std::string& account);
  // The account's entry of the encryption-type file; other entries are kept.
  void writeEncType(const std::string& type, const std::string& forUser);

 private:
  void updateUserInfoKey(const std::string& key, const std::string& value, const std::string& account);
  void traceLine(const std::string& line);

  Options options_;
  platform::PlistDict userDetails_;
  platform::PlistDict accountDetails_;
  std::string mUserType_;
};

}  // namespace velmor::app
