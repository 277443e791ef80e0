#include "daemon/legacy/LegacyStatusNotices.h"

#include <memory>

#include "daemon/engine/ConsoleDashboardPush.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

namespace velmor::daemon {

namespace legacy_status_detail {

ConsoleDashboardPush::Operation operationOf(LegacyKindFacts kind, const std::string& account,
                                            const std::string& profile, bool isSubAccount) {
  ConsoleDashboardPush::Operation operation;
  operation.account = account;
  operation.profile = profile;
  operation.operationType = kind.kind == LegacyKind::online ? 0 : kind.kind == LegacyKind::local ? 1 : 2;
  operation.isSubAccount = isSubAccount;
  return operation;
}

}  // namespace legacy_status_detail

using namespace legacy_status_detail;

LegacyStatusNotices::LegacyStatusNotices(LegacyKindFacts kind, std::string account, std::string profile,
                                         bool isSubAccount)
    : kind_(kind), account_(std::move(account)), profile_(std::move(profile)), isSubAccount_(isSubAccount) {}

std::string LegacyStatusNotices::statusCode(LegacyKind kind, const std::optional<std::string>& error,
                                            bool isSuccess) {
  const char* outcome = !isSuccess ? "1" : error && LegacyKindFacts::isCancelText(*error) ? "2" : "0";
  return std::string(outcome) + (kind == LegacyKind::local ? "_1" : "_0");
}

void LegacyStatusNotices::sendBackupStatusNotificationWithErrorString(const std::optional<std::string>& error,
                                                                      bool isSuccess) const {
  platform::PlistDict data{{"Status", statusCode(kind_.kind, error, isSuccess)}};
  if (!isSuccess && error) data["AlertString"] = *error;
  platform::NotificationCenter::defaultCenter().post(kNotificationName, platform::PlistDict{{"UserName", account_},
                                                                                            {"ProfileName", profile_},
                                                                                            {"Type", "BackupStatus"},
                                                                                            {"Data", data}});
}

void LegacyStatusNotices::sendLastActivityStatusNotificationWithErrorString(const std::optional<std::string>&) const {
  ConsoleDashboardPush(operationOf(kind_, account_, profile_, isSubAccount_), {})
      .sendLastActivityStatusAdminNotification();
}

void LegacyStatusNotices::stopInProgressChannelWithStatus(int outcome, LegacyHost& host) const {
  pushProgress(0, outcome, host);
}

void LegacyStatusNotices::startInProgressChannel(LegacyHost& host) const { pushProgress(1, 0, host); }

void LegacyStatusNotices::pushProgress(int progress, int outcome, LegacyHost& host) const {
  if (!kind_.isBackup()) return;
  // The link is the main thread's to read; the push gets this copy of it.
  const std::optional<ConsoleDashboardLink> link = host.consoleDashboardLink(profile_);
  if (!link) return;
  ConsoleDashboardPush::Environment environment;
  environment.link = [link](std::string_view) { return link; };
  auto pusher = std::make_shared<ConsoleDashboardPush>(operationOf(kind_, account_, profile_, isSubAccount_),
                                                       std::move(environment));
  // The pusher waits for its own push when it goes, so it goes on a worker, never on the main thread.
  platform::DispatchQueue::global()->async([pusher, progress, outcome]() mutable {
    pusher->updateDashboardLogsWithProgress(progress, outcome);
    pusher.reset();
  });
}

}  // namespace velmor::daemon
