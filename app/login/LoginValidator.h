// The application's client of the account web service during sign-in: local checks of the typed name and
// password, the e-mail lookup, the login script and the reading of its reply, the private-cloud details and
// the encryption configuration of a new account. Every request runs on common/http and answers on the
// callback executor (the main queue by default); each validation has a generation, and an answer of an
// older one is dropped. Traces carry request states and key names, never a password, a key or a reply.
// Main thread only; the delegate is a plain pointer the sign-in view keeps alive for the validator's life.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/HttpResult.h"
#include "platform/PlistValue.h"

namespace velmor {
class ScriptURLConnection;
}

namespace velmor::app {

class LoginValidatorDelegate {
 public:
  virtual ~LoginValidatorDelegate() = default;
  virtual void userValidationDidStart() {}
  virtual void loginValidationFailedWithError(const std::string& /*text*/) {}
  virtual void loginFoundAssociatedAccounts(const std::vector<std::string>& /*userNames*/,
                                            const std::string& /*forEmail*/) {}
  virtual void updateUserInfoWthAccountStatus(const std::string& /*status*/) {}
  virtual void updateUserInfoWthConfigStatus(const std::string& /*status*/) {}
  virtual void setUserDetailsForVerificationCode(const platform::PlistDict& /*reply*/) {}
  virtual void loginValidationSuccessful(const platform::PlistDict& /*reply*/) {}
  virtual bool isGoogleSignedUser() { return false; }
  virtual void accountConfigurationSuccessful(const std::string& /*userName*/) {}
  virtual void accountConfigurationDidFailWithError(const std::string& /*text*/, const std::string& /*forUser*/) {}
  // The validation ended with no message of the above (a blocked computer, a failed proxy check before the
  // configuration, a configuration reply without the success phrase): the view leaves its waiting state.
  virtual void validationEndedWithoutResult() {}
};

class LoginValidator {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  // Asked with the reply of an active account; calls done(true) to accept it, done(false) after it has
  // reported its own failure. Unset: the reply is accepted at once.
  using TwoStepCheck = std::function<void(const platform::PlistDict& reply, std::function<void(bool)> done)>;

  struct Options {
    // "https://host[:port]" of the account script server.
    std::string scriptServer;
    // "ApplicationFullName" and the public web site's address, for the texts.
    std::string applicationFullName;
    std::string siteAddress;
    // The user-info property list (file id 34); a "%@" in it stands for the account.
    std::string userInfoPath;
    // The proxy gate; DomainResponseHandler::isValidResponse when unset.
    std::function<bool()> proxyCheck;
    // The key checksum files of a stored user name agree; DKUtility::validateCheckSums when unset.
    std::function<bool(const std::string&)> checkSumsValid;
    // The console user has a scheduled job of the account; false when unset.
    std::function<bool(const std::string&)> hasScheduledJobForUser;
    std::function<std::string()> machineID;  // DKUtility::machineID when unset
    std::function<void(const std::string&)> trace;  // the app-interface trace when unset
    TwoStepCheck twoStepCheck;
    Executor executor;  // the main queue when unset
    // "https://host[:port]" of the service's two-step server; the script server when empty.
    std::string twoFactorServer;
    // Seals the fields of one two-step request; the field cipher of the machine's key when unset.
    std::function<std::optional<std::vector<std::string>>(const std::vector<std::string>&)> sealFields;
  };

  // What the two-step status request found.
  enum class TwoStepAnswer { notEnabled, codeSent, adminRequired, notCompleted };
  struct TwoStepStatus {
    TwoStepAnswer answer = TwoStepAnswer::notCompleted;
    // A code was sent: the window's title and the reply's address or number (type 1 and 2).
    std::string title, subtitle;
    // A text for the two-step windows ("could not be sent").
    std::optional<std::string> message;
  };
  // What the code check found: accepted, or refused with the reply's text (error 1), or refused with a
  // text to show at once (a request refused, a check that could not be completed).
  struct CodeCheck {
    bool accepted = false;
    std::optional<std::string> refusal;
    std::optional<std::string> shownAtOnce;
  };

  static constexpr const char* kLoginScriptPath = "/cgi-bin/v1/user-details.cgi";
  static constexpr const char* kEmailLookupPath = "/cgi-bin/dunmeer_get_email_dksync_user_v1.cgi";
  static constexpr const char* kPrivateCloudPath = "/sc/cgi-bin/get_vdzts_user_details_client.pl";
  static constexpr const char* kConfigurePath = "/sc/zts/configureAccount";
  static constexpr const char* kSendCodePath = "/rurodirize/twofa/v1/sendOTP";
  static constexpr const char* kVerifyCodePath = "/rurodirize/twofa/v1/verifyOTP";
  static constexpr const char* kEmailCodeTitle = "Enter the verification code sent to your registered email address";
  static constexpr const char* kPhoneCodeTitle = "Enter the verification code sent to your registered mobile number";
  static constexpr const char* kCodeNotSentText = "Verification code could not be sent. Try again.";
  static constexpr const char* kCodeNotValidatedText = "Verification code could not be validated. Try again";

