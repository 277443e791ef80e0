#include "monitor/display/StatusWindowPlan.h"

#include <QUrl>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "common/widgets/LocaleTimes.h"
#include "platform/Format.h"

namespace velmor::monitor {
namespace plan_detail {

std::string text(const nlohmann::json& details, const char* key) {
  auto it = details.find(key);
  if (it == details.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
  return {};
}

bool truthy(const nlohmann::json& details, const char* key) {
  auto it = details.find(key);
  if (it == details.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return it->is_string() && (it->get<std::string>() == "1" || it->get<std::string>() == "true" || it->get<std::string>() == "YES");
}

}  // namespace plan_detail

using namespace plan_detail;

int StatusWindowPlan::calculateTotalLinesFromText(const std::string& text) {
  int lines = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::size_t length = (end == std::string::npos ? text.size() : end) - start;
    lines += length == 0 ? 1 : static_cast<int>((length + 69) / 70);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text.empty() ? 0 : lines;
}

std::string StatusWindowPlan::reactivationAddress(const std::string& host, const std::string& userName) {
  QUrl url;
  url.setScheme("https");
  url.setAuthority(QString::fromStdString(host));
  if (!userName.empty()) {
    url.setPath("/rurodirize/viewjsp/vdReactivateAccount.jsp");
    // The name is one value whatever it holds ("&", "#", "+" included).
    url.setQuery("user=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(userName))));
  }
  return url.toString(QUrl::FullyEncoded).toStdString();
}

StatusWindowPlan StatusWindowPlan::make(const Inputs& in) {
  StatusWindowPlan plan;
  const nlohmann::json& d = in.details;
  const std::string user = text(d, "Username");
  std::string error = text(d, "ErrorMessage");
  const bool hasError = d.contains("ErrorMessage") && !error.empty();
  bool hideUpgrade = in.businessUser;
  // A cancelled or expired account: the reactivation link, no upgrade box.
  const bool cancelled = !user.empty() && in.cancelledMarker;
  if (cancelled || d.contains("shouldDisplayUpgrade")) {
    plan.reactivation = std::make_pair(DKLocalizedString("Contact support to re-activate your account."),
                                       reactivationAddress(in.accountWebHost, user));
    hideUpgrade = true;
  }
  if (user.empty()) return plan;
  if (!in.fromMenu && text(d, "ShouldForceHide") == "YES") return plan;
  plan.shown = true;
  plan.userName = DKLocalizedString(user);

  // The finished job's result in words. With an error message in place of the counts, the message says
  // first that the job failed; a cancel's message is its result text already.
  const nlohmann::json& result = d.contains("operationResult") ? d["operationResult"] : nlohmann::json();
  const std::string resultText = text(result, "resultText");
  if (!in.fromMenu && !resultText.empty()) {
    const std::string reason = text(result, "reason");
    plan.resultLine = DKLocalizedString(resultText);
    if (!reason.empty() && resultText.find(reason) == std::string::npos) plan.resultLine += "\n" + reason;
    if (hasError && error.find(resultText) == std::string::npos) error = resultText + "\n" + error;
  }

  // Sections.
  plan.jobResultShown = !in.fromMenu && !hasError;
  plan.nextJobLines = hasError ? calculateTotalLinesFromText(DKLocalizedString(error)) : 1;
  plan.nextJobBoxHeight = plan.nextJobLines * kLineHeight + 15;
  const std::string accountType = text(d, "AccountType");
  plan.upgradeShown = !hideUpgrade && accountType != "Personal" && in.storageServiceAccount;

  // Quota.
  const std::string used = text(d, "UsedQuota"), total = text(d, "TotalQuota");
  plan.percentage = std::atoi(text(d, "PercentageQuota").c_str());
  const bool unknown = used == "0 bytes";
  const bool barForm = !in.loginDetailsExist ||
                       (in.accountPlanType != "Unlimited" && !(in.accountTypeText == "true" && in.storageServiceAccount));
  if (unknown)
    plan.quotaForm = QuotaForm::kCalculateButton;
  else if (barForm)
    plan.quotaForm = QuotaForm::kBar;
  else
    plan.quotaForm = QuotaForm::kUsedSpace;
  plan.quotaText = plan.quotaForm == QuotaForm::kUsedSpace
                       ? platform::format(DKLocalizedString("Used space %@"), used)
                       : platform::format(DKLocalizedString("%@ of %@ used"), used, total);

  // Upgrade texts.
  if ((accountType != "Personal" && !hideUpgrade && plan.percentage >= 90) || error.find("quota limit") != std::string::npos) {
    plan.quotaPercentText = DKLocalizedString("You have utilized the allocated storage space.");
    plan.moreSpaceText = DKLocalizedString("For further backups, upgrade your account.");
  } else {
    plan.quotaPercentText = platform::format(DKLocalizedString("Your data is only protected up to %@"), total);
    plan.moreSpaceText = DKLocalizedString("For more storage space");
  }

  // The next-job line.
  // The daemon's messages carry the time in their own form; the windows show the desktop's date and clock.
  const std::string next = widgets::LocaleTimes::shown(text(d, "NextScheduledItem"));
  if (hasError)
    plan.nextJobLine = DKLocalizedString(error);
  else if (in.schedulesState == "0")
    plan.nextJobLine = DKLocalizedString("You have disabled all scheduled jobs.");
  else if (cancelled)
    plan.nextJobLine = DKLocalizedString("Your account has been canceled.");
  else if (next.empty())
    plan.nextJobLine = DKLocalizedString("You have no scheduled jobs");
  else
    plan.nextJobLine = platform::format(DKLocalizedString("Your next scheduled job will start on %@"), next);
  if (d.contains("StatusMessage")) plan.nextJobLine = DKLocalizedString(text(d, "StatusMessage"));

  // The finished job's counts.
  const bool restore = text(d, "ScheduledType") == "Restore";
  const bool local = truthy(d, "isLocalBackup");
  plan.statusTitle = DKLocalizedString(restore ? "Restore Status" : local ? "Local Backup status" : "Backup status");
  const char* labels[4] = {restore ? "Files restored now:" : "Files backed up now:",
                           restore ? "Files already present in the restore location:"
                                   : local ? "Files already present in your device:" : "Files already present in your account:",
                           restore ? "Files failed to restore:" : "Files failed to backup:",
                           restore ? "Files considered for restore:" : "Files considered for backup:"};
  const char* keys[4] = {"SuccessCount", "SyncFileCount", "FailureCount", "TotalCount"};
  for (std::size_t i = 0; i < 4; ++i) plan.counts[i] = {DKLocalizedString(labels[i]), text(d, keys[i]), true};
  // The daemon leaves the failure count out when no file failed: no row, rather than a label without a number.
  plan.counts[2].shown = !plan.counts[2].value.empty() && plan.counts[2].value != "0";

  // Continuous protection: the first line of its status.
  if (d.contains("SyncStatus")) {
    const std::string sync = text(d, "SyncStatus");
    plan.syncStatus = DKLocalizedString(sync.substr(0, sync.find('\n')));
  }
  return plan;
}

}  // namespace velmor::monitor
