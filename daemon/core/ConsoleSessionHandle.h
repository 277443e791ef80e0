// What the registry knows of a profile's web-console session: whose it is and how to stop it. The session
// itself lives with remote management, which keeps it in the registry through this handle. Implementations
// are safe to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemon/engine/ConsoleProgressChannel.h"

namespace velmor::daemon {

class ConsoleSessionHandle {
 public:
  virtual ~ConsoleSessionHandle() = default;
  virtual std::string userName() const = 0;
  virtual std::string profileName() const = 0;
  // Asks the session to end its work; it returns at once.
  virtual void setStopOperation() = 0;
  // The progress channels of the browsers watching now; none until the session opens such channels.
  virtual std::vector<std::shared_ptr<ConsoleProgressChannel>> progressChannels() const { return {}; }
};

}  // namespace velmor::daemon
