/*
 * Builds a callable that owns its copies of the host and the proxy file path and sends one
 * blocking JSON POST per call. A refused gate, a failed request and an answer are all told apart
 * by the fields of the Reply it returns.
 */
#include "app/restore/TrustedDeviceTransport.h"

#include "common/foundation/DKUtilitySystem.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"

namespace velmor::app {

TrustedDeviceCheck::Transport TrustedDeviceTransport::make(std::string host, std::string proxyFile) {
  return [host = std::move(host), proxyFile = std::move(proxyFile)](const std::string& path,
                                                                   const nlohmann::json& body) {
    TrustedDeviceCheck::Reply reply;
    // rfind with position 0 is a prefix test. Without that prefix the second check is not even
    // run, and in either refusal nothing is sent.
    if (host.rfind("https://", 0) != 0 || !DomainResponseHandler::isValidResponse()) {
      reply.gateRefused = true;
      return reply;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = host + path;
    request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.body = body.dump();
    URLConnection connection;
    connection.checkForRetry(false);
    const ProxySettings proxy = ProxySettings::load(proxyFile);
    if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
    const HttpResult result = connection.sendSynchronousRequest(request);
    if (result.error) {
      reply.error = result.error->description;
      // Only a Status error brings a status code along; for the other kinds reply.status keeps its
      // default, and the body stays unset for all of them.
      if (result.error->kind == HttpError::Kind::Status) reply.status = result.error->statusCode;
      return reply;
    }
    if (result.response) reply.status = result.response->statusCode;
    reply.body = result.data;
    return reply;
  };
}

}  // namespace velmor::app
