/*
 * Sends one request synchronously, adding proxy credentials when isProxyEnabled finds some, and
 * returns the reply's body.
 */
#include "daemon/legacy/LegacyScriptSend.h"

#include <utility>

#include "common/http/HttpContext.h"
#include "common/http/URLConnection.h"
#include "daemon/legacy/LegacySchedulePost.h"

namespace velmor::daemon {

std::optional<std::string> sendScriptRequest(const HttpRequest& request) {
  URLConnection connection;
  // The same settings file the connection takes the proxy's address from.
  if (const auto proxy = LegacySchedulePost::isProxyEnabled(HttpContext::current().proxySettingsPath))
    connection.setUserName(proxy->userName, proxy->password);
  HttpResult result = connection.sendSynchronousRequest(request);
  // A successful reply that carries no data counts as none too.
  if (!result.ok() || !result.data) return std::nullopt;
  return std::move(result.data);
}

}  // namespace velmor::daemon
