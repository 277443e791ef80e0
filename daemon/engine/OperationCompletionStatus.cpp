#include "daemon/engine/OperationCompletionStatus.h"

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace completion_status_detail {

using Result = OperationCompletionStatus::Result;
using Model = VelmorOperationDataModel;

void statusTrace(const OperationCompletionStatus::Inputs& in, const std::string& line) {
  EngineTrace::interactive(platform::format("[%@] %@ ", in.traceName, line), true);
}

Result failure(const std::string& detailName) {
  return {OperationCompletionStatus::kFailure, 1, platform::format("%@ operation failed.", detailName)};
}

bool isRestore(std::int64_t operationType) {
  return operationType == CoreOperationRequest::kOnlineRestore ||
         operationType == CoreOperationRequest::kLocalRestore;
}

// A backup with failed files: "Success*" while both the failed and the not-found share stay within what
// the user allows.
Result byThresholds(const OperationCompletionStatus::Inputs& in) {
  const int normal = in.normalFailurePercentage;
  const int special = in.specialFailurePercentage;
  const std::uint64_t failed = in.stats.fileCountFailureForEngine();
  const std::uint64_t notFound = in.stats.fileCountSpecialErrorForEngine();
  // Counted in 64 bits: a total past 2^31 files must not turn negative.
  const std::uint64_t total = in.stats.fileCountSuccessForEngine() + failed;
  statusTrace(
      in,
      platform::format(
          "Operation Failed With failurenotification percentage %d failed files count %llu | \"no such file "
          "directory\" filefailurenotification percentage %d failed files count with specific error %llu | "
          "Total "
          "count %d",
          normal, failed, special, notFound, total));
  const double failedShare = total == 0 ? 0 : static_cast<double>(failed) * 100 / static_cast<double>(total);
  const double notFoundShare =
      total == 0 ? 0 : static_cast<double>(notFound) * 100 / static_cast<double>(total);

  const bool normalAcceptable = failedShare > 0 && failedShare <= normal;
  const bool specialAcceptable = notFoundShare <= 0 || notFoundShare <= special;
  if (normalAcceptable) {
    statusTrace(in, "Considering intial success* for normal failure percentage");
    if (notFoundShare <= 0)
      statusTrace(in,
                  "Considering Overall success* for normal failure percentage as no file with \"filepath not "
                  "found no "
                  "such file directory\" error");
  }
  if (notFoundShare > 0 && notFoundShare <= special) {
    statusTrace(in, "Considering intial success* \"filepath not found no such file directory\" error");
    if (normalAcceptable)
      statusTrace(in,
                  "Considering Overall success* as shouldConsiderSuccessStarForNormalFailure = YES "
                  "&&shouldConsiderSuccessStarForSpecialFailure = YES");
  } else if (notFoundShare > special) {
    statusTrace(
        in,
        platform::format(
            "Not Considering intial success* for \"filepath not found no such file directory\" error due to "
            "specialErrorpercentage %f",
            notFoundShare));
  }
  if (!normalAcceptable && notFoundShare <= 0)
    statusTrace(in,
                "Not Considering Overall success* as specialErrorpercentage = 0 and "
                "shouldConsiderSuccessStarForNormalFailure = NO");
  if (normalAcceptable && specialAcceptable)
    return {OperationCompletionStatus::kMostlySuccess, 0,
            platform::format("%@ operation completed successfully*.", in.detailName)};
  statusTrace(in,
              "Not Considering Overall success* as shouldConsiderSuccessStarForNormalFailure = NO "
              "shouldConsiderSuccessStarForSpecialFailure = NO");
  return failure(in.detailName);
}

}  // namespace completion_status_detail

std::string OperationCompletionStatus::permissionRemedy(std::string_view profileName) {
  return platform::format("To enable access, give the user %@ read permission on them.", profileName);
}

std::string OperationCompletionStatus::setReasonForCancel(std::int64_t cancellationType,
                                                          std::int64_t startType,
                                                          std::string_view cutOffTime) {
  switch (cancellationType) {
    case 0:
      return "by the user";
    case 1:
      return platform::format(
          "due to cut off time (%@) set by you.\nSome files selected for backup may not have been backed up",
          cutOffTime);
    case 2:
      return "due to low battery";
    case 3:
      return "since user clicked on Verify Now button";
    case 4:
      return "since exclude settings are modified";
    case 5:
      return "since backup set is changed during on going backup";
    case 6:
      return startType == CoreOperationRequest::kCDPStart ? "as interactive/scheduled backup is initiated"
                                                          : "by the user";
    case VelmorOperationDataModel::kCancelServiceStopped:
      return "because the service was stopped";
    default:
      return "";
  }
}

