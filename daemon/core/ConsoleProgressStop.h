// Tells the browsers watching a profile at the web console that its operation ended: every progress
// channel of the profile's console link is emptied and gets the stop item, so the stop comes last. A
// profile without a console link is left alone. Owned by the daemon controller; safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "daemon/core/ConsoleSessionHandle.h"

namespace velmor::daemon {

class ConsoleProgressStop {
 public:
  using LinkLookup = std::function<std::shared_ptr<ConsoleSessionHandle>(std::string_view profile)>;

  explicit ConsoleProgressStop(LinkLookup connChannelForProfile);

  // operation "Backup" or "Restore", progressType the console's progress type ("2" backup, "4" restore).
  void stopProgressChannel(std::string_view operation, std::string_view progressType, std::string_view profileName,
                           std::string_view userName);

  // Set while a console-started backup is being stopped; a stop clears it.
  bool remoteBackupStop() const { return remoteBackupStop_.load(); }
  void setRemoteBackupStop(bool stop) { remoteBackupStop_.store(stop); }

 private:
  LinkLookup connChannelForProfile_;
  std::atomic<bool> remoteBackupStop_{false};
};

}  // namespace velmor::daemon
