// The account web service for sign-in tests, over HttpsStandIn: a table of accounts answered by the e-mail
// lookup, the login script, the encryption configuration, the two-step calls and the social sign-in's
// address and polls and the trusted-device check as the service answers them. The two-step fields are read with the field cipher under the service's key; fields that do not
// name an account of the table with its password are refused. Each code request issues a fresh code the
// test can read. Every form value
// must arrive percent-encoded (letters, digits and "%XX" only, "-", "_", "." and "*" aside); a body that
// breaks this is counted and refused. Thread-safe; replies are built on the server's threads.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HttpsStandIn.h"

namespace testsupport {

class AccountServiceStandIn {
 public:
  struct Account {
    std::string password;
    std::string email;
    std::string acctype = "DKSYNC";
    std::string accstat = "A";
    // Further attributes of the login reply ("cnfgstatus", "enctype", "dedup", "pvtkey" ...).
    std::map<std::string, std::string> extra;
    // Two-step verification: the status the code request answers (1 e-mail, 3 phone, 2 authenticator, 0
    // required but not set up); none when it is not enabled.
    std::optional<int> twoStepStatus;
    std::string phone;
    // The trusted-device check: whether this computer is trusted already. A code mailed by send/otp and
    // given back to verify/otp makes it trusted.
    bool trustedDevice = true;
    // The account's folder on the storage utility's stand-in: when set, the login reply's "quota_used"
    // grows by the bytes stored there, as the service counts what the account keeps.
    std::string storedFolder;
  };

  AccountServiceStandIn();
  // With options.requireClientCertificate, a client presenting no certificate of the stand-in's CA is refused.
  explicit AccountServiceStandIn(HttpsStandIn::Options options);

  void addAccount(const std::string& name, Account account);
  HttpsStandIn& server() { return server_; }
  // "https://127.0.0.1:<port>"
  std::string base() const { return server_.url(""); }
  int badlyEncodedBodies() const;
  // The code the last code request issued for the account; empty before one.
  std::string issuedCode(const std::string& name) const;
  // The key the two-step fields are sealed with (the shared default unless set).
  void setFieldKey(std::string key);
  // Two-step requests refused because their fields did not name an account.
  int refusedTwoStepRequests() const;
  // The decoded fields of every login-script request, in order.
  std::vector<std::map<std::string, std::string>> loginForms() const;

  // The trusted-device routes ("/rurodirize/login/trusted/check/ip", ".../send/otp", ".../verify/otp"):
  // JSON bodies whose "username" and "password" are sealed fields naming an account. The requests each
  // route took, in order of arrival, and whether the account's computer is trusted now.
  std::vector<std::string> trustRequests() const;
  bool deviceTrusted(const std::string& name) const;

  // Social sign-in: the address request hands out "<base>/velmor/login/social/session?attempt=N" to a
  // request whose "auth" seals its "machineId"; its polls answer a null result until the person finished
  // in the browser, then the account's name and its password sealed under the field key. A stop request
  // ("delete": "YES") ends the attempt; later polls of it are refused.
  static constexpr const char* kSocialSessionPath = "/velmor/login/social/session";
  // The person finishes the latest attempt in the browser as this account.
  void finishSocialSignIn(const std::string& name);
  // The page-token scripts ("/rurodirize/desktop/getToken", older accounts' "/ridodura/desktop/getToken"): "SUCCESS:<token>" for the name and password
  // of an account with "op_type" "account" or "upgrade", "FAILURE:..." otherwise. The last token issued.
  std::string lastPageToken() const;
  // Attempts handed out and attempts stopped.
  int socialAttempts() const;
  int stoppedSocialAttempts() const;

 private:
  HttpsStandIn::Reply loginReply(const HttpsStandIn::Recorded& request);
  HttpsStandIn::Reply lookupReply(const HttpsStandIn::Recorded& request);
  bool wellEncoded(const std::string& body) const;
  HttpsStandIn::Reply sendCodeReply(const HttpsStandIn::Recorded& request);
  HttpsStandIn::Reply verifyCodeReply(const HttpsStandIn::Recorded& request);
  HttpsStandIn::Reply pageTokenReply(const HttpsStandIn::Recorded& request);
  // Under the lock: a fresh code for the account.
  void issueCode(const std::string& name);
  HttpsStandIn::Reply trustReply(const std::string& route, const HttpsStandIn::Recorded& request);
  HttpsStandIn::Reply socialTokenReply(const HttpsStandIn::Recorded& request);
  HttpsStandIn::Reply socialPollReply(const HttpsStandIn::Recorded& request);
  // The sealed machine id of a social request matches its clear one.
  bool provesMachine(const nlohmann::json& body) const;
  // The account the encrypted fields of a form name; null when they name none.
  const Account* accountOfFields(const std::map<std::string, std::string>& form, std::string* name);

  HttpsStandIn server_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::vector<std::map<std::string, std::string>> loginForms_;
  int badlyEncoded_ = 0;
  int refusedTwoStep_ = 0;
  std::string fieldKey_;
  std::map<std::string, std::string> codes_;
  unsigned codeCounter_ = 0;
  struct SocialAttempt {
    std::string machineId, finishedAs;
    bool stopped = false;
  };
  std::vector<SocialAttempt> socialAttempts_;
  std::string pageToken_;
  std::vector<std::string> trustRequests_;
};

}  // namespace testsupport
