/*
 * Reads an operation's per-profile settings and folder lists out of property lists kept in the
 * user's folders. The two switches share one lookup that goes from the configured path to the
 * file, then to the account's dictionary, then to the key, while the folder list is a file of its
 * own, picked by the kind of backup. A step that finds nothing ends the lookup, and the public
 * method then supplies its default.
 */
#include "daemon/engine/OperationProfileSettings.h"

#include <optional>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/ProfileFileReader.h"

namespace velmor::daemon {

namespace profile_settings_detail {

constexpr std::int64_t kNetworkDriveBackupType = 1;

// The value of key in the account's dictionary of the profile's defaults list, when there is one.
std::optional<platform::PlistValue> accountDefault(const OperationProfile& profile, std::string_view userName,
                                                   std::string_view key) {
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile.home});
  if (!path) return std::nullopt;
  const auto defaults = ProfileFileReader::readDictionary(profile, *path);
  if (!defaults) return std::nullopt;
  const auto account = defaults->find(std::string(userName));
  if (account == defaults->end()) return std::nullopt;
  // The pointer leads into the local dictionary, so the value is returned as a copy.
  const platform::PlistValue* value = account->second.find(key);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace profile_settings_detail

bool OperationProfileSettings::notifySpecialFailureStateForUser(const OperationProfile& profile,
                                                                std::string_view userName) {
  using namespace profile_settings_detail;
  const auto value = accountDefault(profile, userName, "NotifySpecialFailureState");
  // A missing value means true here, while the power-off switch below reads a missing value as
  // false.
  return !value || value->boolValue(true);
}

bool OperationProfileSettings::isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled(
    const OperationProfile& profile, std::string_view userName) {
  using namespace profile_settings_detail;
  const auto value = accountDefault(profile, userName, "PowerAfterScheduledJob ");
  return value && value->boolValue(false);
}

std::vector<std::string> OperationProfileSettings::permissionDeniedFolders(
    const OperationProfile& profile, std::string_view userName, std::int64_t operationType,
    std::int64_t operationDetailedType) {
  using namespace profile_settings_detail;
  if (!isValidAccountName(userName)) return {};
  // The operation type is tested first, so a local backup with detailed type 1 still takes the
  // local list.
  const char* key =
      operationType == CoreOperationRequest::kLocalBackup ? "PermissionDeniedLocalFolderFilePath"
      : operationDetailedType == kNetworkDriveBackupType  ? "PermissionDeniedNetworkDriveFolderFilePath"
                                                          : "PermissionDeniedFolderFilePath";
  const auto path = ConfiguredPath::forKey(key, {profile.home, userName});
  if (!path) return {};
  const auto list = ProfileFileReader::readPropertyList(profile, *path);
  if (!list || !list->asArray()) return {};
  std::vector<std::string> folders;
  for (const auto& item : *list->asArray()) {
    // Items that are not texts are skipped, so the result can be shorter than the stored array.
    if (const std::string* folder = item.asString()) folders.push_back(*folder);
  }
  return folders;
}

}  // namespace velmor::daemon
