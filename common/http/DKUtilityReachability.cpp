/*
 * Fetches the service's home page to decide whether the internet can be reached, by one of two
 * routes chosen from the proxy settings. Each call takes the context and loads the settings anew,
 * and no result is kept between calls.
 */
#include "common/http/DKUtilityReachability.h"

#include <algorithm>

#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"

namespace velmor::DKUtility {

namespace {

HttpRequest homePageRequest(const HttpContext& context) {
  HttpRequest request;
  request.url = context.serviceWebSite;
  return request;
}

}  // namespace

bool isActiveInternetAvailable() {
  const HttpContext context = HttpContext::current();
  if (ProxySettings::load(context.proxySettingsPath).proxyEnable != 0) return isActiveInternetAvailableProxyCheck();
  const HttpResult result = URLConnection::sendRequest(homePageRequest(context));
  // The emptiness test is needed because all_of is true for an empty range. One byte of 0x80 or
  // above, such as the 0xC3 that starts a UTF-8 "é", makes the check fail even after a 200.
  return result.ok() && result.data && !result.data->empty() &&
         std::all_of(result.data->begin(), result.data->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isActiveInternetAvailableProxyCheck() {
  const HttpContext context = HttpContext::current();
  const ProxySettings proxy = ProxySettings::load(context.proxySettingsPath);
  URLConnection client;
  if (proxy.hasCredentials()) client.setUserName(proxy.userName, proxy.password);
  const HttpResult result = client.sendSynchronousRequest(homePageRequest(context));
  // Stricter than ok(): a 204 fails here, while the body is not looked at.
  return result.response && result.response->statusCode == 200;
}

}  // namespace velmor::DKUtility
