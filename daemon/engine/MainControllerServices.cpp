#include "daemon/engine/MainControllerServices.h"

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ProcessLookup.h"
#include "daemon/engine/VelmorOperationLogsController.h"
#include "platform/Clock.h"

namespace velmor::daemon {

MainControllerServices MainControllerServices::withDefaults() const {
  MainControllerServices filled = *this;
  if (!filled.clock) filled.clock = platform::Clock::real();
  if (!filled.makeLogs) {
    filled.makeLogs = [clock = filled.clock](EngineHost* host) {
      return std::make_shared<VelmorOperationLogsController>(host, clock);
    };
  }
  if (!filled.updateTrustInfoForUser) {
    filled.updateTrustInfoForUser = [](std::string_view user, const nlohmann::json& value) {
      return DKUtility::updateTrustInfoForUser(user, value);
    };
  }
  if (!filled.isApplicationRunningForProfile) {
    filled.isApplicationRunningForProfile = [](std::string_view profile) {
      // The resource names the application's program; its display name names no program here.
      return processIDsForUserName(DKLocalizedString("ApplicationExecName"), profile) > 0;
    };
  }
  return filled;
}

}  // namespace velmor::daemon
