// What the scheduler asks of the daemon above it: the core-operation switch, the coordinator's slots, the
// daemon's state, the logout-state file, and the records and console pushes of other subsystems. The daemon
// controller implements it and installs itself after start-up; tests hand in a fake. Implementations must
// be safe to call from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/foundation/VelmorScheduleItem.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class SchedulerHost {
 public:
  virtual ~SchedulerHost() = default;

  // --- The core-operation switch ---
  // True when the start was taken (started, or parked behind what it stopped); false when it was refused.
  virtual bool startScheduleOperationWithDetails(const CoreOperationRequest& request) = 0;
  virtual void stopOperationForOpDetails(const nlohmann::json& details,
                                         std::int64_t withCancellationType) = 0;
  // {"userName", "profileName"}.
  virtual bool isZTSCDPBackupRunning(const nlohmann::json& details) = 0;
  virtual void stopZTSCDPBackupOperationWithDetails(const nlohmann::json& details) = 0;

  // --- The coordinator's slots ---
  virtual bool doesOperationExistForUser(std::string_view account, std::int64_t operationType) = 0;
  virtual nlohmann::json getDetailsOfOngoingOperationForUser(std::string_view account,
                                                             std::int64_t operationType) = 0;

  // --- The daemon ---
  // True for the first minutes after the daemon started (the daily account script waits until then).
  virtual bool isDaemonStartedWithin5mins() = 0;
  // 0 storage service, 1 and 2 dedup, 3 rsync.
  virtual int accountTypeOfUser(std::string_view account) = 0;
  // The console user's name; empty when none is known.
  virtual std::string consoleUserName() = 0;
  // All console links use the plain-HTTP fallback.
  virtual bool shouldUseOldHttpCalls() = 0;

  // --- The logout-state file ---
  // Every profile's "BackupProgressState" YES becomes NO.
  virtual void clearBackupProgressStates() = 0;
  // Entries whose "VelmorUser" is the name and that hold a "Session" lose both keys.
  virtual void removeSessionsOfVelmorUser(std::string_view velmorUserName) = 0;

  // --- Records and pushes of other subsystems ---
  // The skip or reminder record of a scheduled job (logsUpdateType 1, 4 or 5).
  virtual void displayScheduleLogs(const VelmorScheduleItem& item, std::string_view error,
                                   bool shouldAddViewLogs, std::int64_t logsUpdateType) = 0;
  // The profile's scheduler record for the web console ({"BackupType", "Profile", "UserName",
  // "ChannelType"}).
  virtual void invokeConnectedChannels(std::string_view profile, const nlohmann::json& details) = 0;
  // A new console address in the profile's last-login details.
  virtual void checkForRemoteManageIpChangeWithUserInfo(const platform::PlistDict& lastLogin,
                                                        std::string_view profile) = 0;
};

}  // namespace velmor::daemon
