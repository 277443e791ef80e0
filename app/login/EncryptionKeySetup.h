// The encryption key at sign-in of a storage-service account: the first configuration of a new account
// (the service's key or a private one) through the validator, the check of a private-key account's stored
// key (the keychain item; an older installation's key file and key list are read once and moved into the
// keychain, never written), and the key entry when no key is stored. Main thread only; its collaborators outlive it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/login/AccountRecords.h"
#include "app/login/LoginValidator.h"
#include "app/login/LoginViewControllerDelegate.h"
#include "app/login/SignInFlow.h"
#include "app/login/SignInView.h"
#include "common/foundation/LoginSecrets.h"

namespace velmor::app {

class EncryptionKeySetup {
 public:
  static constexpr std::size_t kShortestKey = 4;
  static constexpr std::size_t kLongestKey = 255;

  struct Options {
    std::shared_ptr<const LoginSecrets> secrets;
    std::string localUser;
    // The older installation's key list (file id 104): account -> scrambled key.
    std::string olderKeyListPath;
    // The oldest installations' key file of an account (file id 105): the scrambled key as text, and beside
    // it the same path with "ENCL" appended, the scrambled encoded key. None when unset.
    std::function<std::string(const std::string&)> olderKeyFilePathFor;
    // The storage utility's encoded form of a key (the main controller's encode command); none when unset.
    std::function<std::optional<std::string>(const std::string&)> encode;
    // The configuration view was closed: the sign-in is abandoned.
    std::function<void(const std::string&)> configurationClosed;
    std::function<void()> reloadPreferences;
    std::function<void(bool)> setEnableViews;
  };

  EncryptionKeySetup(Options options, LoginValidator& validator, AccountRecords& records, SignInView& view,
                     SignInFlow& flow, LoginViewControllerDelegate& host);

  // The first failing check of a configuration's key, nullopt when it passes (a default key always does).
  static std::optional<std::string> configurationKeyError(bool isPrivate, const std::string& key,
                                                          const std::string& confirmation);
  // The first failing check of an entered key.
  static std::optional<std::string> entryKeyError(const std::string& key);

  // The configure button.
  void configureAccount(bool isPrivate, const std::string& key, const std::string& confirmation);
  void accountConfigurationSuccessful(const std::string& user);
  void accountConfigurationDidFailWithError(const std::string& text, const std::string& user);
  // The floating window's close button; false when it was the login view (the application quits).
  bool closeButtonClicked();
  // A private-key account's sign-in: true when the stored key is now in the record.
  bool privateKeyCheck(const std::string& user);
  void setEncryptionAcceptanceView();
  // The key entry's accept button.
  void privatekeyAcceptanceValidation(const std::string& key);

 private:
  std::string recordText(const char* key) const;
  std::optional<std::string> olderListKey(const std::string& user) const;
  // The key and encoded key of the account's older key file; nullopt when there is no such file.
  std::optional<std::pair<std::string, std::optional<std::string>>> olderFileKey(const std::string& user) const;

  Options options_;
  LoginValidator& validator_;
  AccountRecords& records_;
  SignInView& view_;
  SignInFlow& flow_;
  LoginViewControllerDelegate& host_;
};

}  // namespace velmor::app
