// What the older accounts' script requests share: the host of the scripts, the scripts' path encoding, the
// proxy gate and credentials, and the form request itself (POST over verified HTTPS, every value percent-
// encoded by one builder, the user agent). Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/HttpRequest.h"
#include "common/http/ScriptURLConnection.h"
#include "common/http/URLConnection.h"

namespace velmor::app::OlderAccountScripts {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The script host of the account's web server: the service's fixed web-server name (for listings also the
// second one) maps to its script server; any other name has "web" replaced by "app". The names are the
// settings "ScriptHostWebServer", "ScriptHostListingWebServer" and "ScriptHostScriptServer".
std::string scriptHost(bool forListing);
// The web server with "web" replaced by "app" (the snapshot scripts' host).
std::string snapshotHost();
// "+" → "plus_encode_mac", "&" → "and_encode_mac" and (not for deletes) "*" → "star_encode_mac".
std::string encodedPath(std::string_view path, bool forDelete = false);
// The proxy gate; false writes the trace line and nothing may be sent.
bool proxyGatePasses(std::string_view refusalTrace);
// A POST of the fields as a form body.
HttpRequest formRequest(const std::string& url, const Fields& fields, std::string_view contentType,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The asynchronous connection of a request, the proxy's credentials given, answering on the main queue.
std::unique_ptr<ScriptURLConnection> connection(HttpRequest request);
// The proxy's user name and clear password when the settings ask for authentication.
std::optional<std::pair<std::string, std::string>> proxyCredentials();
// Writes the line to the application's trace.
void trace(std::string_view line);

}  // namespace velmor::app::OlderAccountScripts
