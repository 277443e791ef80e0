#include "monitor/update/VersionCheck.h"

#include <QUrl>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/CurlTransfer.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"

namespace velmor::monitor {

std::optional<HttpRequest> VersionCheck::request(const std::string& host, const std::string& applicationName,
                                                 const HttpContext& context) {
  if (host.empty()) return std::nullopt;
  QUrl url;
  url.setScheme("https");
  url.setAuthority(QString::fromStdString(host));
  url.setPath("/ridodura/jsp/getAppVersionAndSetup.jsp");
  QUrlQuery query;
  query.addQueryItem("appname", QString::fromStdString(applicationName));
  url.setQuery(query);
  if (!url.isValid()) return std::nullopt;
  HttpRequest request;
  request.url = url.toString(QUrl::FullyEncoded).toStdString();
  if (!context.isPinnedHost(CurlTransfer::hostOf(request.url))) return std::nullopt;
  return request;
}

VersionCheck::Reply VersionCheck::parse(std::string_view body) {
  Reply reply;
  const auto json = BoundedJson::value(body).value_or(nlohmann::json());
  if (!json.is_object()) return reply;
  if (auto it = json.find("version"); it != json.end() && it->is_string()) reply.version = it->get<std::string>();
  if (auto it = json.find("setupname"); it != json.end() && it->is_string()) reply.setupName = it->get<std::string>();
  return reply;
}

std::optional<VersionCheck::Reply> VersionCheck::fetch(const std::string& host, const std::string& applicationName,
                                                       const std::function<void(const std::string&)>& trace) {
  if (!DomainResponseHandler::isValidResponse()) {
    if (trace) trace("Proxy Failure: invoke script not called");
    return std::nullopt;
  }
  const HttpContext context = HttpContext::current();
  const auto request = VersionCheck::request(host, applicationName, context);
  if (!request) {
    if (trace) trace("The version check's host is not a service host; no request\n");
    return std::nullopt;
  }
  URLConnection connection;
  if (const auto proxy = ProxySettings::load(context.proxySettingsPath); proxy.hasCredentials())
    connection.setUserName(proxy.userName, proxy.password);
  const HttpResult result = connection.sendSynchronousRequest(*request);
  if (!result.ok() || !result.data || result.data->empty()) return std::nullopt;
  return parse(*result.data);
}

bool VersionCheck::isOlder(const std::string& bundleVersion, const std::string& latest) {
  return isOlderThanVersion(bundleVersion, latest);
}

}  // namespace velmor::monitor
