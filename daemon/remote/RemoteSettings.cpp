#include "daemon/remote/RemoteSettings.h"

#include "common/foundation/Settings.h"

namespace velmor::daemon {

RemoteSettings RemoteSettings::fromSettings() {
  velmor::Settings& settings = velmor::Settings::shared();
  RemoteSettings out;
  out.accountServiceHost = settings.text("AccountServiceHost", "");
  out.consoleDefaultServer = settings.text("ConsoleDefaultServer", "");
  out.consolePort = settings.text("ConsolePort", "443");
  out.consoleWebSocketPort = settings.text("ConsoleWebSocketPort", "443");
  out.userGroupsKey = settings.text("UserGroupsKey", "");
  return out;
}

}  // namespace velmor::daemon
