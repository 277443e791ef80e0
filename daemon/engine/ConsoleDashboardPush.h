// The web console's dashboard record of a backup: "running" at the start and how it ended at the end, pushed
// over HTTPS to the console of the profile's link (or handed to the link in its WebSocket flow). A failed
// end push leaves its record in the account's root-only fallback file; every end push deletes that file
// before it sends. Also the last-activity notice after a sub-account's restore. Owned by the operation's
// logs controller; pushes run on a serial queue of their own, which the destructor waits for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/ConsoleDashboardLink.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class ConsoleDashboardPush {
 public:
  static constexpr const char* kFailedPushTrace = "Could not update Interactive backup status for remote manage ";

  struct Operation {
    std::string account;
    std::string profile;
    std::int32_t operationType = 0;  // 0 online backup, 1 local backup, 2 and 3 restores
    std::int32_t logsUpdateType = 0;
    bool isSubAccount = false;
  };
  struct Environment {
    // The profile's console link now; nullopt without one.
    std::function<std::optional<ConsoleDashboardLink>(std::string_view profile)> link;
    // A backup of the account runs for the profile (through the coordinator).
    std::function<bool(std::string_view account, std::string_view profile)> isBackupRunningForProfile;
  };

  ConsoleDashboardPush(Operation operation, Environment environment);
  ~ConsoleDashboardPush();
  ConsoleDashboardPush(const ConsoleDashboardPush&) = delete;
  ConsoleDashboardPush& operator=(const ConsoleDashboardPush&) = delete;

  // The start record (progress 1, status 0), unless the job was skipped for a backup started by hand.
  void createDashboardLogs();
  // progress 1 running, 0 ended; status 0 success, 1 failure, 2 cancelled. Backups only.
  void updateDashboardLogsWithProgress(int progress, std::int64_t andStatus);
  bool shouldUpdateAccountDashboardLogs() const;
  // The WebSocket flow's status text "<server time>_<status part>".
  std::string createLastBackupStatusForDashboard(int progress, std::int64_t andStatus,
                                                 const ConsoleDashboardLink& link) const;
  // The idle item of a backup the server refused for its quota ("inprogress" 0, status 0, the time given
  // in seconds since 1970), on the pushes' queue; a failed push is not kept. Backups only.
  void pushIdleStatus(double secondsSince1970);
  // After a restore: a sub-account's console link hears of the last activity.
  void sendLastActivityStatusAdminNotification() const;

  // The record text the polling flow sends.
  static std::string dashboardRecord(int progress, std::int64_t status, std::string_view serverTime);
  // The fallback file of the account; nullopt for a name that cannot be a path component.
  static std::optional<std::string> fallbackPath(std::string_view account);

  // Waits until every push handed to the queue has ended (tests, and the destructor).
  void waitForPushes();

 private:
  bool isBackup() const { return operation_.operationType == 0 || operation_.operationType == 1; }
  void push(int progress, std::int64_t status, const ConsoleDashboardLink& link);
  // One record to the profile's status channel; true when the console took it.
  bool pushRecord(const std::string& record, const ConsoleDashboardLink& link) const;

  const Operation operation_;
  Environment environment_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace velmor::daemon
