// The older runner's account checks as one set: the server lookups, the user-details script and the
// account validation, wired to each other and to the daemon's settings. Owned by the daemon controller and
// reached through it; each part states its own threading.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/legacy/AccountDetailsScript.h"
#include "daemon/legacy/AccountServerLookups.h"
#include "daemon/legacy/AccountValidation.h"

namespace velmor::daemon {

class OlderAccountChecks {
 public:
  // What the checks ask of the daemon.
  struct Host {
    std::function<bool()> isDaemonStartedWithin5mins;
    std::function<std::string()> consoleUserName;
    std::function<std::string(std::string_view profile)> getZTSSrvPort;
  };

  explicit OlderAccountChecks(Host host);

  AccountServerLookups& lookups() { return lookups_; }
  AccountDetailsScript& detailsScript() { return details_; }
  AccountValidation& validation() { return validation_; }

 private:
  AccountServerLookups lookups_;
  AccountDetailsScript details_;
  AccountValidation validation_;
};

}  // namespace velmor::daemon
