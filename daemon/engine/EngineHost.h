// What the operation engine asks of the daemon above it: the client sends, and one call per service of a
// neighbouring subsystem. The daemon controller implements it and installs itself at start-up; tests hand
// in a fake. Implementations must be safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {
class VelmorUserData;
}
#include "daemon/engine/BackupListingFeed.h"
#include "daemon/engine/ConsoleDashboardLink.h"
#include "daemon/engine/ConsoleProgressChannel.h"

namespace velmor::daemon {

class OperationManagerFactory;
class ThumbnailOperationManager;

class EngineHost {
 public:
  virtual ~EngineHost() = default;

  // Client sends; the tag labels the write and is not sent. Messages to a client that is gone are dropped.
  // An operation's messages go to its own profile's clients only: the profile's application, while that
  // profile is signed in to the account, and the profile's monitor.
  virtual void sendToApplicationOfProfile(const nlohmann::json& message, int tag, std::string_view profile,
                                          std::string_view account) = 0;
  virtual void sendToAllMonitors(const nlohmann::json& message, int tag) = 0;
  virtual void sendToMonitorOfProfile(const nlohmann::json& message, int tag, std::string_view profile) = 0;

  // The scheduler.
  // Clears the flag that a scheduled operation runs.
  virtual void resetSchedulerFlagOnScheduleOperationCompletion() = 0;
  // Recomputes the next run of the schedules in progress; "shouldRestartSchedule" 1 restarts the schedule.
  virtual void resetSchedulerPlistAfterScheduleOperationWithDetails(const nlohmann::json& details) = 0;
  // The end of a scheduled job: console record, pause file, power off ("shouldShutDown") or back to sleep.
  virtual void scheduleOperationCompletedWithDetails(const nlohmann::json& details) = 0;
  // True when a scheduled operation keeps the machine from sleeping (it has asked for its own wake).
  virtual bool shouldPreventSystemSleepForOngoingScheduleOperation() = 0;
  // Asks for a wake at the next schedule whose user enabled wake.
  virtual void wakeSystemForUpcomingScheduleOperation() = 0;
  // The machine woke before the scheduled wake: that wake is forgotten.
  virtual void resetScheduledSleep() = 0;

  // Dedup enumeration: the profile's online enumerator of the account merges the recorded continuous-
  // protection changes and goes on with its continuous-protection work.
  virtual void performCDPOperationOnBackupOrEnumerationCompletion(std::string_view profile,
                                                                  std::string_view account) = 0;

  // Enumeration and file lists: enumerates a backup set ({"Username", "Profile", "BackupsetType"}) into
  // the file database; may wait there for the database's clean-up.
  virtual void startEnumeration(const nlohmann::json& details) = 0;

  // The maker of the operations' managers; nullptr when the host has none (the controllers then use this
  // build's).
  virtual std::shared_ptr<OperationManagerFactory> operationManagerFactory() = 0;

  // Stopping operations and their notices: the computer was adopted by another device of the account
  // (the service answered that it cannot find this device): every operation of the account stops and the
  // user is told.
  virtual void stopAllOperationOnMachineAdoptforUser(std::string_view user, std::string_view andDeviceID) = 0;
  // The daily local-backup usage report, sent now for the profile's local backup of the account.
  virtual void uploadLocalBackupQuotaForUser(std::string_view user, std::string_view forProfile) = 0;
  // The older job route: an operation of the account ended ("bckp": an online backup of the backup set).
  virtual void notifyDaemonWithOpCode(std::string_view opCode, const std::vector<std::string>& forbackupset,
                                      std::string_view forUser, std::string_view inProfile) = 0;

  // The profile's console link as the dashboard push needs it; none without a link.
  virtual std::optional<ConsoleDashboardLink> consoleDashboardLink(std::string_view /*profile*/) {
    return std::nullopt;
  }
  // A backup of the account runs now for the profile.
  virtual bool isBackupRunningForProfile(std::string_view /*account*/, std::string_view /*profile*/) {
    return false;
  }

  // The progress channels of the browsers watching the profile at the web console; none without a
  // console link.
  virtual std::vector<std::shared_ptr<ConsoleProgressChannel>> consoleProgressChannels(std::string_view /*profile*/) {
    return {};
  }

  // The schedule time of the job the scheduler is handling now; none until the scheduler is built.
  virtual std::optional<std::chrono::system_clock::time_point> getCurrentConsideredScheduleTime() {
    return std::nullopt;
  }

  // The registry's thumbnail manager of the account (UserDS thumbnailCtrlForUser), made on first use for
  // the profile whose backup asks; nullptr when there is none.
  virtual std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const VelmorUserData& /*user*/,
                                                                          std::string_view /*profile*/) {
    return nullptr;
  }

  // The registry's listing or destination index updater of the account, bound to the backup (UserDS
  // dbManagerForUser:ofOpType:); nullptr when there is none.
  virtual std::shared_ptr<BackupListingFeed> listingFeedForBackup(const BackupListingContext& /*backup*/) {
    return nullptr;
  }

  // Files of the profile's online backup in the account's file database that have no checksum yet; none
  // without a file database.
  virtual std::optional<std::uint64_t> emptyChecksumTotalFileCount(std::string_view /*account*/,
                                                                   std::string_view /*profile*/) {
    return std::nullopt;
  }

  // Traces once per subsystem that this build does not have it.
  virtual void notAvailable(std::string_view subsystem) = 0;
};

}  // namespace velmor::daemon
