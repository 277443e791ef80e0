// The daemon's one process-wide writer of operation session logs and their upload (see
// OperationSessionLog), plus the backup summary post. Lives until the process ends. Safe to call from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/logging/OperationSessionLog.h"

namespace velmor {

class OnlineLogController : public OperationSessionLog {
 public:
  static OnlineLogController& SharedOnlineLogController();

  // A writer of its own (tests); the clock gives the dates of its file names.
  explicit OnlineLogController(std::shared_ptr<platform::Clock> clock = nullptr);

  // A local-backup operation uploads nothing; its staged files are removed.
  void setMIsLocalBackup(bool local) { isLocalBackup_.store(local); }
  bool mIsLocalBackup() const { return isLocalBackup_.load(); }
  void setMSessionStartTime(std::string value);
  std::string mSessionStartTime() const;

  // Posts the backup summary (backup type 2 whatever backupType says); true when the service took it.
  bool sendDashboardInfoforUser(std::string user, std::string password, std::int64_t deviceType,
                                std::string backupStatus, std::string backupType, std::string backupQuota,
                                std::string backupDate, std::string deviceName, std::int64_t fileCount,
                                std::int64_t successCount, std::int64_t failureCount, std::int64_t existingCount);

 protected:
  bool skipsUpload() const override { return isLocalBackup_.load(); }

 private:
  std::atomic<bool> isLocalBackup_{false};
  mutable std::mutex startTimeMutex_;
  std::string sessionStartTime_;
};

}  // namespace velmor
