// Two-step verification of a sign-in the login script accepted: a computer the user trusted skips the
// code; otherwise the service sends a code and says how (e-mail, text message, authenticator), one of the
// two windows takes it while a five-minute countdown runs, and the service checks it. An accepted code
// completes the sign-in; a cancelled or closed window restores the sign-in view. The trust record is
// written only after a code accepted in the verification window (the service enforces its own second
// step; the record only spares the user the code). Main thread only; validator, view and flow outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/login/LoginValidator.h"
#include "app/login/TwoStepView.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class TwoStepVerification {
 public:
  static constexpr std::chrono::seconds kCodeLifetime{300};
  static constexpr const char* kAdminRequiredText =
      "Admin has enabled two-factor authentication for your account. Sign in to your account via web and complete "
      "the verification process. Learn more";
  static constexpr const char* kEmptyCodeText = "Verification code cannot be empty";
  static constexpr const char* kCodeSentText = "Successfully sent verification code";
  // The two-step help page, on the service's public web site.
  static constexpr const char* kHelpPage = "two_step_verification.htm";
  static constexpr const char* kTrustQuestion =
      "On adding this computer as a trusted device you will not be prompted for two-factor authentication while "
      "logging in to the desktop application on this computer. Dunmeer does not recommend to use this option.";

  struct Options {
    // The user-info file of an account, whose "Username" names the trust record.
    std::function<std::string(const std::string&)> userInfoPathFor;
    // The trust record; DKUtility's sealed record when unset.
    std::function<std::int64_t(const std::string&)> readTrust;
    std::function<bool(const std::string&, const nlohmann::json&)> writeTrust;
    // The trust question; true for "Continue".
    std::function<bool(const std::string&)> askTrust;
    // Brings the sign-in view back after a cancelled or closed window.
    std::function<void()> restoreSignInView;
    // Opens the two-step help page in the browser.
    std::function<void()> openHelp;
    // The app-interface trace when unset.
    std::function<void(const std::string&)> trace;
    std::shared_ptr<platform::Clock> clock;  // the real clock when unset
    platform::DispatchTimer::Poster post;     // the main queue when unset
  };

  TwoStepVerification(Options options, LoginValidator& validator, TwoStepView& view, LoginValidatorDelegate& flow);
  ~TwoStepVerification();

  // The validator's check of an active account's reply: done(true) completes the sign-in.
  void check(const platform::PlistDict& reply, std::function<void(bool)> done);

  // The windows' actions.
  void verifyTwoStepAuth();
  void submitOneTimeCode();
  void cancelTwoStepAuth();
  void cancelOneTimeCode();
  // A window was closed by the user.
  void windowClosed();
  void clickHereToResendAction();
  void resendCode() { resendOnCodeExpiry(false); }
  void resendNowAciton() { resendOnCodeExpiry(true); }
  void receiveVerificationCodeByEmailAction();
  // The help control: the two-step help page.
  void verificationCodeHelpAction();
  // A request to the service (a new code or a code check) is out; the windows' other requests wait for it.
  bool requestOut() const { return requestOut_; }
  // The trust box was turned on or off.
  void trustThisDeviceAction(bool on);
  // A code field changed: a last character that is not a digit goes again, with a beep.
  void controlTextDidChange(bool oneTimeField);

  bool isCounting() const { return counting_; }
  const std::string& twoFactorErrorText() const { return twoFactorErrorText_; }

  // Eleven asterisks, "@" and what follows the first "@".
  static std::string maskedAddress(const std::string& email);
  // "Your verification code will expire in mm:ss minutes" for whole seconds left.
  static std::string countdownText(std::chrono::seconds remaining);

 private:
  void statusArrived(const LoginValidator::TwoStepStatus& status);
  void showWindowFor(const LoginValidator::TwoStepStatus& status);
  void startCountdown(bool keepTrust);
  void stopCountdown();
  void tick();
  void runCodeCheck(const std::string& code, bool fromVerificationWindow);
  void resendOnCodeExpiry(bool onExpiry);
  void codeCheckRefused();
  void finish(bool accepted);
  std::string trustUser() const;
  // A message of the service shown at once, in both windows.
  void showVerificatoinCodeError(const std::string& text);
  // Starts a request unless one is out.
  bool beginRequest();
  // The answer of a request begun in that session: false (and dropped) when the windows were closed since.
  bool endRequest(std::uint64_t session);
  // The windows closed or the code was accepted: answers still out belong to no one.
  void endSession();

  Options options_;
  LoginValidator& validator_;
  TwoStepView& view_;
  LoginValidatorDelegate& flow_;
  platform::PlistDict mUserDetailsForVerifyCode_;
  std::function<void(bool)> done_;
  std::unique_ptr<platform::DispatchTimer> stopTimer_;
  std::chrono::system_clock::time_point startDate_;
  bool counting_ = false;
  bool isFromClickHere_ = false;
  bool requestOut_ = false;
  // Counts the windows' sessions: a cancel or close starts a new one, whose requests an older answer
  // no longer belongs to.
  std::uint64_t session_ = 0;
  std::string twoFactorErrorText_;
};

}  // namespace velmor::app
