// The deletion of server files of an account of the older kind through the delete scripts of its web
// server: the requests carry the account's name and password, so none goes out unless the proxy gate lets
// requests to the service's servers go out. Only the deletions the replies confirm count; a reply
// "Invalid path." marks the run refused. Shared by every cleanup that deletes this way. Stateless; runs
// on the caller's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http/HttpRequest.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ServerDeletionScripts {
 public:
  struct Services {
    // Sends one request; the reply body, or nullopt on failure.
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    // The proxy gate; empty passes (a caller without a proxy in between).
    std::function<bool()> domainIsValid;
    // The interface trace that hears a closed gate; may be empty.
    std::function<void(const std::string&)> interfaceTrace;
  };
  struct Account {
    std::string userName;
    std::optional<std::string> password;
    std::string webServer;
    bool w2 = false;  // served by the older web hosts: the short script
  };
  struct Outcome {
    std::vector<std::string> deleted;     // server paths the replies confirm, in their order
    bool refused = false;                 // a script answered "Invalid path."
    std::optional<std::string> failure;   // why no request went out
  };

  static constexpr const char* kProxyFailure = "Proxy Failure: delete script failed.";

  // The account as its record-database details name it: "User Name" (the account's name when missing) and
  // "WebDAVServer".
  static Account accountFor(const platform::PlistDict& details, const std::string& accountName,
                            std::optional<std::string> password, bool w2);

  static Outcome run(const Services& services, const Account& account, const std::vector<std::string>& paths);
};

}  // namespace velmor::daemon
