/*
 * Builds transfer options from the current context and the proxy settings file, then runs the
 * transfer either on the caller's thread or on a detached one. The synchronous path takes its
 * credentials from setUserName and its re-send policy from the object's switches; the asynchronous
 * path is static and uses none of the object's state.
 */
#include "common/http/ProxySupportURLConnection.h"

#include <thread>

#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpTrace.h"
#include "common/http/ProxySettings.h"

namespace velmor {

// Only the presence of the request matters; it is not stored. 4 lies above kMaxResends, so the
// re-sends count as used up from the start.
ProxySupportURLConnection::ProxySupportURLConnection(std::optional<HttpRequest> request)
    : retryCount_(request ? 0 : 4) {}

void ProxySupportURLConnection::setUserName(std::string userName, std::string password) {
  userName_ = std::move(userName);
  password_ = std::move(password);
}

HttpResult ProxySupportURLConnection::sendSynchronousRequest(const HttpRequest& request) {
  finished_ = false;
  const HttpContext context = HttpContext::current();
  const ProxySettings proxy = ProxySettings::load(context.proxySettingsPath);
  std::optional<std::pair<std::string, std::string>> credentials;
  if (userName_ && password_) credentials = std::make_pair(*userName_, *password_);
  const TransferOptions options = TransferOptions::forRequest(request, context, proxy, credentials);

  // Without credentials and server-trust handling the request is sent once, as the platform would.
  const bool delegatePath = userName_ || password_ || shouldHandleServerTrust_;
  ResendPolicy policy;
  if (delegatePath && shouldRetry_) policy = {kMaxResends, true};
  HttpResult result = CurlTransfer::send(request, options, policy, retryCount_, [](const HttpError& e, bool) {
    HttpTrace::log(TraceChannel::AppInterface, "\nConnection failed on retry error:" + e.description + " \n");
  });
  // Set after a failed send as well: it means the send has ended, not that it succeeded.
  finished_ = true;
  return result;
}

void ProxySupportURLConnection::sendAsynchronousRequest(HttpRequest request, std::function<void(HttpResult)> handler) {
  const HttpContext context = HttpContext::current();
  const ProxySettings proxy = ProxySettings::load(context.proxySettingsPath);
  std::optional<std::pair<std::string, std::string>> credentials;
  if (proxy.hasCredentials()) credentials = std::make_pair(proxy.userName, proxy.password);
  TransferOptions options = TransferOptions::forRequest(request, context, proxy, credentials);
  // The thread owns its request, options and handler, because the caller may have returned long
  // before the transfer ends.
  std::thread([request = std::move(request), options = std::move(options), handler = std::move(handler)] {
    HttpResult result = CurlTransfer::perform(request, options).result;
    result.attempts = 1;
    if (handler) {
      // An exception that left the thread function would end the whole process through
      // std::terminate.
      try {
        handler(std::move(result));
      } catch (const std::exception& e) {
        HttpTrace::log(TraceChannel::AppInterface, std::string("HTTP completion handler failed: ") + e.what());
      } catch (...) {
        HttpTrace::log(TraceChannel::AppInterface, "HTTP completion handler failed");
      }
    }
  }).detach();
}

}  // namespace velmor
