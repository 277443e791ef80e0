// The account panel's "Proxy Settings" and "Send Error Report", and the login view's "Proxy Settings",
// done by the menu-bar monitor: when it does not run for the console user it is started with a command
// file telling it what to open; then the open-preferences notification goes to it. Main thread only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::app {

class MonitorRequests {
 public:
  static constexpr const char* kErrorReportCommand = "sendErrorReport";

  struct Options {
    // The resource's values when empty: "MonitorName", "MonitorExecPath", "MonitorLaunchPath",
    // "OpenPreferencesNotification", "DisablePreferencesNotification".
    std::string monitorName, monitorPath, commandFilePath, openPreferencesNotification, disablePreferencesText;
    uid_t consoleUid = ::getuid();
    // Whether the monitor runs for the console user; its processes of that user by default.
    std::function<bool()> isMonitorRunning;
    // Starts the monitor; the installed executable with its own resource (MonitorLauncher) by default.
    std::function<bool()> launchMonitor;
    // Posts a notification to the desktop programs; the session bus by default.
    std::function<bool(const std::string&, const platform::PlistDict&)> post;
    std::function<void(const std::string&)> trace;
  };

  explicit MonitorRequests(Options options);

  // fromProxyButton: one of the two "Proxy Settings" buttons (the monitor then opens with its
  // preferences disabled).
  void openPreferences(bool fromProxyButton);
  void sendErrorReport();

 private:
  // Starts the monitor with the command when it is not running.
  void startWith(const std::string& command);

  Options options_;
};

}  // namespace velmor::app
