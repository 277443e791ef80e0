// The address of a page on one of the service's hosts: "https://<host><path and query>" when the host is a
// plain host name, with at most a port number (no scheme, user or path riding along), that the check finds
// among the service's hosts; nullopt otherwise. Stateless; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmor::monitor {

class ServicePage {
 public:
  static std::optional<std::string> address(const std::string& host, const std::string& pathAndQuery,
                                            const std::function<bool(const std::string&)>& isServiceHost);
};

}  // namespace velmor::monitor
