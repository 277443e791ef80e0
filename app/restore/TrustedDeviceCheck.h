// The account web service's trusted-device check before an online restore (or the saving of a scheduled
// one): whether this computer is trusted, the mailing of a one-time code and its validation. The fields go
// encrypted (FieldCipher, one R for both fields of a request); the traces name only the reply's status and "message". The requests go
// through a transport the program builds over the pinned HTTP client. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::app {

class TrustedDeviceCheck {
 public:
  static constexpr const char* kCheckPath = "/rurodirize/login/trusted/check/ip";
  static constexpr const char* kSendPath = "/rurodirize/login/trusted/send/otp";
  static constexpr const char* kVerifyPath = "/rurodirize/login/trusted/verify/otp";
  static constexpr const char* kNotSent = "Verification code could not be sent. Try again.";
  static constexpr const char* kNotValidated = "Verification code could not be validated. Try again";
  static constexpr const char* kInvalidCode = "Entered verification code is invalid";
  static constexpr const char* kEmptyCode = "Verification code cannot be empty";
  static constexpr const char* kResent = "Successfully sent verification code";

  // The answers of the check.
  enum Trust : int { kFailure = 0, kTrusted = 1, kNotTrusted = 2 };

  // What one request brought back.
  struct Reply {
    bool gateRefused = false;          // the proxy and pinning gate refused the request
    std::optional<long> status;        // the HTTP status, when there was a response (also beside an error)
    std::optional<std::string> body;   // the reply's bytes
    std::string error;                 // a transport error
  };
  using Transport = std::function<Reply(const std::string& path, const nlohmann::json& body)>;
  using Random = std::function<std::optional<std::vector<std::uint8_t>>()>;
  using Trace = std::function<void(const std::string& line)>;

  struct Account {
    std::string userName;
    std::string password;
  };

  TrustedDeviceCheck(Transport transport, std::string fieldKey, Random random, Trace trace)
      : transport_(std::move(transport)), fieldKey_(std::move(fieldKey)), random_(std::move(random)),
        trace_(std::move(trace)) {}

  int checkForTrustedIP(const Account& account);
  // Why the last check answered kFailure, in words a person can act on; empty after any other answer.
  const std::string& failureReason() const { return failureReason_; }
  // true when the code was mailed; errorText gets the text to show otherwise, email the address the
  // service names.
  bool sendTrustedOTPToEmail(const Account& account, bool resend, std::string& errorText,
                             std::optional<std::string>& email);
  bool validateOtpCode(const Account& account, const std::string& code, std::string& errorText);

  // The code field after a change: a last character that is no digit goes again (beep set).
  static std::string filterCodeText(const std::string& text, bool& beep);
  // A rename cell's text may hold none of / \ : * < > |, no control character and no DEL (a pasted line
  // break would become a line of the utility's rename list).
  static bool isAllowedRenameText(const std::string& text);
  // A name a rename may commit: allowed text, not empty, not "." or "..".
  static bool isAllowedNewName(const std::string& name);
  // The window's instruction text for an address.
  static std::string instructionText(const std::string& email);

 private:
  // The request body with the encrypted credentials; nullopt (the reason kept) without the account's name
  // and password, random bytes or the shared key.
  std::optional<nlohmann::json> credentials(const Account& account);
  // The reply as a JSON object, traced by status and "message"; nullopt (the reason kept) when there is none.
  std::optional<nlohmann::json> exchange(const char* path, const char* label, const nlohmann::json& body,
                                         bool& transportFailed);

  Transport transport_;
  std::string fieldKey_;
  Random random_;
  Trace trace_;
  std::string failureReason_;
};

}  // namespace velmor::app
