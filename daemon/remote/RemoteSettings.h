// Where remote management reaches the service: the account service's host (with ":port" when not 443), the
// console server used when a profile names none, and the console's port. From the machine settings
// "AccountServiceHost", "ConsoleDefaultServer" and "ConsolePort" (default "443"); tests set their own.
// A plain value.
#pragma once

#include <string>

namespace velmor::daemon {

struct RemoteSettings {
  std::string accountServiceHost;
  std::string consoleDefaultServer;
  std::string consolePort = "443";

  static RemoteSettings fromSettings();
};

}  // namespace velmor::daemon
