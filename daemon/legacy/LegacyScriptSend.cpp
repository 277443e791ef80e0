#include "daemon/legacy/LegacyScriptSend.h"

#include <utility>

#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"

namespace velmor::daemon {

std::optional<std::string> sendScriptRequest(const HttpRequest& request) {
  URLConnection connection;
  if (const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath()); proxy.hasCredentials())
    connection.setUserName(proxy.userName, proxy.password);
  HttpResult result = connection.sendSynchronousRequest(request);
  if (!result.ok() || !result.data) return std::nullopt;
  return std::move(result.data);
}

}  // namespace velmor::daemon
