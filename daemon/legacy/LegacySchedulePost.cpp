#include "daemon/legacy/LegacySchedulePost.h"

#include "common/http/ProxySettings.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"

namespace velmor::daemon {

std::optional<LegacySchedulePost::ProxyCredentials> LegacySchedulePost::isProxyEnabled(const std::string& path) {
  const auto file = ProxySettings::readFile(path);
  if (!file || file->empty()) return std::nullopt;
  const ProxySettings settings = ProxySettings::load(path);
  if (!settings.usesProxy() || !settings.authEnable || settings.password.empty()) return std::nullopt;
  return ProxyCredentials{settings.userName, settings.password};
}

int LegacySchedulePost::FindOperationStatus(bool connectionError, std::int64_t failures, std::int64_t successes,
                                            std::int64_t tolerance) {
  if (connectionError && failures < 1) return 2;
  if (failures >= 1) {
    const double percent = static_cast<double>(failures * 100) / static_cast<double>(failures + successes);
    return percent <= static_cast<double>(tolerance) ? 1 : 2;
  }
  return tolerance < 0 ? 2 : 0;
}

std::int64_t LegacySchedulePost::failureTolerance(const OperationProfile& profile, std::string_view account) {
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile.home});
  if (!path) return kDefaultTolerance;
  const auto all = ProfileFileReader::readDictionary(profile, *path);
  if (!all) return kDefaultTolerance;
  const auto entry = all->find(std::string(account));
  if (entry == all->end() || !entry->second.asDict()) return kDefaultTolerance;
  const platform::PlistValue* value = entry->second.find("NotifyFaiulreValue");
  return value ? value->intValue(kDefaultTolerance) : kDefaultTolerance;
}

}  // namespace velmor::daemon
