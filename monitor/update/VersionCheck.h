// The service's latest version and installer name for this application: one GET to the version script
// on the account web service host, which must be one of the service's pinned hosts, after the proxy gate.
// Synchronous: run it on a worker, never on the main thread. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/HttpContext.h"
#include "common/http/HttpRequest.h"

namespace velmor::monitor {

class VersionCheck {
 public:
  struct Reply {
    std::optional<std::string> version;
    std::optional<std::string> setupName;
  };
  // "https://<host>/ridodura/jsp/getAppVersionAndSetup.jsp?appname=<name>"; nullopt for a host that is not
  // one of the context's service hosts.
  static std::optional<HttpRequest> request(const std::string& host, const std::string& applicationName,
                                            const HttpContext& context);
  // The reply's "version" and "setupname" members; both unset for anything but a JSON object.
  static Reply parse(std::string_view body);
  // One check; nullopt when the gate refused, the host is not a service host or no reply came.
  static std::optional<Reply> fetch(const std::string& host, const std::string& applicationName,
                                    const std::function<void(const std::string&)>& trace);
  // The running bundle's version is an older dotted version than latest.
  static bool isOlder(const std::string& bundleVersion, const std::string& latest);
};

}  // namespace velmor::monitor
