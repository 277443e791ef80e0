// The account-upgrade request of the older job path: the account service's page token for the account the
// profile's last sign-in names, posted over HTTPS with the user name and password percent-encoded, and the
// upgrade page with that token handed to the profile's menu-bar monitor ("OpenWindowforUpgrade"), which
// opens it as that user; root opens no browser. The token host comes from the account's details only when
// it is a plain host name. Stateless; safe from any thread (the post blocks its caller).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor {
struct HttpRequest;
}

namespace velmor::daemon {

class LegacyHost;

class LegacyUpgradeAccount {
 public:
  static constexpr const char* kTokenPath = "/rurodirize/desktop/getToken";
  static constexpr const char* kOlderTokenPath = "/ridodura/desktop/getToken";
  static constexpr const char* kPagePath = "/rurodirize/desktop/Auto";
  static constexpr const char* kOlderPagePath = "/ridodura/desktop/Auto";
  static constexpr int kTagMonitor = 5;

  struct Account {
    std::string user;
    std::string password;
    // The account's web host ("jspsrvr"); the storage service's accounts ask it for their token.
    std::string webHost;
    bool storageService = false;
  };
  // The account of the last sign-in details; nullopt without a user or password.
  static std::optional<Account> accountOf(const platform::PlistDict& details);
  // The host that issues the account's token and shows its page; nullopt when it is no plain host name.
  static std::optional<std::string> tokenHost(const Account& account);
  // "uid=<user>&pwd=<password>&op_type=upgrade", the two values percent-encoded.
  static std::string body(const Account& account);
  // The upgrade page for a reply "SUCCESS:<token>"; nullopt for any other reply.
  static std::optional<std::string> pageFor(std::string_view reply, const Account& account);

  // The whole request for the profile: false (with a trace) when the proxy gate, the details, the host or
  // the service refused, or no page came back. send posts a request and answers the reply's text; by
  // default the process's HTTPS client with the proxy's credentials.
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;
  static bool upgradeAccount(const OperationProfile& profile, LegacyHost& host, const Send& send = {});
};

}  // namespace velmor::daemon
