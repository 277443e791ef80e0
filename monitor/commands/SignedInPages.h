// The menu's signed-in pages of the service (account home, upgrade, referral, change password): a one-time
// token is asked for with the account's name and stored password over https, and its page opens in the
// browser. Without a kept sign-in (or with a disconnected account or no running application) the public
// web site opens instead, with no request. Every request and every opened page is on a host of the
// service: the account's script server counts only after the mapping onto such a host. One request at a
// time: a newer one makes the answer of an older one ignored. The password goes only into the request's
// body, the token only into the opened address; neither reaches a trace. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class SignedInPages {
 public:
  enum class Page { kHome, kUpgrade, kReferral, kChangePassword };
  struct Hosts {
    std::string accountWebHost;       // "AccountWebServiceHost": older accounts' token and page host
    std::string mainWebHost;          // the service's main web host name
    std::string alternateScriptHost;  // what the main web host becomes for storage-service accounts
    std::string publicWebSite;        // the service's public web site host
  };
  struct Host {
    // The login details: of the account when given (the status window's upgrade), else the signed-in ones.
    std::function<std::optional<platform::PlistDict>(const std::string& account)> loginDetails;
    // The stored password of those details (storage-service accounts: "Password", else "VelmorPassword").
    std::function<std::optional<std::string>(const platform::PlistDict& details, bool storage)> password;
    std::function<bool(const std::string& account)> isDisconnected;
    std::function<bool()> applicationRuns;
    std::function<bool()> proxyCheck;
    std::function<bool(const std::string& host)> isServiceHost;
    // Starts the form POST; the answer (nullopt on failure) comes back on the main thread.
    std::function<void(const std::string&, const std::string&, std::function<void(std::optional<std::string>)>)> post;
    std::function<void(const std::string& url)> openUrl;
    std::function<void(const std::string& line)> trace;
  };

  using Post = std::function<void(const std::string& url, const std::string& body,
                                  std::function<void(std::optional<std::string>)> answer)>;

  SignedInPages(Hosts hosts, Host host);
  // The program's post: a form POST through the script connection (20 s, the user agent), answered on the
  // main queue; a newer post stops the one before.
  static Post scriptConnectionPost();

  // `launchWeb:`, `upgradeAccount:` (account: the one the status window shows, else empty), `referVelmorCall:`
  // and `changePassword`.
  void open(Page page, const std::string& account = {});
  // `shouldShowWebFiles`.
  bool shouldShowWebFiles(const platform::PlistDict& details) const;
  // The op_type of a page.
  static std::string opType(Page page, bool storage);
  // The token request's address; nullopt when its host is not one of the service's.
  std::optional<std::string> tokenAddress(const platform::PlistDict& details) const;
  // The page a token answer opens: "SUCCESS:<token>" the signed-in page, "ERROR..." the home page, else none.
  std::optional<std::string> pageOfAnswer(const std::string& answer, const platform::PlistDict& details) const;
  bool waiting() const { return waiting_; }

 private:
  std::optional<std::string> address(const std::string& host, const std::string& pathAndQuery) const;
  static bool storageAccount(const platform::PlistDict& details);

  Hosts hosts_;
  Host host_;
  std::uint64_t generation_ = 0;
  bool waiting_ = false;
  // Answers arriving after this object went find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velmor::monitor
