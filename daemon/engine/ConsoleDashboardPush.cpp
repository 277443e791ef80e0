#include "daemon/engine/ConsoleDashboardPush.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/ProxySupportURLConnection.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "platform/Format.h"
#include "platform/NotificationCenter.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace dashboard_push_detail {

// A console address as the link gives it: a host name or an IPv4 address, nothing that could change the URL.
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  return true;
}

}  // namespace dashboard_push_detail

ConsoleDashboardPush::ConsoleDashboardPush(Operation operation, Environment environment)
    : operation_(std::move(operation)),
      environment_(std::move(environment)),
      queue_(platform::DispatchQueue::serial("ConsoleDashboardPush")) {}

ConsoleDashboardPush::~ConsoleDashboardPush() { waitForPushes(); }

void ConsoleDashboardPush::waitForPushes() {
  queue_->sync([] {});
}

std::string ConsoleDashboardPush::dashboardRecord(int progress, std::int64_t status, std::string_view serverTime) {
  return platform::format("<item inprogress=\"%ld\" status=\"%ld\" time=\"%@\"/>", static_cast<long>(progress),
                          static_cast<long>(status), std::string(serverTime));
}

std::optional<std::string> ConsoleDashboardPush::fallbackPath(std::string_view account) {
  if (!isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey("LastBackupStatus", {account});
}

void ConsoleDashboardPush::createDashboardLogs() {
  if (operation_.logsUpdateType == 1) return;
  updateDashboardLogsWithProgress(1, 0);
}

bool ConsoleDashboardPush::shouldUpdateAccountDashboardLogs() const {
  if (operation_.logsUpdateType != 1) return true;
  if (!environment_.isBackupRunningForProfile ||
      !environment_.isBackupRunningForProfile(operation_.account, operation_.profile))
    return true;
  EngineTrace::interactive(
      "[Schedule Backup Skip] Skipping sending dashboard status for skipped schedule backup as ongoing backup of "
      "same profile",
      true);
  return false;
}

std::string ConsoleDashboardPush::createLastBackupStatusForDashboard(int progress, std::int64_t andStatus,
                                                                     const ConsoleDashboardLink& link) const {
  std::string status;
  if (progress == 1)
    status = "3";
  else if (progress == 0)
    status = std::to_string(andStatus);
  status += operation_.operationType == 1 ? "_1" : "_0";
  return platform::format("%@_%@", urlEncode::decrtyptServerTime(link.serverTime.encoded()), status);
}

void ConsoleDashboardPush::updateDashboardLogsWithProgress(int progress, std::int64_t andStatus) {
  if (!isBackup() || !shouldUpdateAccountDashboardLogs() || !environment_.link) return;
  const auto link = environment_.link(operation_.profile);
  if (!link) return;
  const auto fallback = fallbackPath(operation_.account);
  if (link->shouldFollowPollingFlow) {
    if (link->serverTime.empty()) return;
    if (progress != 1 && fallback) platform::SecureFile::remove(*fallback);
    queue_->async([this, progress, andStatus, pushed = *link] { push(progress, andStatus, pushed); });
    return;
  }
  if (!link->updateBackupStatusInDashboard) return;
  if (progress != 1 && fallback) platform::SecureFile::remove(*fallback);
  const std::string text = createLastBackupStatusForDashboard(progress, andStatus, *link);
  platform::DispatchQueue::global()->async(
      [update = link->updateBackupStatusInDashboard, text, progress] { update(text, progress, false); });
}

void ConsoleDashboardPush::pushIdleStatus(double secondsSince1970) {
  if (!isBackup() || !environment_.link) return;
  const auto link = environment_.link(operation_.profile);
  if (!link) return;
  if (link->shouldFollowPollingFlow) {
    if (link->serverTime.empty()) return;
    const std::string record = platform::format("<item inprogress=\"0\" status=\"0\" time=\"%f\"/>", secondsSince1970);
    queue_->async([this, record, pushed = *link] {
      if (!pushRecord(record, pushed)) EngineTrace::interactive(kFailedPushTrace, true);
    });
    return;
  }
  if (!link->updateBackupStatusInDashboard) return;
  queue_->async([update = link->updateBackupStatusInDashboard, text = createLastBackupStatusForDashboard(0, 0, *link)] {
    update(text, 0, false);
  });
}

bool ConsoleDashboardPush::pushRecord(const std::string& record, const ConsoleDashboardLink& link) const {
  const std::string channel = platform::format("%@%@%@_bkpstatus", DKUtility::modifyDunmeerUserName(operation_.account),
                                               link.macID, operation_.profile);
  if (!dashboard_push_detail::isHostName(link.serverIP)) return false;
  HttpRequest request;
  request.method = "POST";
  request.url = platform::format("https://%@:%@/push", link.serverIP, Settings::shared().text("ConsolePort", "443"));
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = platform::format("?cname=%@&content=%@&st=%@&ps=1",
                                  stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel),
                                  urlEncode::encodePerRequirement(record), link.serverTime.encoded());
  request.timeout = std::chrono::seconds(100);
  ProxySupportURLConnection connection;
  connection.setShouldRetry(false);
  if (const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath()); proxy.hasCredentials())
    connection.setUserName(proxy.userName, proxy.password);
  const HttpResult result = connection.sendSynchronousRequest(request);
  return result.ok() && result.data && !result.data->empty();
}

void ConsoleDashboardPush::push(int progress, std::int64_t status, const ConsoleDashboardLink& link) {
  const std::string record =
      dashboardRecord(progress, status, urlEncode::decrtyptServerTime(link.serverTime.encoded()));
  if (pushRecord(record, link)) return;
  if (progress != 1) {
    if (const auto fallback = fallbackPath(operation_.account)) {
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(*fallback).parent_path(), ignored);
      std::optional<platform::SecureFile::Owner> owner;
      if (::geteuid() == 0) owner = platform::SecureFile::Owner{0, 0};
      platform::SecureFile::writeAtomically(*fallback, record, 0600, owner);
    }
  }
  EngineTrace::interactive(kFailedPushTrace, true);
}

void ConsoleDashboardPush::sendLastActivityStatusAdminNotification() const {
  if (!operation_.isSubAccount) return;
  platform::NotificationCenter::defaultCenter().post(
      "logOperationStatus", platform::PlistDict{{"UserName", operation_.account},
                                                {"ProfileName", operation_.profile},
                                                {"Type", "LastActivity"}});
}

}  // namespace velmor::daemon
