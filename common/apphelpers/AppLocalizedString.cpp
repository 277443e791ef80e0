#include "common/apphelpers/AppLocalizedString.h"

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"

namespace velmor::app {

std::string DKLocalizedString(std::optional<std::string_view> key) {
  if (!key) return {};
  if (*key == "ExecuterPathZTS" && velmor::DKUtility::isDedupServer())
    return velmor::DKLocalizedString(std::string_view("ExecuterPathDedupZTS"));
  return velmor::DKLocalizedString(key);
}

}  // namespace velmor::app
