#include "daemon/engine/OperationAdmission.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace {

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

}  // namespace

bool OperationAdmission::detailedTypeBelongsTo(std::int64_t operationType, std::int64_t detailedType) {
  switch (operationType) {
    case CoreOperationRequest::kOnlineBackup:
      return detailedType == 0 || detailedType == 1;
    case CoreOperationRequest::kLocalBackup:
      return detailedType == 8;
    case CoreOperationRequest::kOnlineRestore:
      return inRange(detailedType, 2, 7);
    case CoreOperationRequest::kLocalRestore:
      return detailedType == 6 || detailedType == 7 || detailedType == 10 || detailedType == 11;
    default:
      return false;
  }
}

std::string OperationAdmission::loginDetailsPath(const std::string& home, const std::string& account) {
  const std::string pattern = velmor::DKLocalizedString("LoginDetailsFilePath");
  const std::string path = platform::Paths::standardize(platform::format(pattern, home, account));
  return !path.empty() && path.front() == '/' ? path : std::string();
}

std::optional<std::string> OperationAdmission::refusalReason(const CoreOperationRequest& request) {
  const std::string account = request.userName();
  const std::string profile = request.profileName();
  if (!velmor::isValidAccountName(account)) return "the account name is not valid";
  if (!velmor::isValidAccountName(profile)) return "the profile name is not valid";
  const auto local = OperationProfile::forName(profile);
  if (!local) return "the profile is no local user";

  const std::int64_t operationType = request.operationType();
  if (!inRange(operationType, 0, 3)) return "the operation type is not known";
  if (!detailedTypeBelongsTo(operationType, request.operationDetailedType()))
    return "the detailed type does not belong to the operation type";
  const std::int64_t startType = request.operationStartType();
  if (!inRange(startType, 0, 3)) return "the start type is not known";
  // Continuous protection of a dedup account always runs a backup in the backup slot.
  if (startType == CoreOperationRequest::kCDPDedupStart &&
      operationType != CoreOperationRequest::kOnlineBackup &&
      operationType != CoreOperationRequest::kLocalBackup)
    return "continuous protection starts only backups";
  if (!inRange(request.serverType(), 0, 3)) return "the server type is not known";

  const std::string details = loginDetailsPath(local->home, account);
  if (details.empty() || !ProfileFileReader::isOwnedRegularFile(*local, details))
    return "the profile has no login details for the account";
  // Recorded as used by the profile here; a profile uses a bounded number of accounts on this machine.
  if (MachineAccounts::shared().use({local->name, local->uid}, account) == MachineAccounts::Use::refused)
    return "the profile uses the most accounts it may on this machine";
  const int accountType = velmor::DaemonServices::shared()->typeOfUser(account);
  if (!inRange(accountType, 0, 3)) return "the account type is not known yet";
  return std::nullopt;
}

}  // namespace velmor::daemon
