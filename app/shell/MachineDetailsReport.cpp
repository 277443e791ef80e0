#include "app/shell/MachineDetailsReport.h"

#include "app/shell/SignInSideTasks.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"

namespace velmor::app {

std::string MachineDetailsReport::body(const Details& d) {
  return SignInSideTasks::formBody({{"username", d.userName},
                                    {"password", d.password},
                                    {"device_name", d.deviceName},
                                    {"device_id", d.deviceId},
                                    {"enabled", "1"},
                                    {"os", "Mac OS " + d.systemVersion},
                                    {"version", d.programVersion}});
}

bool MachineDetailsReport::updateUserMachineDetails(const std::string& host, const Details& details,
                                                    const std::string& proxySettingsPath,
                                                    const std::function<void(const std::string&)>& trace) {
  auto say = [&](const std::string& line) {
    if (trace) trace(line);
  };
  if (!DomainResponseHandler::isValidResponse()) {
    say("Proxy Failure: update user device script failed.");
    return false;
  }
  if (host.empty()) return false;
  say("updating User Machine Details");
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host + kScript;
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = body(details);
  URLConnection connection;
  const ProxySettings proxy = ProxySettings::load(proxySettingsPath);
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  connection.sendSynchronousRequest(request);
  return true;
}

}  // namespace velmor::app
