// The session-log writer of one operation (see OperationSessionLog): its own session log, flags and
// uploads, the error text of its last upload, and the summary post with the operation's type number.
// Owned by the operation's log writer. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/logging/OperationSessionLog.h"

namespace velmor {

class ClientOnlineLogController : public OperationSessionLog {
 public:
  explicit ClientOnlineLogController(std::shared_ptr<platform::Clock> clock = nullptr);

  // Keeps the error text of the upload under way.
  void errorOccuredDuringOperation(const std::string& error) override;
  std::string errorString() const;
  // The last upload's error names a passing cause (isPassingUploadError).
  bool shouldConsiderFailedUpload() const;

  // The number of an operation name ("Backup" 1 ... "Schedule Restore" 11); 0 for any other name.
  static std::int64_t getOperationType(std::string_view operationName);

  void setMpcName(std::string name);
  std::string mpcName() const;

  // Posts the backup summary with backup_type = getOperationType(backupType); true when the service took it.
  bool sendDashboardInfoforUser(std::string user, std::string password, std::int64_t deviceType,
                                std::string backupStatus, std::string backupType, std::string backupQuota,
                                std::string backupDate, std::string deviceName, std::int64_t fileCount,
                                std::int64_t successCount, std::int64_t failureCount, std::int64_t existingCount);

 protected:
  void uploadFinished(const std::string& error) override;

 private:
  mutable std::mutex fieldsMutex_;
  std::string errorString_;
  std::string mpcName_;
};

}  // namespace velmor
