// The road of a sign-in through the login view: the login button's trimming and checks, the client-side
// lock-out after repeated failures (a courtesy: the service enforces its own limits), the hand-over to the
// validator, the handling of each outcome it reports, the choice between accounts of one e-mail address
// and the hand-over of a success to the main controller. The lock-out's timers run on the main queue with
// the program's clock. Main thread only; validator, records, view and host outlive the flow.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/login/AccountRecords.h"
#include "app/login/LoginValidator.h"
#include "app/login/LoginViewControllerDelegate.h"
#include "app/login/SignInView.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::app {

class SignInFlow : public LoginValidatorDelegate {
 public:
  static constexpr int kToleratedFailures = 10;
  static constexpr std::chrono::seconds kLockOut{600};
  static constexpr const char* kSignedOutTitle = "Login to your account ";
  static constexpr const char* kConnectingTitle = "Connecting %@";
  static constexpr const char* kTooManyAttemptsText = "Too many sign in attempts. Please try later.";
  static constexpr const char* kMultipleAccountsText =
      "There are multiple accounts associated with this email address. To login, select the specific username "
      "associated with this email address.";

  struct Options {
    std::string lockOutFilePath;      // "LoginTimeFilePath"
    std::string lastAccountFilePath;  // "LastAccountName"
    // The account's own folder (file id 54), where the "jspserver" file goes.
  std::function<std::string(const std::string&)> accountFolderFor;
    // The login-details file of an account (file id 35).
    std::function<std::string(const std::string&)> loginDetailsPathFor;
    std::string siteAddress;          // "https://..." of the service's public web site
    std::shared_ptr<platform::Clock> clock;          // the real clock when unset
    platform::DispatchTimer::Poster post;            // the main queue when unset
    std::function<void(bool)> setUserTypeWithDedupState;
    // The automatic sign-in: the last-login file (file id 49), an account's disconnect marker and
    // machine-adoption marker, and the keychain holding the stored secrets for the local user.
    std::string lastLoginDetailsPath;
    std::function<std::string(const std::string&)> disconnectFilePathFor;
    std::function<std::string(const std::string&)> machineAdoptStatusPathFor;
    std::shared_ptr<const LoginSecrets> secrets;
    std::string localUser;
    // Called when this computer's place in the account was taken (the log-out and window reset follow).
    std::function<void()> onComputerAdopted;
    // The main window's login button shows the localized title of this key, a "%@" in it filled with name.
    std::function<void(const std::string& key, const std::string& name)> setLoginButtonTitle;
    // A private-key account's stored key: true when it is in the user-details record and the sign-in
    // goes on, false when the key entry was shown instead. The record's own key decides when unset.
    std::function<bool(const std::string&)> privateKeyCheck;
    // The encryption configuration's answers (the key set-up handles them).
    std::function<void(const std::string&)> onAccountConfigured;
    std::function<void(const std::string&, const std::string&)> onAccountConfigurationFailed;
  };

  // A login request: "username", "password" and optionally "loginType".
  struct LoginRequest {
    std::string username, password, loginType;
  };

  SignInFlow(Options options, LoginValidator& validator, AccountRecords& records, SignInView& view,
             LoginViewControllerDelegate& host);
  ~SignInFlow() override;

  // The sign-in at start-up from the last-login file; true when a sign-in was started.
  bool autoLogin();
  void firstTimeLogin();
  // fromButton: the login button was pressed; request: a login request instead of the fields.
  void performLogin(const std::optional<LoginRequest>& request = std::nullopt, bool fromButton = false);
  bool shouldAllowLoginForUser(const std::string& user);
  void enableLogin(const std::string& user);
  bool isUserExists(const std::string& user) const;
  // Confirming the account list: validates its value with the password field.
  void onEmailBoxClick();

  // LoginValidatorDelegate.
  void userValidationDidStart() override;
  void loginValidationFailedWithError(const std::string& text) override;
  void loginFoundAssociatedAccounts(const std::vector<std::string>& names, const std::string& forEmail) override;
  void updateUserInfoWthAccountStatus(const std::string& status) override;
  void updateUserInfoWthConfigStatus(const std::string& status) override;
  void loginValidationSuccessful(const platform::PlistDict& reply) override;
  bool isGoogleSignedUser() override { return isLoginThroughGoogle; }
  void accountConfigurationSuccessful(const std::string& user) override;
  void accountConfigurationDidFailWithError(const std::string& text, const std::string& user) override;
  void validationEndedWithoutResult() override;

  // The fields of the view that the sign-in reads and changes.
  unsigned mPasswordMismatchCount = 0;
  bool isAutoLogin = false;
  bool isFirstTimeLogin = false;
  bool isDisconnected = false;
  bool mIsDiffUserLogin = false;
  std::string mLastLoggedInUser;
  bool isLoginThroughGoogle = false;
  bool isSSOUser = false;
  bool isZTS = false;
  std::string mUserType;
  std::string currentUserLogedIn;
  bool mIsOfflineLogin = false;
  bool shouldDisplayError = false;
  AccountRecords::ViewState viewState;

  // The previous account's two passes around a hand-over, and the hand-over itself: both records to the
  // main controller (through setUserData for a dedup account).
  void previousAccountFirstPass(const std::string& user);
  void previousAccountSecondPass(const std::string& user);
  void handOver();

  // The re-activation page of a cancelled or expired account, the name in its query encoded.
  std::string reactivationAddress(const std::string& user) const;

 private:
  // The administrator's two-step text with its "Sign in" and "Learn more" links; none for other texts.
  std::optional<SignInView::ErrorText> adminTwoStepText(const std::string& text) const;
  std::optional<platform::PlistDict> readLockOuts() const;
  void writeLockOuts(const platform::PlistDict& lockOuts);
  void scheduleEnableLogin(const std::string& user, std::chrono::steady_clock::duration after);
  void presentFailure(const std::string& text);
  std::string lastAccountName() const;
  void setLoginButtonTitle(const char* key, const std::string& name = {}) {
    if (options_.setLoginButtonTitle) options_.setLoginButtonTitle(key, name);
  }

  Options options_;
  LoginValidator& validator_;
  AccountRecords& records_;
  SignInView& view_;
  LoginViewControllerDelegate& host_;
  std::map<std::string, std::unique_ptr<platform::DispatchTimer>> enableTimers_;
};

}  // namespace velmor::app
