#include "monitor/tick/QuotaTick.h"

#include <utility>

namespace velmor::monitor {

QuotaTick::QuotaTick(Steps steps) : steps_(std::move(steps)) {}

void QuotaTick::checkForTotalQuota() const {
  for (const auto* step : {&steps_.checkToDisableMpc, &steps_.enableDisableManageSubMenus,
                           &steps_.manageBackupLocationEditableProperty, &steps_.quotaAndScheduleToolTip,
                           &steps_.displayScheduleDetails, &steps_.webManagement, &steps_.checkAndUpdateCDPState})
    if (*step) (*step)();
}

QuotaTick::Control QuotaTick::computerNameControl(bool scheduledBackupRunsForAccount,
                                                  const std::optional<platform::PlistDict>& accountInformation) {
  if (scheduledBackupRunsForAccount) return {std::nullopt, false};
  if (accountInformation) {
    auto it = accountInformation->find("plan_type");
    if (it != accountInformation->end() && it->second.stringValue() == "Unlimited") return {false, false};
  }
  return {std::nullopt, true};
}

}  // namespace velmor::monitor
