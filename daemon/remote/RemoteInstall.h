// A console's request to install the tray monitor. The monitor installs itself when it starts and finds the
// marker; the daemon only leaves the marker and starts the monitor when none runs. The marker is a
// machine-wide file the monitor removes: root's, group "velmor", mode 0660, written atomically. The monitor
// is started only as the console user, in that user's own session, by the absolute path of its resource key,
// through the service manager of that session (never as root, never found by name). With nobody at the
// console the autostart entry and the marker do it at the next login. Safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/ConsoleUser.h"

namespace velmor::daemon {

class RemoteInstall {
 public:
  // Runs a command line (argv, no shell); false when it could not be run or failed. uid is the user the
  // program it starts runs as.
  using Launcher = std::function<bool(const std::vector<std::string>& argv, uid_t uid)>;
  // Whether the monitor runs for the uid; empty means the process table.
  using RunningCheck = std::function<bool(const std::string& executable, uid_t uid)>;

  static constexpr const char* kMarkerName = "remoteInstall";

  // Empty launcher and check mean the real ones.
  RemoteInstall(std::shared_ptr<platform::ConsoleUser> console, Launcher launcher = {}, RunningCheck running = {});

  // Whether the monitor runs for the console user (false with nobody at the console).
  bool isMonitorRunning() const;
  // The marker in the folder of "ApplicationRootFolderPath".
  bool writeRemoteInstallMarker() const;
  // Starts the monitor as the console user when that user has an active session; false otherwise.
  bool launchMonitor() const;

 private:
  const std::shared_ptr<platform::ConsoleUser> console_;
  const Launcher launcher_;
  const RunningCheck running_;
};

}  // namespace velmor::daemon
