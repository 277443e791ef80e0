// The older account checks' server lookups: which quota host serves a public web host and back, where the
// account's storage server is (the storage-account script), where an older-product account lives (the
// location script), and the small file tests around them. Hosts are settings; a server name from a reply
// is taken only when it is a host name. Requests are HTTPS only, after the proxy gate; credentials go in a
// POST body, never in a query. Owned by the older job's controller; one caller thread at a time (the
// call count is atomic).
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/HttpRequest.h"
#include "daemon/legacy/OlderAccountFields.h"

namespace velmor::daemon {

class AccountServerLookups {
 public:
  struct Hosts {
    std::string storageAccountScript;  // setting "StorageAccountScriptHost"
    std::string olderLocation;         // "OlderLocationHost"
    std::string olderDomainSuffix;     // "OlderDomainSuffix", with its leading dot
    std::string webdav;                // "WebDAVHost"
    // "WebServerHostPairs" in its order: (quota host, public web host).
    std::vector<std::pair<std::string, std::string>> pairs;
    static Hosts fromSettings();
  };
  // A request's reply body; nullopt when it failed or was refused.
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;
  using Trace = std::function<void(const std::string&)>;

  static constexpr const char* kServerScript = "/cgi-bin/get_vdzts_server.pl";
  static constexpr const char* kLocationScript = "/cgi-bin/get_location_all_webdav";

  // Empty send: the pinned HTTPS connection of the service; empty trace: the daemon trace.
  AccountServerLookups(Hosts hosts, Send send = {}, Trace trace = {});

  // The public host of pair 1, 2 or 3 makes gQuotaServerName that pair's quota host; others change nothing.
  void getServername(OlderAccountFields& fields, std::string_view publicHost) const;
  // The public web host paired with a quota host (pairs 1 to 5); nullopt for any other host.
  std::optional<std::string> getServername1(std::string_view quotaHost) const;
  // The quota host of pair 1 in place of the WebDAV host; any other host as it is.
  std::string quotaHostFor(std::string_view host) const;

  // The storage server of the account (guserName, gPasswordString). YES at once for a local server.
  bool fetchServerIP(OlderAccountFields& fields);
  // The older product's location of an account; counts every call.
  void getLocationAll(OlderAccountFields& fields, std::string_view user);
  int mGetLocationAllCallCount() const { return locationCalls_.load(); }

  static std::string fetchDecryptedPvtKeyFilePath() { return "key"; }
  // Nothing writes a decrypted key, so there is nothing to remove.
  static void deleteDecryptedPvtKeyFile(std::string_view) {}
  // The path exists and this process may read it.
  static bool isValidFile(const std::string& path);
  // A server name of a reply: a host name (RFC 1123 characters, an optional ":port") or nothing.
  std::optional<std::string> replyHost(std::string_view text, const char* what) const;

 private:
  void trace(const std::string& line) const;

  Hosts hosts_;
  Send send_;
  Trace trace_;
  std::atomic<int> locationCalls_{0};
};

}  // namespace velmor::daemon
