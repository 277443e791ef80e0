// The older product's account-status question a refused scheduled login asks: whether the account has
// expired or was cancelled. An HTTPS POST form with every value encoded, sent only after the proxy gate and
// only to a plain host name (the setting "OlderAccountStatusHost"); the password goes in the body, never in
// a URL or a trace. A reply that is missing or names neither state answers "neither". Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

class OlderAccountStatus {
 public:
  static constexpr const char* kPath = "/cgi-bin/get_account_status";
  static constexpr const char* kHostSetting = "OlderAccountStatusHost";
  enum State { neither = 0, expired = 1, cancelled = 2 };

  struct Host {
    // The reply body; nullopt when the request failed. Empty: the proxy-aware HTTPS connection.
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    std::function<bool()> proxyGate;  // empty: the service domain check
    std::string host;                 // empty: the setting
  };

  explicit OlderAccountStatus(Host host = {});

  // 1 expired, 2 cancelled, 0 otherwise; no request without an account name, a password or a host.
  int isAccountExpiredForUser(const std::string& account, const std::string& password) const;
  // "Expired" before "Cancelled", case as written.
  static int stateOfReply(const std::optional<std::string>& reply);

 private:
  Host host_;
};

}  // namespace velmor::daemon
