#include "common/logging/OnlineLogController.h"

#include "common/logging/DashboardSummaryRequest.h"

namespace velmor {

OnlineLogController& OnlineLogController::SharedOnlineLogController() {
  // Never destroyed: uploads may still run while the process exits.
  static OnlineLogController* const shared = new OnlineLogController();
  return *shared;
}

OnlineLogController::OnlineLogController(std::shared_ptr<platform::Clock> clock)
    : OperationSessionLog(Flavor::daemonWide, std::move(clock)) {}

void OnlineLogController::setMSessionStartTime(std::string value) {
  std::lock_guard lock(startTimeMutex_);
  sessionStartTime_ = std::move(value);
}

std::string OnlineLogController::mSessionStartTime() const {
  std::lock_guard lock(startTimeMutex_);
  return sessionStartTime_;
}

bool OnlineLogController::sendDashboardInfoforUser(std::string user, std::string password, std::int64_t deviceType,
                                                   std::string backupStatus, std::string /*backupType*/,
                                                   std::string backupQuota, std::string backupDate,
                                                   std::string deviceName, std::int64_t fileCount,
                                                   std::int64_t successCount, std::int64_t failureCount,
                                                   std::int64_t existingCount) {
  return DashboardSummaryRequest::send({std::move(user), std::move(password), deviceType, std::move(backupStatus), 2,
                                        std::move(backupQuota), std::move(backupDate), std::move(deviceName),
                                        fileCount, successCount, failureCount, existingCount});
}

}  // namespace velmor
