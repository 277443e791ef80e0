// How the older account scripts are asked when no test gives its own sender: one synchronous request,
// with the proxy's credentials from the machine's proxy settings; the reply's body, or none when the
// request failed.
#pragma once

#include <optional>
#include <string>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

std::optional<std::string> sendScriptRequest(const HttpRequest& request);

}  // namespace velmor::daemon
