/*
 * Looks up keys for the application, choosing the storage utility's path by account kind, and
 * turns path entries into absolute paths.
 */
#include "common/apphelpers/AppLocalizedString.h"

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "platform/Paths.h"

namespace velmor::app {

std::string DKLocalizedString(std::optional<std::string_view> key) {
  if (!key) return {};
  if (*key == "ExecuterPathZTS" && velmor::DKUtility::isDedupServer())
    return velmor::DKLocalizedString(std::string_view("ExecuterPathDedupZTS"));
  // The velmor:: prefix is needed: the bare name would find this function again and recurse
  // without end.
  return velmor::DKLocalizedString(key);
}

std::string DKLocalizedPath(std::string_view key) {
  const std::string value = DKLocalizedString(key);
  // A value equal to its key means the resource has no entry.
  if (value.empty() || value == key) return {};
  std::string path = platform::Paths::standardize(value);
  if (path.empty() || path.front() != '/') return {};
  return path;
}

}  // namespace velmor::app
