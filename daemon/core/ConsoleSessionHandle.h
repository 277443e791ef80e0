// What the registry knows of a profile's web-console session: whose it is and how to stop it. The session
// itself lives with remote management, which keeps it in the registry through this handle. Implementations
// are safe to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmor::daemon {

// The item queue of one watching browser's progress channel. The channel drains it on its own queue, so
// each call is atomic with that drain.
class ConsoleProgressChannel {
 public:
  virtual ~ConsoleProgressChannel() = default;
  virtual void appendItem(const std::string& item) = 0;
  virtual void clearItems() = 0;
  // Empties the queue and queues the item under one lock, so no older item follows it.
  virtual void clearItemsAndAppend(const std::string& item) = 0;
};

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
