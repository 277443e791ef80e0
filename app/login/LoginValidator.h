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
  };

  static constexpr const char* kLoginScriptPath = "/cgi-bin/v1/user-details.cgi";
  static constexpr const char* kEmailLookupPath = "/cgi-bin/dunmeer_get_email_dksync_user_v1.cgi";
  static constexpr const char* kPrivateCloudPath = "/sc/cgi-bin/get_vdzts_user_details_client.pl";
  static constexpr const char* kConfigurePath = "/sc/zts/configureAccount";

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
};

}  // namespace velmor::app