OperationCompletionStatus::Result OperationCompletionStatus::setOperationStatusAfterFinish(const Inputs& in) {
  using namespace completion_status_detail;
  const auto has = [&](const char* key) { return in.extraData.count(key) != 0; };
  if (in.completionStatus == 3) {
    return {kCancelled, 2,
            platform::format("%@ operation cancelled %@.", in.detailName,
                             setReasonForCancel(in.cancellationType, in.operationStartType, in.cutOffTime))};
  }
  if (in.operationState == Model::kStateFailed) return failure(in.detailName);

  if (has(Model::kMissingBackupsetContent) && in.operationStartType != CoreOperationRequest::kCDPStart &&
      in.notifySpecialFailureState) {
    std::string why = "One or more folder(s) in the backup set are missing.";
    const auto folders = in.extraData.find(Model::kPermissionDeniedBackupsetFolders);
    if (folders != in.extraData.end() && folders->second != 0) {
      why += "\nMissing permission for one or more files / folders in the backup set content. " +
             permissionRemedy(in.profileName);
      statusTrace(in, "Setting Status as failure as missing permission for backupset folders");
    }
    Result result{kFailure, 1, platform::format("%@ operation failed.\nReason(s): \n%@ ", in.detailName, why), why};
    statusTrace(in, "Setting Status as failure as backupset content is missing");
    return result;
  }
  // Linux has no older system on which the refused folders would be left undecided.
  if (has(Model::kPermissionDeniedBackupsetFolders)) {
    statusTrace(in, "Setting Status as failure as missing permission for backupset folders");
    const std::string why = "Missing permission for one or more files / folders in the backup set content. " +
                            permissionRemedy(in.profileName);
    return {kFailure, 1, platform::format("%@ operation failed. Reason: %@", in.detailName, why), why};
  }
  // Failed files decide whatever kind the last error was: a retryable last error must not turn a backup
  // with failures into a plain success.
  if (in.stats.fileCountFailureForEngine() != 0) {
    if (isRestore(in.operationType)) return failure(in.detailName);
    return byThresholds(in);
  }
  if (in.completionStatus == 0 && in.stats.fileCountConsideredForEngine() != 0)
    return {kSuccess, 0, platform::format("%@ operation completed successfully.", in.detailName)};
  return failure(in.detailName);
}

std::string OperationCompletionStatus::getCutOfTime(const OperationProfile& profile,
                                                    std::string_view userName, std::int64_t operationType,
                                                    std::int64_t detailedType) {
  const char* key = nullptr;
  if (detailedType == 0)
    key = "CutoffTimeKey";
  else if (operationType == CoreOperationRequest::kLocalBackup)
    key = "LocalCutoffTimeKey";
  else if (detailedType == 1)
    key = "NetworkDriveCutoffTimeKey";
  if (!key) return "";
  const auto path = ConfiguredPath::forKey("NotificationDetailsRootFilePath", {userName});
  if (!path) return "";
  const auto settings = ProfileFileReader::readDictionary(profile, *path);
  if (!settings) return "";
  const auto found = settings->find(key);
  if (found == settings->end()) return "";
  const auto* date = found->second.asDate();
  return date ? DKUtility::formatDate(date->time, "hh:mm:ss a") : "";
}

OperationCompletionStatus::Thresholds OperationCompletionStatus::failureThresholds(
    const OperationProfile& profile, std::string_view userName) {
  Thresholds thresholds;
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile.home});
  if (!path) return thresholds;
  const auto settings = ProfileFileReader::readDictionary(profile, *path);
  if (!settings) return thresholds;
  const auto account = settings->find(std::string(userName));
  if (account == settings->end() || !account->second.asDict()) return thresholds;
  const auto& values = *account->second.asDict();
  const auto percentage = [&](const char* key, int fallback) {
    const auto found = values.find(key);
    if (found == values.end() ||
        !(found->second.isInteger() || found->second.isReal() || found->second.isString()))
      return fallback;
    return static_cast<int>(found->second.intValue(fallback));
  };
  thresholds.normal = percentage("NotifyFaiulreValue", thresholds.normal);
  thresholds.special = percentage("NotifySpecialFailureValue", thresholds.special);
  return thresholds;
}

}  // namespace velmor::daemon
