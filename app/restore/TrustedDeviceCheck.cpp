/*
 * Asks the account service whether this computer is trusted, has a one-time code mailed and has a
 * typed code validated. Each of these requests encrypts the account's name and password in
 * credentials(), sends its body through exchange() and judges the parsed reply by its "message"
 * and other fields. Both helpers keep the reason for a failure in failureReason_, which
 * checkForTrustedIP() clears first; the two code requests also give the window a text through
 * errorText. The static helpers at the end check or build text and touch no state.
 */
#include "app/restore/TrustedDeviceCheck.h"

#include <algorithm>
#include <cctype>

#include "common/apphelpers/FieldCipher.h"
#include "common/foundation/BoundedJson.h"
#include "platform/Format.h"

namespace velmor::app {

namespace {

using nlohmann::json;

// Serves two cases: a reply that is no JSON object, and an object without a consistent verdict on
// trust.
constexpr const char* kUnreadableReply =
    "The account service's answer did not say whether this computer is trusted.";

// A missing or non-string "message" gives an empty string, which matches none of the values the
// callers compare with. The type test also keeps get() from throwing.
std::string messageOf(const json& reply) {
  const auto it = reply.find("message");
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<json> TrustedDeviceCheck::credentials(const Account& account) {
  if (account.userName.empty() || account.password.empty()) {
    failureReason_ =
        "The application does not hold the signed-in account's name and password. Sign in again.";
    return std::nullopt;
  }
  // Drawn anew for each request. Without a random source or its bytes the cipher is not called,
  // and the request ends here, unsent.
  const auto random = random_ ? random_() : std::nullopt;
  const auto fields =
      random ? FieldCipher(fieldKey_).encryptFields({account.userName, account.password}, *random)
             : std::nullopt;
  if (!fields) {
    failureReason_ = fieldKey_.empty() ? "The key this computer shares with the account service is not set."
                                       : "The account's details could not be sealed for the account service.";
    return std::nullopt;
  }
  // The encrypted fields come back in the order they went in: name first, password second.
  return json{{"username", (*fields)[0]}, {"password", (*fields)[1]}};
}

// Tests run from the outermost failure inwards: gate, transport error, missing status, unreadable
// body. transportFailed is set for the first three and stays false for an answer that arrived but
// could not be read.
std::optional<json> TrustedDeviceCheck::exchange(const char* path, const char* label, const json& body,
                                                 bool& transportFailed) {
  transportFailed = false;
  // Used when no transport is set, so that case ends like a refusal by the gate.
  Reply refused;
  refused.gateRefused = true;
  const Reply reply = transport_ ? transport_(path, body) : refused;
  if (reply.gateRefused) {
    trace_(platform::format("Proxy Failure: %@ API failed.", label));
    failureReason_ =
        "The connection to the account service did not pass this computer's proxy and certificate checks.";
    transportFailed = true;
    return std::nullopt;
  }
  if (!reply.error.empty()) {
    trace_(platform::format("%@ Error: %@ \n", label, reply.error));
    // An empty optional compares unequal to any number, so *reply.status is read below only when a
    // status is there.
    if (reply.status == 401 || reply.status == 403)
      failureReason_ = platform::format(
          "The account service did not accept the signed-in account's name and password (HTTP status %ld).",
          *reply.status);
    else if (reply.status)
      failureReason_ = platform::format("The account service answered with HTTP status %ld.", *reply.status);
    else
      failureReason_ = "The account service could not be reached: " + reply.error;
    transportFailed = true;
    return std::nullopt;
  }
  // Neither an error nor a status means that no response came; the trace then gives the body's
  // length, 0 without a body.
  if (!reply.status) {
    trace_(platform::format("%@ Response is nil and Data length %lu", label,
                            static_cast<long long>(reply.body ? reply.body->size() : 0)));
    failureReason_ = "The account service did not answer.";
    transportFailed = true;
    return std::nullopt;
  }
  // A body that cannot be parsed becomes a JSON null, which the object test below turns into the
  // unreadable-reply reason.
  json parsed = BoundedJson::value(reply.body.value_or("")).value_or(json());
  const std::string message = parsed.is_object() ? messageOf(parsed) : std::string();
  // Traced before the object test, so an unreadable answer still leaves a line with its status and
  // an empty message.
  trace_(platform::format("%@ Response : status %ld, message \"%@\"", label, *reply.status, message));
  if (!parsed.is_object()) {
    failureReason_ = kUnreadableReply;
    return std::nullopt;
  }
  // The HTTP status is not judged at this point; callers decide by the reply's "message".
  return parsed;
}

int TrustedDeviceCheck::checkForTrustedIP(const Account& account) {
  failureReason_.clear();
  const auto body = credentials(account);
  if (!body) return kFailure;
  bool failed = false;
  const auto reply = exchange(kCheckPath, "Trust IP", *body, failed);
  if (!reply) return kFailure;
  const std::string message = messageOf(*reply);
  const auto desc = reply->find("desc");
  if (desc != reply->end() && desc->is_object()) {
    const auto trusted = desc->find("is_trusted");
    // The flag must be a real JSON boolean: the string "true" falls through to kFailure.
    if (trusted != desc->end() && trusted->is_boolean()) {
      // Message and flag have to agree. "SUCCESS" with true is trusted and "ERROR" with false is
      // not trusted; a mix such as "SUCCESS" with false ends as kFailure, so a contradictory reply
      // never counts as trusted.
      if (message == "SUCCESS" && trusted->get<bool>()) return kTrusted;
      if (message == "ERROR" && !trusted->get<bool>()) return kNotTrusted;
    }
  }
  failureReason_ = kUnreadableReply;
  return kFailure;
}

bool TrustedDeviceCheck::sendTrustedOTPToEmail(const Account& account, bool resend, std::string& errorText,
                                               std::optional<std::string>& email) {
  auto body = credentials(account);
  if (!body) {
    errorText = kNotSent;
    return false;
  }
  (*body)["resend"] = resend ? "true" : "false";
  bool failed = false;
  const auto reply = exchange(kSendPath, "Send Trusted OTP", *body, failed);
  if (!reply || messageOf(*reply) != "SUCCESS") {
    errorText = kNotSent;
    return false;
  }
  // email is written only when the reply names an address as a string; otherwise the caller's
  // value stays, and the mailing still counts as done.
  if (const auto it = reply->find("email"); it != reply->end() && it->is_string()) email = it->get<std::string>();
  return true;
}

bool TrustedDeviceCheck::validateOtpCode(const Account& account, const std::string& code, std::string& errorText) {
  auto body = credentials(account);
  if (!body) {
    errorText = kNotValidated;
    return false;
  }
  (*body)["otp"] = code;
  bool failed = false;
  const auto reply = exchange(kVerifyPath, "Verify Tusted OTP", *body, failed);
  if (!reply) {
    if (failed) errorText = kNotValidated;
    return false;
  }
  const std::string message = messageOf(*reply);
  if (message == "SUCCESS") return true;
  const auto desc = reply->find("desc");
  // The code is called invalid only on the service's explicit "INVALID_OTP"; any other refusal
  // gets the general text. Here "desc" is a string, while the trust check expects an object under
  // the same name.
  const bool invalid = message == "ERROR" && desc != reply->end() && desc->is_string() && *desc == "INVALID_OTP";
  errorText = invalid ? kInvalidCode : kNotValidated;
  return false;
}

std::string TrustedDeviceCheck::filterCodeText(const std::string& text, bool& beep) {
  beep = false;
  // The test for empty text must come first, because back() on an empty string is undefined. "123"
  // passes unchanged; "12a" becomes "12" and sets beep.
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.back()))) return text;
  beep = true;
  return text.substr(0, text.size() - 1);
}

bool TrustedDeviceCheck::isAllowedRenameText(const std::string& text) {
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed, fall below
    // 0x20 and make accented names count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  return !control && text.find_first_of("/\\:*<>|") == std::string::npos;
}

// Stricter than the check on a cell's text, which accepts an empty string: a cell may be empty
// while it is edited, but an empty name cannot be committed.
bool TrustedDeviceCheck::isAllowedNewName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && isAllowedRenameText(name);
}

std::string TrustedDeviceCheck::instructionText(const std::string& email) {
  return platform::format(
      "To proceed you must authorize this as a trusted device. This is a\none-time process to ensure your "
      "identity. Enter the one-time\nverification code sent to your registered email address\n%@",
      email);
}

}  // namespace velmor::app
