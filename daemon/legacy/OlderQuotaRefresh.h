// The older job path's quota refresh of the account the daemon works for: when little is left, the real
// total from the older product's lookup or the recalculate script; the used space and the total when the
// quota file holds none; the older product's credentials and plan of an account; and the plan kind from the
// account's plan files. Requests are HTTPS POST forms with every value encoded, sent only after the proxy
// gate; the recalculate host must be a plain host name. Passwords stay in memory: never in a URL, a trace
// or a file. The quota file is changed under its lock. Runs on a global queue or the runner's thread.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class OlderQuotaRefresh {
 public:
  static constexpr const char* kRecalculatePath = "/cgi-bin/recalculate_mac.cgi";
  static constexpr const char* kAccountScriptPath = "/cgi-bin/velmore_get_dunmeer_and_velmor_new";
  static constexpr double kFewLeft = 10;

  // The account the daemon works for.
  struct Account {
    std::string gVelmorUserName;
    std::string guserName;
    std::string gPasswordString;   // in memory only
    std::string gQuotaServerName;  // the recalculate script's host, from the schedule item
  };
  struct Host {
    // A request's reply body; nullopt when it failed. Empty: the proxy-aware HTTPS connection.
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    std::function<bool()> proxyGate;  // empty: the service domain check
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&)> logSession;
    // The account's password (its keychain item first); nullopt when there is none.
    std::function<std::optional<std::string>(const std::string& account)> accountPassword;
    // The console user's last-login details.
    std::function<std::optional<platform::PlistDict>()> lastLoginDetails;
    std::string accountScriptHost;  // "AccountScriptHost"
    bool isVelmorApplication = true;
  };
  // The older product's credentials of an account: user name, password (clear, in memory), quota in bytes.
  using OlderCredentials = std::array<std::string, 3>;
  enum class Plan { none, business, personal };

  OlderQuotaRefresh(Host host, Account account);

  void checkAndUpdateTotalQuota();
  void checkForTotalQuota();
  void updateQuota();
  void recalculateQuota();
  std::optional<OlderCredentials> getDunmeerUsernamePasswordFromVelmorUsername(const std::string& user,
                                                                              const std::string& password);
  void setIsBusinessUser(const std::string& plan);
  // The plan files of the account: "Business", or account type "true", make it a business one.
  void isBusinessUser(const std::string& account);
  static Plan planOfAccount(const std::string& account);
  bool mIsBusinessUser() const { return plan_ == Plan::business; }
  bool mIsPersonalUser() const { return plan_ == Plan::personal; }

 private:
  std::optional<std::string> post(const std::string& host, const std::string& path, const std::string& form,
                                  bool userAgent) const;
  // The recalculate script's reply split in two: nullopt when it is no such answer.
  static std::optional<std::pair<std::string, std::string>> recalculateParts(const std::string& reply);
  std::string quotaAccount() const;
  void trace(const std::string& line) const;

  Host host_;
  Account account_;
  Plan plan_ = Plan::none;
};

}  // namespace velmor::daemon
