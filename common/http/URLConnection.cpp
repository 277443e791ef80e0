#include "common/http/URLConnection.h"

#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpTrace.h"
#include "common/http/ProxySettings.h"

namespace velmor {

HttpResult URLConnection::sendRequest(const HttpRequest& request) {
  URLConnection client;
  return client.sendSynchronousRequest(request);
}

void URLConnection::setUserName(std::string userName, std::string password) {
  credentials_ = std::make_pair(std::move(userName), std::move(password));
}

HttpResult URLConnection::sendSynchronousRequest(const HttpRequest& request) {
  finished_ = false;
  urlRequest_ = request;
  const HttpContext context = HttpContext::current();
  TransferOptions options = TransferOptions::forRequest(
      request, context, ProxySettings::load(context.proxySettingsPath), credentials_);
  if (context.clientIdentity) options.identity = context.clientIdentity();
  HttpResult result = CurlTransfer::send(request, options, {kMaxResends, false}, retryCount_,
                                         [](const HttpError& e, bool willResend) {
                                           HttpTrace::log(TraceChannel::AppInterface,
                                                          willResend ? "\n Retry  for connection : error " +
                                                                           e.description + " \n "
                                                                     : " error " + e.description + " ");
                                         });
  finished_ = true;
  return result;
}

}  // namespace velmor
