// The daemon's reaction to fast user switching: at each session activation or deactivation the console
// user's entry in the logout-state file follows whether that user still has a login session, and a user who
// comes back after having been marked logged out makes a restart of the daemon due. The restart is only
// set pending here: the housekeeping carries it out once no backup or restore runs, so a returning user
// never cuts another user's transfer. An exception in the handler is traced and the daemon runs on.
// profileSwitchHandler runs on the main loop.
#pragma once

#include <optional>
#include <string>

#include "daemon/core/LogoutStateFile.h"

namespace velmor::daemon {

class ConsoleWatcher {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    // The controller's console user (mConsoleUserName).
    virtual std::string currentUserName() = 0;
    // The console user as the system tells it now, else the last one of the login history.
    virtual std::string consoleUserNow() = 0;
    virtual bool hasLoginSession(const std::string& user) = 0;
    virtual std::string sessionLogPath() = 0;
    virtual std::string gVelmorUserName() = 0;
    virtual void setRestartPending() = 0;
    virtual void updateSchedularPauseState() = 0;
  };

  // Requires: host outlives this object.
  ConsoleWatcher(Host& host, std::string logoutStatePath);

  void profileSwitchHandler();
  void createUserLogoutStatePlist();
  void checkIfApplicationIsRunningForProfile(const std::optional<std::string>& profile);

 private:
  void handleSwitch();

  Host& host_;
  LogoutStateFile file_;
};

}  // namespace velmor::daemon
