/*
 * Sends one form POST to a console host and turns the reply into a ConsoleAnswer. httpsCall asks
 * isConsoleServer first, so a refused address never reaches the connection; it then fills the
 * request, adds the proxy's credentials if there are some, blocks in the send, and parses only a
 * successful result that carries data.
 */
#include "daemon/remote/ConsoleRequest.h"

#include "common/foundation/StringExtensions.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/ProxySupportURLConnection.h"

namespace velmor::daemon {

bool ConsoleRequest::isConsoleServer(std::string_view serverIP) {
  // The address is pasted into the URL as it stands, so a character that could end or split its
  // host part is refused before the pin lookup: "host:8080" fails on its colon.
  if (serverIP.empty() || serverIP.find_first_of("/?#@: \t\r\n") != std::string_view::npos) return false;
  return velmor::HttpContext::current().isPinnedHost(serverIP);
}

std::optional<ConsoleAnswer> ConsoleRequest::httpsCall(std::string_view serverIP, std::string_view port,
                                                       std::string_view apiName, std::string_view body,
                                                       const Options& options) {
  if (!isConsoleServer(serverIP)) return std::nullopt;
  velmor::HttpRequest request;
  request.method = "POST";
  request.url = "https://" + std::string(serverIP) + ":" + std::string(port) + "/" + std::string(apiName);
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  if (options.connectionClose) request.setHeader("Connection", "close");
  request.body = std::string(body);
  request.timeout = options.timeout;
  // Longer answers would be refused by the answer's reader anyway.
  request.maxReplyBytes = ConsoleAnswer::kMaxBytes;

  velmor::ProxySupportURLConnection connection(request);
  connection.setShouldRetry(false);
  connection.setShouldHAndleServerTrust(true);
  const velmor::HttpContext context = velmor::HttpContext::current();
  // Loaded anew for each call, so changed proxy settings count from the next request on.
  const velmor::ProxySettings proxy = velmor::ProxySettings::load(context.proxySettingsPath);
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  const velmor::HttpResult result = connection.sendSynchronousRequest(request);
  if (!result.ok() || !result.data) return std::nullopt;
  return ConsoleAnswer::parse(*result.data);
}

std::string ConsoleRequest::readBody(std::string_view channelName, const velmor::ServerTimeToken& token) {
  // Only the channel name is escaped here; the token goes in exactly as encoded() returns it.
  return "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channelName) +
         "&seq=1&ps=1&st=" + token.encoded();
}

}  // namespace velmor::daemon
