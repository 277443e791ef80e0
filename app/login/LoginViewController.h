// The login screen as far as the shell drives it until its own issue builds the form: the automatic
// sign-in from the last-login details (their secrets from the user's keychain, the older scrambled values
// as a fallback), which hands the shell the stored records without asking the service, the sign-out that
// ends in the shell's onDisconnect, and the state the shell reads. The delegate is a plain pointer the
// shell keeps alive. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/login/LoginViewControllerDelegate.h"
#include "common/foundation/LoginSecrets.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class LoginViewController {
 public:
  struct Options {
    // The last-login details (file id 49); the app's file table when empty.
    std::string lastLoginDetailsPath;
    // The local user whose keychain holds the secrets; the program's user when empty.
    std::string localUser;
    std::shared_ptr<const LoginSecrets> secrets;
  };

  explicit LoginViewController(Options options = {});
  virtual ~LoginViewController() = default;

  void setDelegate(LoginViewControllerDelegate* delegate) { delegate_ = delegate; }

  // Signs in with the stored details when they hold a user name and a password and "RememberDetails" is
  // not 0; otherwise shows the signed-out page. True when the sign-in was handed to the shell.
  virtual bool autoLogin();
  // Signs the account out of this user: the shell's onDisconnect follows.
  virtual void DisconnectAccount();

  // The account record of stored details: "IsZTS" (from "isZTS"), "dedup", "EncType", "AccountPlanType",
  // "AccessType", "SubAccount" ("false" when absent), "AccountPlan" ("PAID" when absent).
  static platform::PlistDict accountDetailsFromStoredDetails(const platform::PlistDict& stored);

  bool isAutoLogin() const { return isAutoLogin_; }
  bool isDisconnected() const { return isDisconnected_; }
  void setIsDisconnected(bool value) { isDisconnected_ = value; }
  bool isFirstTimeLogin() const { return isFirstTimeLogin_; }
  bool mIsOfflineLogin() const { return mIsOfflineLogin_; }
  const std::string& mLastLoggedInUser() const { return mLastLoggedInUser_; }
  const platform::PlistDict& loggedInUserDetails() const { return loggedInUserDetails_; }
  const platform::PlistDict& loggedInAccountDetails() const { return loggedInAccountDetails_; }

  // Calls of the shell and the daemon's messages; empty until the form is built.
  virtual void showSignedOutPage() {}
  virtual void blockProfile() {}
  virtual void showLoginAsDiffUserButton() {}
  virtual void resetLoginWindowIfComputerIsAdopted() {}
  virtual void setEncryptionAcceptanceView() {}
  virtual void displayFloatingWindow() {}
  virtual void hideFloatingWindow() {}

  virtual void showDisconnectWindow() {}
  virtual void closeDisconnectWindow() {}
  virtual void changeAttachedWindowFrame() {}

 private:
  Options options_;
  LoginViewControllerDelegate* delegate_ = nullptr;
  bool isAutoLogin_ = false;
  bool isDisconnected_ = false;
  bool isFirstTimeLogin_ = false;
  bool mIsOfflineLogin_ = false;
  std::string mLastLoggedInUser_;
  platform::PlistDict loggedInUserDetails_;
  platform::PlistDict loggedInAccountDetails_;
};

}  // namespace velmor::app
