/*
 * Posts one backup summary as a web form and waits for the answer. send passes two checks, the
 * proxy gate and the host setting, before any connection is made; it then fills the request with
 * the text from body, adds proxy credentials and traces the outcome. Nothing is retried here, so a
 * caller that gets false decides what happens next.
 */
#include "common/logging/DashboardSummaryRequest.h"

#include <chrono>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "platform/Format.h"

namespace velmor {

namespace {
std::string encoded(std::string_view value) { return stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }
void trace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }
}  // namespace

// Text values go through encoded first, so an "&" or "=" inside a device name cannot start another
// field. The numbers need no encoding, as digits and a minus sign have no special meaning in a
// form.
std::string DashboardSummaryRequest::body(const DashboardSummary& s) {
  return platform::format(
      "username=%@&password=%@&device_type=%d&backup_status=%@&backup_type=%d&backup_quota=%@&backup_date=%@"
      "&device_name=%@&backup_file_count=%lld&backup_success_file_count=%lld&backup_failure_file_count=%lld"
      "&existing_file_count=%lld",
      encoded(s.userName), encoded(s.password), s.deviceType, encoded(s.backupStatus), s.backupType,
      encoded(s.backupQuota), encoded(s.backupDate), encoded(s.deviceName), s.fileCount, s.successCount,
      s.failureCount, s.existingCount);
}

bool DashboardSummaryRequest::send(const DashboardSummary& summary) {
  if (!DomainResponseHandler::isValidResponse()) {
    trace("Proxy Failure:Send dashboard response failed");
    return false;
  }
  const std::string host = Settings::shared().text(kHostSetting, "");
  if (host.empty()) {
    trace("Send dashboard response failed: no account web service host is set");
    return false;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = platform::format("https://%@/cgi-bin/%@", host, kScriptName);
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = body(summary);
  request.timeout = std::chrono::seconds(60);

  URLConnection connection;
  const ProxySettings proxy = ProxySettings::load(HttpContext::current().proxySettingsPath);
  // Credentials must be on the connection before the blocking call below; without stored ones the
  // connection is left as it is.
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  const HttpResult result = connection.sendSynchronousRequest(request);
  // The error's description is used only when there is no data at all: a reply that is present but
  // empty is traced as empty text.
  const std::string reply = result.data.value_or(result.error ? result.error->description : std::string());
  trace(platform::format("Send dashboard response: %@, for user: %@,  Script: %@", reply, summary.userName,
                         kScriptName));
  // The reply text serves the trace alone; the result comes from the request's own status.
  return result.ok();
}

}  // namespace velmor
