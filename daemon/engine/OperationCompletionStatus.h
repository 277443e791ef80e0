// The result every log, notice and report of an ended operation shows: "Success", "Success*" (mostly
// successful), "Failure" or "Cancelled", with its code and one-line result text, decided from the main
// controller's completion status, the model and the counts. Also the cancel reasons and the profile's
// settings the decision reads. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"

namespace velmor::daemon {

class OperationCompletionStatus {
 public:
  static constexpr const char* kSuccess = "Success";
  static constexpr const char* kMostlySuccess = "Success*";
  static constexpr const char* kFailure = "Failure";
  static constexpr const char* kCancelled = "Cancelled";
  // The failure percentages allowed by default.
  static constexpr int kDefaultFailurePercentage = 5;

  struct Result {
    std::string status;
    std::int64_t statusCode = 0;  // 0 success (also "Success*"), 1 failure, 2 cancelled
    std::string finalStatusStr;
    // Why, where the decision itself knows (folders of the set missing or refused); the result text holds
    // it as well.
    std::string reason;
    bool operator==(const Result&) const = default;
  };

  struct Inputs {
    // The main controller's completion status: 0 success, 2 failed, 3 cancelled.
    int completionStatus = 0;
    int operationState = 0;
    std::int64_t operationType = 0;
    std::int64_t operationStartType = 0;
    std::int64_t cancellationType = 0;
    std::map<std::string, int> extraData;
    VelmorCoreOperationStatsModel stats;
    bool notifySpecialFailureState = true;
    std::string detailName;
    // The user whose read permission a refused folder needs.
    std::string profileName;
    // Allowed percentages of failed and of not-found files.
    int normalFailurePercentage = kDefaultFailurePercentage;
    int specialFailurePercentage = kDefaultFailurePercentage;
    // The cut-off time of a backup stopped at it, as shown.
    std::string cutOffTime;
    // The operation's name in its trace lines ("OnlineBackup", ...).
    std::string traceName;
  };

  // The first rule that matches decides; the decision's trace lines go to the interactive trace.
  static Result setOperationStatusAfterFinish(const Inputs& inputs);

  // The words after "cancelled" for a cancellation type; empty for a type outside 0-7.
  static std::string setReasonForCancel(std::int64_t cancellationType, std::int64_t startType,
                                        std::string_view cutOffTime);

  // The cut-off time set for this kind of backup in the account's notification settings, "hh:mm:ss a"; empty
  // when none is set.
  static std::string getCutOfTime(const OperationProfile& profile, std::string_view userName,
                                  std::int64_t operationType, std::int64_t detailedType);

  struct Thresholds {
    int normal = kDefaultFailurePercentage;
    int special = kDefaultFailurePercentage;
  };
  // "NotifyFaiulreValue" and "NotifySpecialFailureValue" under the account in the profile's settings.
  static Thresholds failureThresholds(const OperationProfile& profile, std::string_view userName);

  // "...To enable access, " and the Linux remedy: the utility reads the set as the profile's user.
  static std::string permissionRemedy(std::string_view profileName);
};

}  // namespace velmor::daemon
