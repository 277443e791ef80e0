// The login view the shell drives: it sits over the sign-in flow (the service's validator, the account
// records, the lock-out), the login windows attached to the main window's login button, and the calls the
// shell hears of a sign-in. The automatic sign-in at start-up validates the stored details with the
// account web service; a success hands the shell both records with their secrets in clear, in memory (the
// shell moves them into the keychain); a log-out ends in the shell's onDisconnect. The delegate is a plain
// pointer the shell keeps alive. Main thread only; needs the QApplication.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/login/AccountRecords.h"
#include "app/login/AccountSettingsPage.h"
#include "app/login/AccountSessionEnd.h"
#include "app/login/EncryptionKeySetup.h"
#include "app/login/LoginValidator.h"
#include "app/login/LoginViewControllerDelegate.h"
#include "app/login/LoginWindows.h"
#include "app/login/MonitorRequests.h"
#include "app/login/SignInFlow.h"
#include "app/login/SocialSignIn.h"
#include "app/login/TwoStepVerification.h"
#include "app/login/TwoStepWindows.h"
#include "common/foundation/LoginSecrets.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class LoginViewController : public LoginViewControllerDelegate {
 public:
  struct Options {
    // The last-login details (file id 49); the app's file table when empty.
    std::string lastLoginDetailsPath;
    // The local user whose keychain holds the secrets; the program's user when empty.
    std::string localUser;
    std::shared_ptr<const LoginSecrets> secrets;
    // "https://host[:port]" of the account script server; the machine setting "AccountScriptServer" when
    // empty.
    std::string scriptServer;
    // "https://host[:port]" of the social sign-in server; the machine setting "SocialSignInServer", else
    // the script server, when empty.
    std::string socialServer;
    // The service's public web site; the machine setting "ServiceWebSite" when empty.
    std::string siteAddress;
    // The folder of the small files the sign-in keeps (lock-out, last account, per-account markers, user
    // info, encryption type, page-server file); the resource's paths when empty.
    std::string filesFolder;
    std::shared_ptr<platform::Clock> clock;
    std::function<void(const std::string&)> trace;  // the app-interface trace when unset
    // The trust question of two-step verification (true for "Continue"); the alert panel when unset.
    std::function<bool(const std::string&)> askTrust;
    // A modal question with "Yes" and "No" (true for "Yes"); the alert panel when unset.
    std::function<bool(const std::string&)> ask;
    // The running operations (resource "CurrentJobs") and this program's console user.
    std::string currentJobsPath;
    std::string consoleUser;
    // The menu-bar monitor that shows the proxy settings and the error report; the resource's when unset.
    MonitorRequests::Options monitor;
    // Opens a page in the user's browser; the desktop's opener when unset.
    std::function<void(const std::string&)> openUrl;
  };

  static constexpr int kLoginHelpTag = 555;
  static constexpr int kSingleSignOnHelpTag = 666;

  explicit LoginViewController(Options options = {});
  ~LoginViewController() override;
  LoginViewController(const LoginViewController&) = delete;
  LoginViewController& operator=(const LoginViewController&) = delete;

  void setDelegate(LoginViewControllerDelegate* delegate) { delegate_ = delegate; }
  // The main window and its title-bar login button: the windows open under it, and pressing it opens the
  // sign-in (signed out) or the account panel (signed in).
  void setMainWindow(QWidget* mainWindow, QAbstractButton* loginButton);

  // The sign-in at start-up from the last-login details; true when a sign-in was started.
  virtual bool autoLogin();
  // Signs the account out of this window (asked first while an interactive operation of this user runs):
  // the floating login window returns and the shell's onDisconnect follows.
  virtual void DisconnectAccount();

  // The account record of stored details: "IsZTS" (from "isZTS"), "dedup", "EncType", "AccountPlanType",
  // "AccessType", "SubAccount" ("false" when absent), "AccountPlan" ("PAID" when absent).
  static platform::PlistDict accountDetailsFromStoredDetails(const platform::PlistDict& stored);

  bool isAutoLogin() const { return flow_->isAutoLogin; }
  bool isDisconnected() const { return flow_->isDisconnected; }
  void setIsDisconnected(bool value) { flow_->isDisconnected = value; }
  bool isFirstTimeLogin() const { return flow_->isFirstTimeLogin; }
  bool mIsOfflineLogin() const { return flow_->mIsOfflineLogin; }
  const std::string& mLastLoggedInUser() const { return flow_->mLastLoggedInUser; }
  const platform::PlistDict& loggedInUserDetails() const { return loggedInUserDetails_; }
  const platform::PlistDict& loggedInAccountDetails() const { return loggedInAccountDetails_; }
  bool isSignedIn() const { return !loggedInUserDetails_.empty(); }

  SignInFlow& signInFlow() { return *flow_; }
  LoginWindows& windows() { return *windows_; }
  LoginValidator& validator() { return *validator_; }
  TwoStepVerification& twoStep() { return *twoStep_; }
  TwoStepWindows& twoStepWindows() { return *twoStepWindows_; }
  EncryptionKeySetup& keySetup() { return *keySetup_; }
  SocialSignIn& socialSignIn() { return *social_; }
  MonitorRequests& monitorRequests() { return *monitor_; }
  // The social sign-in button's action; false when the person declined to switch accounts.
  bool performGoogleLogin() { return social_->performGoogleLogin(); }

  // Calls of the shell and the daemon's messages.
  virtual void showSignedOutPage();
  virtual void blockProfile() { sessionEnd_->blockProfile(); }
  // The service reported the account cancelled while the windows worked with it.
  void performLogOutOnAccountCancel(const std::optional<std::string>& message) {
    sessionEnd_->performLogOutOnAccountCancel(message);
  }
  // The account's user-info list keeps the service's account status ("C": cancelled).
  void updateUserInfoWthAccountStatus(const std::string& status, const std::string& account) {
    records_->updateUserInfoWthAccountStatus(status, account);
  }
  bool loginAsDifferentUser() { return sessionEnd_->loginAsDifferentUser(); }
  virtual void showLoginAsDiffUserButton() { windows_->showLoginAsDiffUserButton(); }
  virtual void resetLoginWindowIfComputerIsAdopted() { sessionEnd_->resetLoginWindowIfComputerIsAdopted(); }
  virtual void setEncryptionAcceptanceView() { keySetup_->setEncryptionAcceptanceView(); }
  virtual void displayFloatingWindow() { windows_->displayFloatingWindow(); }
  virtual void hideFloatingWindow() { windows_->hideFloatingWindow(); }
  virtual void showDisconnectWindow();
  virtual void closeDisconnectWindow() { windows_->closeDisconnectWindow(); }
  // Whether a press at that point of the main window is the open account panel's own, or falls on the
  // button that opens it.
  bool accountPanelHolds(QPoint inMainWindow) const { return windows_->accountPanelHolds(inMainWindow); }
  virtual void changeAttachedWindowFrame() { windows_->changeAttachedWindowFrame(); }
  // Fills both fields; the "Remember me" box as the last-login details have it (checked when they say
  // nothing).
  void setUserNameAndPass(const std::string& user, const std::string& password);
  // After a failed adoption with no last-login file: both fields editable again.
  virtual void resetUserNameAndPasswordField() { windows_->resetUserNameAndPasswordField(); }

  // The help buttons: 555 the sign-in help page, 666 the single-sign-on help page, others nothing.
  void loginHelpAction(int tag);
  // Opens an address of the service's web site in the browser: only over https, on the site's host or a
  // configured service host; true when it was opened.
  bool openPage(const std::string& address);

  // The completion of a dedup account's sign-in after the adoption check, which passes at once here.
  void performLoginOnAdoptSuccessful();

  // LoginViewControllerDelegate: the sign-in flow's calls, handed on to the shell.
  void loginSuccessfulWithDetails(const platform::PlistDict& userDetails,
                                  const platform::PlistDict& accountDetails) override;
  void onDisconnect() override;
  void launchMonitor() override;
  void setPvtKeyValidatedcalledOnce(bool value) override;
  void willLoginForFirstTime(bool value) override;
  void setUserData(const platform::PlistDict& userDetails, const platform::PlistDict& accountDetails) override;
  void authList(const platform::PlistDict& userDetails) override;
  void loginFailed() override;
  void willNeedToConfigureAccountForUser(const std::string& user) override;
  void stopOngoingOperationsforUser(const std::string& user) override;
  void deleteScheduledJobsForUser(const std::string& user) override;
  void displayGuide(bool show) override;
  void blockProfileFromWeb() override;
  void resetWindowsAfterSessionEnd() override;
  void rememberMe(bool remember) override;
  void setEnableViews(bool enabled) override;

 private:
  std::string pathOf(const char* resourceKey, const std::string& fileName) const;
  std::function<std::string(const std::string&)> accountPathOf(const char* resourceKey,
                                                               const std::string& fileName) const;
  void loginButtonPressed();
  // The sign-in view after a cancelled two-step window.
  void enableLoginViewControlOnCancel();
  void traceLine(const std::string& line);

  Options options_;
  LoginViewControllerDelegate* delegate_ = nullptr;
  std::unique_ptr<LoginWindows> windows_;
  std::unique_ptr<LoginValidator> validator_;
  std::unique_ptr<AccountRecords> records_;
  std::unique_ptr<SignInFlow> flow_;
  std::unique_ptr<EncryptionKeySetup> keySetup_;
  std::unique_ptr<AccountSessionEnd> sessionEnd_;
  std::unique_ptr<TwoStepWindows> twoStepWindows_;
  std::unique_ptr<TwoStepVerification> twoStep_;
  std::unique_ptr<SocialSignIn> social_;
  std::unique_ptr<AccountSettingsPage> accountSettings_;
  std::unique_ptr<MonitorRequests> monitor_;
  QPointer<QAbstractButton> loginButton_;
  QMetaObject::Connection loginButtonConnection_;
  bool isAdoptLoginSuccessfullCalledOnce_ = false;
  platform::PlistDict loggedInUserDetails_;
  platform::PlistDict loggedInAccountDetails_;
};

}  // namespace velmor::app
