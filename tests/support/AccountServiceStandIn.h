// The account web service for sign-in tests, over HttpsStandIn: a table of accounts answered by the e-mail
// lookup, the login script and the encryption configuration as the service answers them. Every form value
// must arrive percent-encoded (letters, digits and "%XX" only, "-", "_", "." and "*" aside); a body that
// breaks this is counted and refused. Thread-safe; replies are built on the server's threads.
#pragma once

#include <map>
#include <mutex>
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
  };

  AccountServiceStandIn();

  void addAccount(const std::string& name, Account account);
  HttpsStandIn& server() { return server_; }
  // "https://127.0.0.1:<port>"
  std::string base() const { return server_.url(""); }
  int badlyEncodedBodies() const;
  // The decoded fields of every login-script request, in order.
  std::vector<std::map<std::string, std::string>> loginForms() const;

 private:
  HttpsStandIn::Reply loginReply(const HttpsStandIn::Recorded& request);
  HttpsStandIn::Reply lookupReply(const HttpsStandIn::Recorded& request);
  bool wellEncoded(const std::string& body) const;

  HttpsStandIn server_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::vector<std::map<std::string, std::string>> loginForms_;
  int badlyEncoded_ = 0;
};

}  // namespace testsupport
