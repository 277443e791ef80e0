// Where remote management reaches the service: the account service's host (with ":port" when not 443), the
// console server used when a profile names none, and the console's port. From the machine settings
// "AccountServiceHost", "ConsoleDefaultServer", "ConsolePort" and "ConsoleWebSocketPort" (both default "443");
// tests set their own.
// A plain value.
#pragma once

#include <string>

namespace velmor::daemon {

struct RemoteSettings {
  std::string accountServiceHost;
  std::string consoleDefaultServer;
  std::string consolePort = "443";
  // The port of the console's secure WebSockets (the WebSocket route and its record database).
  std::string consoleWebSocketPort = "443";
  // The key the user-groups request encrypts with ("UserGroupsKey"; none by default).
  std::string userGroupsKey;

  static RemoteSettings fromSettings();
};

}  // namespace velmor::daemon
