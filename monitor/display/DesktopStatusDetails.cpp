#include "monitor/display/DesktopStatusDetails.h"

#include <cmath>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/QuotaCache.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {

std::string DesktopStatusDetails::fileOf(const std::string& format, const std::string& account) const {
  if (format.empty() || account.empty()) return {};
  return platform::Paths::standardize(platform::format(format, account));
}

DesktopStatusDetails::Plan DesktopStatusDetails::planOf(const std::optional<std::string>& plan,
                                                        const std::optional<std::string>& accountType,
                                                        const std::optional<std::string>& planType) {
  Plan out;
  if (plan == "Business" || accountType == "true" || plan == "PAID")
    out.business = true;
  else if (plan == "Personal")
    out.personal = true;
  out.unlimited = planType == "Unlimited";
  return out;
}

DesktopStatusDetails::Plan DesktopStatusDetails::getPlanForUser(const std::string& account) const {
  auto text = [&](const std::string& format) -> std::optional<std::string> {
    const std::string path = fileOf(format, account);
    return path.empty() ? std::nullopt
                        : platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
  };
  std::optional<std::string> planType;
  if (const std::string path = fileOf(files_.accountInfo, account); !path.empty())
    if (const auto info = platform::PropertyList::readDictionary(path))
      if (auto it = info->find("plan_type"); it != info->end()) planType = it->second.stringValue();
  return planOf(text(files_.plan), text(files_.accountType), planType);
}

void DesktopStatusDetails::updateQuotaDetails(const std::string& account, Quota quota) {
  if (!(quota.totalMB > 0)) return;
  quota.usedMB = std::max(0.0, quota.usedMB);
  calculated_[account] = {quota, std::filesystem::file_time_type::clock::now()};
}

DesktopStatusDetails::Quota DesktopStatusDetails::getQuotaDetailsForUser(const std::string& account) const {
  const std::string path = fileOf(files_.quota, account);
  if (auto kept = calculated_.find(account); kept != calculated_.end()) {
    std::error_code error;
    const auto written = path.empty() ? std::filesystem::file_time_type::min() : std::filesystem::last_write_time(path, error);
    if (error || written <= kept->second.at) return kept->second.quota;
  }
  const auto file = path.empty() ? std::nullopt : platform::PropertyList::readDictionary(path);
  if (!file) return {};
  auto number = [&](const char* key) {
    auto it = file->find(key);
    return it == file->end() ? 0.0 : QuotaCache::quotaNumber(&it->second);
  };
  return {number(QuotaCache::kTotalKey), std::max(0.0, number(QuotaCache::kUsedKey))};
}

long DesktopStatusDetails::percentage(double usedMB, double totalMB) {
  if (!(totalMB > 0)) return 0;
  return static_cast<long>(std::ceil(usedMB * 100 / totalMB));
}

nlohmann::json DesktopStatusDetails::constructDetails(const std::string& account) const {
  const Quota quota = getQuotaDetailsForUser(account);
  auto size = [](double mb) { return DKUtility::quotaUsedFormatedSizeAsString(static_cast<std::uint64_t>(mb * 1024 * 1024)); };
  nlohmann::json details = {{"Username", account},
                            {"UsedQuota", size(quota.usedMB)},
                            {"TotalQuota", size(quota.totalMB)},
                            {"PercentageQuota", std::to_string(percentage(quota.usedMB, quota.totalMB))}};
  const Plan plan = getPlanForUser(account);
  if (plan.business)
    details["AccountType"] = "Business";
  else if (plan.personal)
    details["AccountType"] = "Personal";
  return details;
}

}  // namespace velmor::monitor
