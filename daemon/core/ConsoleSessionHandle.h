// What the registry knows of a profile's web-console session: whose it is and how to stop it. The session
// itself lives with remote management, which keeps it in the registry through this handle. Implementations
// are safe to call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"

#include "daemon/engine/ConsoleDashboardLink.h"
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

  // What the dashboard pushes read: the flow (polling, else WebSocket), the console's address, the
  // computer's id there and the session token (empty without one).
  virtual bool shouldFollowPollingFlow() const { return true; }
  virtual std::string serverIP() const { return {}; }
  virtual std::string macID() const { return {}; }
  virtual velmor::ServerTimeToken serverTime() const { return {}; }
  // The WebSocket flow: whether a WebSocket channel is open, a push of a channel's data through it, and
  // the dashboard's status update.
  virtual bool hasWebSocketChannel() const { return false; }
  virtual void pushDataForChannel(const std::string& /*channel*/, const nlohmann::json& /*content*/) {}
  virtual void updateBackupStatusInDashboard(const std::string& /*text*/, int /*progress*/,
                                             bool /*isLastActivity*/) {}
};

// What the dashboard pushes need of a link; none without one.
inline std::optional<ConsoleDashboardLink> dashboardLinkOf(const std::shared_ptr<ConsoleSessionHandle>& link) {
  if (!link) return std::nullopt;
  ConsoleDashboardLink out{link->shouldFollowPollingFlow(), link->serverIP(), link->macID(), link->serverTime(), {}};
  if (link->hasWebSocketChannel())
    out.updateBackupStatusInDashboard = [link](const std::string& text, int progress, bool isLastActivity) {
      link->updateBackupStatusInDashboard(text, progress, isLastActivity);
    };
  return out;
}

}  // namespace velmor::daemon
