#include "common/logging/ClientOnlineLogController.h"

#include <array>
#include <utility>

#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DashboardSummaryRequest.h"

namespace velmor {

namespace {

constexpr std::array<std::pair<std::string_view, std::int64_t>, 11> kOperationInfo{{
    {"Backup", 1},
    {"Schedule Backup", 2},
    {"Restore", 3},
    {"Search", 4},
    {"Delete", 5},
    {"Rename", 6},
    {"Continuous Backup", 7},
    {"Archive Cleanup", 8},
    {"PutBack", 9},
    {"Periodic Cleanup", 10},
    {"Schedule Restore", 11},
}};

}  // namespace

ClientOnlineLogController::ClientOnlineLogController(std::shared_ptr<platform::Clock> clock)
    : OperationSessionLog(Flavor::perOperation, std::move(clock)) {}

void ClientOnlineLogController::errorOccuredDuringOperation(const std::string& error) {
  std::lock_guard lock(fieldsMutex_);
  errorString_ = error;
}

void ClientOnlineLogController::uploadFinished(const std::string& error) {
  // Each upload starts from no error, so an old failure never marks a later upload.
  std::lock_guard lock(fieldsMutex_);
  errorString_ = error;
}

std::string ClientOnlineLogController::errorString() const {
  std::lock_guard lock(fieldsMutex_);
  return errorString_;
}

bool ClientOnlineLogController::shouldConsiderFailedUpload() const { return isPassingUploadError(errorString()); }

std::int64_t ClientOnlineLogController::getOperationType(std::string_view operationName) {
  for (const auto& [name, number] : kOperationInfo)
    if (name == operationName) return number;
  return 0;
}

void ClientOnlineLogController::setMpcName(std::string name) {
  std::lock_guard lock(fieldsMutex_);
  mpcName_ = std::move(name);
}

std::string ClientOnlineLogController::mpcName() const {
  std::lock_guard lock(fieldsMutex_);
  return mpcName_;
}

bool ClientOnlineLogController::sendDashboardInfoforUser(std::string user, std::string password,
                                                         std::int64_t deviceType, std::string backupStatus,
                                                         std::string backupType, std::string backupQuota,
                                                         std::string backupDate, std::string deviceName,
                                                         std::int64_t fileCount, std::int64_t successCount,
                                                         std::int64_t failureCount, std::int64_t existingCount) {
  return DashboardSummaryRequest::send({std::move(user), std::move(password), deviceType, std::move(backupStatus),
                                        getOperationType(backupType), std::move(backupQuota), std::move(backupDate),
                                        std::move(deviceName), fileCount, successCount, failureCount,
                                        existingCount});
}

}  // namespace velmor
