// What the dashboard push needs of a profile's web-console link: the flow it follows, the console's
// address, the computer's id there, the session token, and in the WebSocket flow the link's own dashboard
// update. A plain value the daemon fills from the link; safe to copy between threads.
#pragma once

#include <functional>
#include <string>

#include "common/foundation/ServerTimeToken.h"

namespace velmor::daemon {

struct ConsoleDashboardLink {
  bool shouldFollowPollingFlow = true;
  std::string serverIP;
  std::string macID;
  ServerTimeToken serverTime;
  // WebSocket flow with a WebSocket channel: the status text, the progress flag and the last-activity flag.
  std::function<void(const std::string& text, int progress, bool isLastActivity)> updateBackupStatusInDashboard;
};

}  // namespace velmor::daemon
