// The process-wide facts every HTTP client uses: where the proxy settings live, the pinned root and the
// service hosts it guards, the ping host of the proxy gate, the trust anchors, the user agent and the client
// identity. A program sets it once at start (fromConfiguration by default); tests set their own.
// current() and setCurrent() are safe from any thread; a client takes a copy when it sends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/ClientIdentity.h"

namespace velmor {

struct HttpContext {
  std::string proxySettingsPath;        // the ProxySettingsFile; empty means no proxy
  std::string pinnedRootCertificate;    // Base64 of the DER of the service's root CA, one line
  std::vector<std::string> pinnedHosts; // the service's hosts: each request to them is pinned
  std::string pingHost;                 // "host" or "host:port" of the proxy gate's test request
  std::string serviceWebSite;           // https URL of the service's home page (reachability checks)
  std::string trustAnchorsPem;          // when set, replaces the system CA bundle for unpinned requests
  std::string extraTrustAnchorsPem;     // trusted besides the system CA bundle for unpinned requests
  std::string userAgent;
  // The account's client certificate, asked for on each request that may present one.
  std::function<std::optional<ClientIdentity>()> clientIdentity;
  std::chrono::milliseconds defaultTimeout{60000};

  // True when the host is one of pinnedHosts or lies below one ("a.example.com" below "example.com").
  bool isPinnedHost(std::string_view host) const;

  // From the resource ("ProxySetting"), the machine settings ("PinnedRootCertificate", "ServiceHosts" as a
  // comma-separated list, "PingHost", "ServiceWebSite", "ExtraTrustAnchorFile"), the program's user agent
  // and the client certificate the shared account record has selected (User::saveCertificateIdentityData).
  static HttpContext fromConfiguration();
  // The PEM text of a CA file that root owns and no one else may write (a regular file, no link followed, at
  // most 1 MiB); empty for any other file.
  static std::string readTrustAnchorFile(const std::string& path);
  // The context in force: the one set last, else fromConfiguration() made on first use.
  static HttpContext current();
  static void setCurrent(HttpContext context);
};

}  // namespace velmor
