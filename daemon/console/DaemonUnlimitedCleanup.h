// The daemon's 48-hour tick of the unlimited-plan cleanup: the account named "DunmeerUserName" in the
// console user's last-login details, when its account information says the unlimited plan with full
// access, is cleaned on a thread of its own (exceptions stop there), with presence from the live mount
// table, its own record-database details and credentials, and the ceiling of the machine setting
// "UnlimitedCleanupMaxPercent". tick() returns at once; call it on the main run loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

class DaemonUnlimitedCleanup {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;

  DaemonUnlimitedCleanup(Send send, std::function<void()> trimTraces);

  void tick() const;
  // The run itself, on the caller's thread.
  void perform(const std::string& account, const std::string& consoleUser) const;

 private:
  Send send_;
  std::function<void()> trimTraces_;
};

}  // namespace velmor::daemon
