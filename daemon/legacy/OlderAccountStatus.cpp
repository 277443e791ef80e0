#include "daemon/legacy/OlderAccountStatus.h"

#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "daemon/legacy/LegacyScriptSend.h"
#include "daemon/scheduler/ScheduleAccountScript.h"

namespace velmor::daemon {

OlderAccountStatus::OlderAccountStatus(Host host) : host_(std::move(host)) {
  if (!host_.send) host_.send = sendScriptRequest;
  if (!host_.proxyGate) host_.proxyGate = [] { return DomainResponseHandler::isValidResponse(); };
  if (host_.host.empty()) host_.host = Settings::shared().text(kHostSetting, "");
}

int OlderAccountStatus::stateOfReply(const std::optional<std::string>& reply) {
  if (!reply) return neither;
  if (reply->find("Expired") != std::string::npos) return expired;
  if (reply->find("Cancelled") != std::string::npos) return cancelled;
  return neither;
}

int OlderAccountStatus::isAccountExpiredForUser(const std::string& account, const std::string& password) const {
  if (account.empty() || password.empty()) return neither;
  if (host_.host.empty() || !ScheduleAccountScript::isHostName(host_.host)) return neither;
  if (!host_.proxyGate()) return neither;
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host_.host + kPath;
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = "user=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(account) +
                 "&password=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(password);
  request.timeout = std::chrono::seconds(60);
  return stateOfReply(host_.send(request));
}

}  // namespace velmor::daemon
