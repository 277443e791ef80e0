// The profile's own settings and lists that an operation reads at its start and end: whether files missing
// at backup time count as failures for the notices, whether a scheduled job powers the computer off, and
// the backup-set folders the last enumeration could not read. All live in the user's folders and are read
// through ProfileFileReader; a missing, refused or damaged file reads as the default. Stateless; safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class OperationProfileSettings {
 public:
  // "NotifySpecialFailureState" under the account in the profile's "ApplicationUserDefault" list: NO only
  // when present and false.
  static bool notifySpecialFailureStateForUser(const OperationProfile& profile, std::string_view userName);
  // "PowerAfterScheduledJob " (with its trailing blank) under the account in that list; NO when absent.
  static bool isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled(const OperationProfile& profile,
                                                                      std::string_view userName);
  // The folder list of a backup: "PermissionDeniedLocalFolderFilePath" for a local backup,
  // "PermissionDeniedNetworkDriveFolderFilePath" for a network-drive backup, else
  // "PermissionDeniedFolderFilePath", each with the profile's home folder and the account. Its texts, in
  // order; empty for an invalid account name.
  static std::vector<std::string> permissionDeniedFolders(const OperationProfile& profile,
                                                          std::string_view userName,
                                                          std::int64_t operationType,
                                                          std::int64_t operationDetailedType);
};

}  // namespace velmor::daemon
