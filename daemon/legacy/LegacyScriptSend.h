// How the older account scripts are asked when no test gives its own sender: one synchronous request,
// through the proxy of the current HTTP context with the credentials LegacySchedulePost::isProxyEnabled
// gives (a password is enough; the user name may be empty); the reply's body, or none when the request
// failed.
#pragma once

#include <optional>
#include <string>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

std::optional<std::string> sendScriptRequest(const HttpRequest& request);

}  // namespace velmor::daemon