  static constexpr const char* kCancelledText = "Unable to connect to Dunmeer. Reason: Account has been canceled. ";
  static constexpr const char* kExpiredText = "Unable to connect to Dunmeer.\nReason: Account has expired.";
  static constexpr const char* kMaintenanceText =
      "Unable to connect to Dunmeer. Reason: Your account is under maintenance. Try later.";
  static constexpr const char* kSignInFailedText =
      "Unable to connect to server as the username/email address or password is incorrect.\n\nLogin may also fail "
      "if the application has not been granted the necessary firewall privileges. If you are behind a proxy "
      "server, ensure that you have set the relevant proxy server setting parameters under Proxy Settings.";
  static constexpr const char* kConfigurationFailedText = "Encryption could not be configured. Try again.";
  static constexpr const char* kInvalidUserNameText = "Please enter a valid username";
  static constexpr const char* kEmptyPasswordText = "Password cannot be empty";

  explicit LoginValidator(Options options);
  ~LoginValidator();
  LoginValidator(const LoginValidator&) = delete;
  LoginValidator& operator=(const LoginValidator&) = delete;

  void setDelegate(LoginValidatorDelegate* delegate) { delegate_ = delegate; }

  void validateLogin(const std::string& userName, const std::string& password);
  // server: "host" or "host:port" of the account's storage web server.
  void configureAccountOnServer(const std::string& server, const std::string& withAccountType,
                                const std::optional<std::string>& key);

  void setTwoStepCheck(TwoStepCheck check) { options_.twoStepCheck = std::move(check); }

  // The two-step status request: the service sends a code and says how; with the alternate-e-mail flag
  // the code goes by e-mail. The answer arrives on the executor.
  void checkFor2FAEnabled(std::function<void(const TwoStepStatus&)> done);
  // The code check of a typed code for the current type.
  void validateOTPCode(const std::string& code, std::function<void(const CodeCheck&)> done);
  // 0 not enabled, 1 e-mail, 2 phone, 3 authenticator, 4 required but not set up.
  int twoStepVerificationType() const { return twoStepVerificationType_; }
  void updateIsAlterEmail(bool value) { mIsAlternateEmail_ = value; }
  bool readIsAlterEmail() const { return mIsAlternateEmail_; }

  bool isMapped() const { return isMapped_; }
  void setIsMapped(bool value) { isMapped_ = value; }
  bool isSSOUser() const { return isSSOUser_; }
  void setIsSSOUser(bool value) { isSSOUser_ = value; }
  const std::string& mEmailID() const { return mEmailID_; }
  const std::string& mUserName() const { return mUserName_; }
  void setMEmailID(std::string value) { mEmailID_ = std::move(value); }

  // The texts of the Part's failures that name the product.
  std::string emptyUserNameText() const;
  std::string notFoundText() const;

  // The e-mail lookup's reply: active and cancelled user names; nullopt for a not-found reply.
  struct EmailAccounts {
    std::vector<std::string> active, cancelled;
  };
  static std::optional<EmailAccounts> parseEmailLookupReply(std::string_view body);
  // The keys of an accepted reply the user-info file keeps; secrets never among them.
  static platform::PlistDict userInfoFromReply(const platform::PlistDict& reply);

 private:
  struct Request;
  using Answer = std::function<void(std::optional<std::string> body, std::optional<HttpError> error)>;

  void validateUser();
  void mapEmailToUsername();
  void emailLookupAnswered(const std::optional<std::string>& body, const std::optional<HttpError>& error);
  void failFromStoredUserInfo(long errorCode, int pass);
  void getDunmeerDetailsForUser();
  void parseValidationOutput(const std::string& body);
  void continueAfterPrivateCloud(platform::PlistDict reply, bool fetched);
  void acceptReply(platform::PlistDict reply, bool fetchedPrivateCloud);
  void loginScriptFailed(const HttpError& error);
  std::optional<std::string> storedAccountStatusText();
  void writeUserInfo(const platform::PlistDict& reply);
  std::string userInfoPathFor(const std::string& account) const;

  // Sends the request; the answer reaches `answer` on the executor unless the validation moved on.
  // contentType empty: a GET. ofValidation: dropped once a newer validation has started.
  void send(std::shared_ptr<Request>& slot, std::string url, std::string body, const std::string& contentType,
            bool proxyCredentials, bool ofValidation, std::chrono::milliseconds timeout, Answer answer);
  void fail(const std::string& text);
  void traceLine(const std::string& line);
  bool proxyPasses();

  Options options_;
  LoginValidatorDelegate* delegate_ = nullptr;
  std::string mUserName_;
  std::string mPassword_;
  std::string mEmailID_;
  bool isMapped_ = false;
  bool isSSOUser_ = false;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Request> mValidatorConnectionObj_;
  std::shared_ptr<Request> mConfigureConnectionObj_;
  std::shared_ptr<Request> lookupConnection_;
  std::shared_ptr<Request> privateCloudConnection_;
  std::shared_ptr<Request> twoStepConnection_;
  int twoStepVerificationType_ = 0;
  bool mIsAlternateEmail_ = false;
  // The encrypted name and password of a two-step request, each escaped for the form; nullopt when the
  // fields could not be sealed.
  std::optional<std::string> sealedCredentials();
};

}  // namespace velmor::app
