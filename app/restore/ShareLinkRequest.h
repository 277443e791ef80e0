// Sharing stored items through the service's web site: a one-time page token is asked of the account's web
// server for a share of the items (a form POST with the account's name and password), and the share page of
// that token opens in the default browser, where the web page does the sharing. Only hosts the program knows
// as the service's are spoken to or opened (one host rule: the main web host stands for the application
// host, a leading "www" becomes "app" for the token request); the password travels only in the https body,
// the token only in the opened address, percent-encoded. A new share replaces one still waiting: the earlier
// answer is dropped. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app {

class ShareLinkRequest {
 public:
  struct Item {
    std::string fullPath;  // below the account's root, without a leading "/"
    bool isFile = false;
  };
  struct Account {
    std::string userName;
    std::string password;
    std::string server1;        // the account's script server name
    bool storageService = true; // false for an older account
    bool dedup = false;
    std::string nickName;  // the dedup computer shown
    std::string deviceId;  // its id with the four marker characters before and after the bare id
  };
  struct Hosts {
    // Host names, a port allowed ("host[:port]").
    std::string mainWebHost;           // the service's main site
    std::string applicationHost;       // the host that stands for the main site
    std::string olderTokenHost;        // the token host of older accounts
    std::string olderPageHost;         // the share-page host of older accounts
  };
  // Sends a form body to an address; the answer's text, or nullopt on a failure. The default speaks through
  // the program's HTTP client with the proxy settings' credentials.
  using Post = std::function<void(const std::string& url, const std::string& body,
                                  std::function<void(std::optional<std::string>)> answer)>;
  struct Options {
    Hosts hosts;
    std::function<bool(const std::string& host)> isServiceHost;  // the pinned hosts when unset
    std::function<bool()> proxyGate;                             // the proxy check when unset
    Post post;
    std::string proxySettingsFile;  // for the default post
    std::function<void(const std::string& url)> openUrl;
    std::function<void(const std::string& line)> trace;
  };

  static constexpr const char* kTokenPath = "/rurodirize/desktop/getToken";
  static constexpr const char* kOlderTokenPath = "/ridodura/desktop/getToken";
  static constexpr const char* kPagePath = "/rurodirize/desktop/Auto";
  static constexpr const char* kOlderPagePath = "/ridodura/desktop/Auto";
  static constexpr const char* kProxyFailure = "Proxy Failure: get access token script failure";

  explicit ShareLinkRequest(Options options);
  ~ShareLinkRequest();

  // The form body: uid, pwd, a dedup computer's device_id (its nickname, "_" and the bare id), op_type and
  // one filePaths or folderPaths entry per item in order; every value percent-encoded, no final "&".
  static std::string body(const Account& account, const std::vector<Item>& items);
  // The token request's address and the share page's; nullopt when the host is not one of the service's.
  std::optional<std::string> tokenAddress(const Account& account) const;
  std::optional<std::string> pageAddress(const Account& account, const std::string& token) const;
  // The token of a "SUCCESS:<token>" answer, line breaks trimmed; nullopt for any other answer.
  static std::optional<std::string> tokenOf(const std::string& answer);

  // Asks for the token of a share of the items; false when nothing was sent (no items, the proxy gate, an
  // unknown host).
  bool share(const Account& account, std::vector<Item> items);
  bool isWaiting() const { return waiting_; }

 private:
  void answered(unsigned long run, const Account& account, const std::optional<std::string>& answer);

  Options options_;
  unsigned long run_ = 0;
  bool waiting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
