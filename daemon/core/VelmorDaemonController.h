// The daemon's central object: its path table and path cache, the account names it works for, the
// start-up that creates, in a fixed order, the daemon's long-lived pieces (client link server, ticks, ...),
// and the operation engine's host (client sends and the services of the other subsystems).
// One instance per process, made by main() and owned there for the life of the process. awakeFromNib()
// and the client link run on the main loop's thread; the path table, the account names and the engine host
// are safe to use from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/DaemonServices.h"
#include "daemon/core/DaemonPathTable.h"
#include "daemon/engine/EngineHost.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/SignedInAccountData.h"
#include "daemon/scheduler/SchedulerHost.h"
#include "platform/PlistValue.h"

namespace platform {
class Clock;
class ConsoleUser;
class IdleTime;
class PowerMonitor;
class RunLoop;
}  // namespace platform

namespace velmor {
class QHSystemIdleTimer;
}

namespace velmor::daemon {

class BackupSetSizeWatch;
class ClientLink;
class ConsoleWatcher;
class ContinuousProtection;
class CoreOperationSwitch;
class RecordDatabaseController;
class RemoteManagement;
class DaemonUpkeep;
class PeriodicCleanup;
class LocalUsageReport;
class OlderJobStops;
class JobEndMessage;
class OlderAccountChecks;
class OlderJobRoute;
class LegacyControllerFactory;
class LegacyJobPath;
class LegacyJobDriver;
class OlderScheduleBinding;
struct LegacyBackupJob;
struct LegacyRestoreJob;
class ClientLinkConnection;
class BackupFailureNotices;
class BatteryStatus;
class ConsoleProgressStop;
class ServiceReachability;
class ServiceStop;
class DeviceRecords;
class LastFileIndex;
class DedupIndexCheck;
class DaemonDedupHost;
class HousekeepingHostAdapter;
class InterruptedOperations;
class HousekeepingTicks;
class ScheduledEnumeration;
class SystemEventRelay;
class DedupEnumerationRequests;
class ArchiveCleanupRequests;
class ListingUpdaters;
class OperationManagerFactory;
class TickThread;
class UserDS;
class VelmorCoreOperationsCoordinator;
class VelmorMessageDispatcher;
class VelmorSchedulerController;

class VelmorDaemonController : public velmor::DaemonServices,
                               public EngineHost,
                               public SchedulerHost,
                               public LegacyHost {
 public:
  // A coordinator of nullptr means the daemon's shared one. Requires: the loop, the registry and the
  // coordinator outlive the controller.
  VelmorDaemonController(platform::RunLoop& mainLoop, UserDS& registry,
                         VelmorCoreOperationsCoordinator* coordinator = nullptr);
  ~VelmorDaemonController() override;
  VelmorDaemonController(const VelmorDaemonController&) = delete;
  VelmorDaemonController& operator=(const VelmorDaemonController&) = delete;

  // The process-wide controller, set by awakeFromNib(); nullptr before.
  static VelmorDaemonController* shared();

  // Writes every pending trace and session line, then ends the process with the status at once (no
  // static destructors, which other threads may still be using). Every exit of the daemon goes here.
  [[noreturn]] static void exitDaemon(int status);

  // The start-up, in order. Requires: on the main loop's thread, once.
  void awakeFromNib();
  // SIGTERM or SIGINT: the orderly stop (ServiceStop); a second one ends the process at once. Requires: on
  // the main loop's thread.
  void terminationSignalReceived(int signal);

  // --- Path table ---
  std::string pathForApplicationFile(int fileId) override;
  static std::optional<std::string> pathForApplicationFile(int fileId, std::string_view consoleUser);
  static std::string applicationName() { return DaemonPathTable::applicationName(); }
  static bool isVelmorApplication() { return DaemonPathTable::isVelmorApplication(); }
  // Fills the path cache from the table.
  void loadAppFilePath();
  const std::string& applicationFilePathSchedulerProgress() const { return cache_.schedulerProgress; }
  const std::string& applicationFilePathDaemonPreference() const { return cache_.daemonPreference; }
  const std::string& applicationFilePathLogoutState() const { return cache_.logoutState; }
  const std::string& applicationFilePathRoot() const { return cache_.root; }
  const std::string& applicationFilePathLogsFolder() const { return cache_.logsFolder; }
  const std::string& applicationFilePathSchedulerState() const { return cache_.schedulerState; }
  const std::string& applicationFilePathUninstall() const { return cache_.uninstall; }
  const std::string& applicationFilePathSchedulerSettings() const { return cache_.schedulerSettings; }
  const std::string& applicationFilePathStatus() const { return cache_.status; }
  const std::string& applicationFilePathLDBFolder() const { return cache_.ldbFolder; }
  const std::string& applicationFilePathLDBBGFile() const { return cache_.ldbBGFile; }
  const std::string& applicationFilePathMultiplePCState() const { return cache_.multiplePCState; }

  // --- Account and console user ---
  // Loads the signed-in account's record (names, passwords, server) from the console user's last-login
  // details; no details leave it empty.
  void setUserData(const std::optional<platform::PlistDict>& details);
  // The record the last setUserData built.
  SignedInAccountData::Record signedInAccount() const;
  // The last-login details of the console user (path id 34), or nullopt.
  std::optional<platform::PlistDict> readLastLoginDetails();
  std::string gVelmorUserName() const;
  std::string guserName() const;
  std::optional<std::string> currentvelmorUserName() override;
  std::optional<std::string> currentdunmeerUserName() override;
  // The console user's short name, else the last recorded one; empty when none is known.
  std::string getConsoleUserName() const;
  // The home folder of the console user, nullopt when none is known.
  std::optional<std::string> consoleUserHome() const;
  std::string mConsoleUserName() const;
  // The console user changed to this real user (the watcher).
  void setPresentConsoleUserName(const std::string& user);
  // Adds the user's home folder to the known profiles unless it is there already.
  void addProfileHome(const std::string& user);
  // The console user's home in "userhomePath.txt" of the root folder: root-owned 0644, replaced atomically.
  void writeUserHomePath();
  // Starts the console-user watcher and its session-switch handling (start-up step 32). An empty console
  // means the system's.
  void startConsoleWatcher(std::shared_ptr<platform::ConsoleUser> console = nullptr);

  // home folder → local user name (filled at start-up).
  std::map<std::string, std::string> homeDirProfile() const;
  void getMacUsers();
  // Cuts every oversized trace and session log unless logs are to be retained.
  void truncateSessionLogs();
  // Removes the thumbnail work folders that the active account's last run left ("ThumbFolderPath", which
  // must be that account's RootUserFolder).
  void deleteTempFolders();

  // operation name → number text ("Backup" → "1", ...).
  const std::map<std::string, std::string>& mOperationTypeDict() const { return operationTypeDict_; }

  // The dispatcher's controller state (main thread only).
  std::map<std::string, std::chrono::steady_clock::time_point>& autoLoginDetails() { return autoLoginDetails_; }
  std::map<std::string, nlohmann::json>& monitorEnableDisable() { return monitorEnableDisable_; }
  bool isBackupSetModified() const { return isBackupSetModified_; }
  void setIsBackupSetModified(bool value) { isBackupSetModified_ = value; }
  bool isExcludeSettingsModified() const { return isExcludeSettingsModified_; }
  void setIsExcludeSettingsModified(bool value) { isExcludeSettingsModified_ = value; }

  platform::RunLoop& mainLoop() { return mainLoop_; }
  UserDS& registry() { return registry_; }
  ClientLink* clientLink() { return clientLink_.get(); }

  // The operation coordinator, and the switch every start, pause, resume and stop passes.
  VelmorCoreOperationsCoordinator& coordinator() { return coordinator_; }
  CoreOperationSwitch& coreOperationSwitch() { return *coreOperationSwitch_; }

  // Remote management: the one main() installed, else the base that traces "not available". Install before
  // awakeFromNib().
  RemoteManagement& remoteManagement();
  void setRemoteManagement(std::shared_ptr<RemoteManagement> remote);
  // The enumeration and file-list requests of dedup accounts, and the host their enumerations use.
  DedupEnumerationRequests& dedupRequests() { return *dedupRequests_; }
  // Archive cleanup and the cleanup database rebuild of the profiles.
  ArchiveCleanupRequests& archiveCleanup() { return *archiveCleanup_; }
  void performArchiveCleanup(const nlohmann::json& data);
  // The accounts' listing and local-index updaters.
  ListingUpdaters& listingUpdaters() { return *listingUpdaters_; }
  std::shared_ptr<DaemonDedupHost> dedupHost() const { return dedupHost_; }
  // Continuous protection: its controller and the client messages that concern it.
  ContinuousProtection& continuousProtection() { return *continuousProtection_; }
  // Start-up step 37: the enumeration of every profile whose last login was to a dedup account.
  void StartEnumerationForDedupAccounts();

  // Traces once per subsystem that a step or a message needs a subsystem this build does not have.
  std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const velmor::VelmorUserData& user,
                                                                  std::string_view profile) override;
  std::shared_ptr<BackupListingFeed> listingFeedForBackup(const BackupListingContext& backup) override;
  std::optional<std::uint64_t> emptyChecksumTotalFileCount(std::string_view account,
                                                           std::string_view profile) override;
  void notAvailable(std::string_view subsystem) override;
  // Subsystems reported by notAvailable (tests).
  std::set<std::string> unavailableSubsystems() const;

  // The steps of awakeFromNib whose subsystems are built.
  // Creates the machine-wide folders the daemon writes into (root, logs, run-time folder).
  void checkForApplicationSupportFolders();
  void deleteCurrentJobsFile();
  void initializeTCPServer();
  void writeSchedulerState();
  void writeLocalBackupUsedSpace();
  void deleteStaleTraceFiles();
  // The housekeeping ticks: the 30-second one (account data, scheduled re-enumeration, uninstall request,
  // pending restart) and the 5-second one (backup-set change checks).
  void startCheckForUpdateTimer();
  void checkForStopTransferTimer();
  void checkForUpdateTick();
  HousekeepingTicks& housekeeping() { return *housekeeping_; }
  ScheduledEnumeration& scheduledEnumeration();
  // Verify now from the settings of the profile (message "Enumeration", type "EnumerationNow").
  bool enumerationNowFromSetting(std::string_view account, std::string_view inProfile);
  // The record databases of backed-up files: the 30-second poll and the 48-hour cleanup on the main loop.
  void initLDB();
  RecordDatabaseController& recordDatabase() { return *recordDatabase_; }

  // --- Scheduler ---
  // Makes the daemon's scheduler, sets it up and starts its watcher (start-up step 18).
  void initializeScheduler();
  // Installs a scheduler made elsewhere (tests), which then gets the coordinator's calls; the controller
  // owns it. Requires: on the start-up thread, before operations run.
  void installScheduler(std::unique_ptr<VelmorSchedulerController> scheduler);
  VelmorSchedulerController* schedulerController() { return scheduler_.get(); }
  // Will-sleep and did-wake of the monitor go to the coordinator's sleep handling (start-up step 29). An
  // empty monitor means the system's.
  void startSleepWakeObservers(std::shared_ptr<platform::PowerMonitor> monitor = nullptr);

  // --- Idle state ---
  // Starts the 60-second idle watcher with the controller as its delegate; callbacks come on the calling
  // thread's run loop. Empty source and clock mean the console's idle time and the real clock (tests pass
  // their own).
  void startIdleTimer(std::shared_ptr<const platform::IdleTime> source = nullptr,
                      std::shared_ptr<platform::Clock> clock = nullptr);
  // Nobody has touched the console for the interval: the idle marker file ("SystemIdleStateFilePath")
  // exists, empty, until timerFinishedIdling removes it; running backups re-apply their bandwidth.
  void timerBeginsIdling() override;
  void timerFinishedIdling() override;
  bool isSystemInIdleState() const { return isSystemInIdleState_.load(); }
  // Has every running backup re-apply its bandwidth setting.
  void updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();

  // --- Engine host ---
  // Every application of the account (the legacy host's notices of the account as a whole).
  void sendToApplicationsOfAccount(const nlohmann::json& message, int tag, std::string_view account) override;
  void sendToAllMonitors(const nlohmann::json& message, int tag) override;
  void sendToMonitorOfProfile(const nlohmann::json& message, int tag, std::string_view profile) override;
  void resetSchedulerFlagOnScheduleOperationCompletion() override;
  void resetSchedulerPlistAfterScheduleOperationWithDetails(const nlohmann::json& details) override;
  void scheduleOperationCompletedWithDetails(const nlohmann::json& details) override;
  bool shouldPreventSystemSleepForOngoingScheduleOperation() override;
  void wakeSystemForUpcomingScheduleOperation() override;
  void resetScheduledSleep() override;
  void performCDPOperationOnBackupOrEnumerationCompletion(std::string_view profile,
                                                          std::string_view account) override;
  void startEnumeration(const nlohmann::json& details) override;
  // Restores get the restore manager; operations whose managers this build lacks, the one that says so.
  std::shared_ptr<OperationManagerFactory> operationManagerFactory() override { return managerFactory_; }
  void stopAllOperationOnMachineAdoptforUser(std::string_view user, std::string_view andDeviceID) override;
  void uploadLocalBackupQuotaForUser(std::string_view user, std::string_view forProfile) override;
  // The progress channels of the profile's console link (none without one).
  std::vector<std::shared_ptr<ConsoleProgressChannel>> consoleProgressChannels(std::string_view profile) override;
  std::optional<ConsoleDashboardLink> consoleDashboardLink(std::string_view profile) override;
  bool isBackupRunningForProfile(std::string_view account, std::string_view profile) override;
  void notifyDaemonWithOpCode(std::string_view opCode, const std::vector<std::string>& forbackupset,
                              std::string_view forUser, std::string_view inProfile) override;
  std::optional<std::chrono::system_clock::time_point> getCurrentConsideredScheduleTime() override;

  // --- Scheduler host ---
  bool startScheduleOperationWithDetails(const CoreOperationRequest& request) override;
  void stopOperationForOpDetails(const nlohmann::json& details, std::int64_t withCancellationType) override;
  bool isZTSCDPBackupRunning(const nlohmann::json& details) override;
  void stopZTSCDPBackupOperationWithDetails(const nlohmann::json& details) override;
  bool doesOperationExistForUser(std::string_view account, std::int64_t operationType) override;
  nlohmann::json getDetailsOfOngoingOperationForUser(std::string_view account,
                                                     std::int64_t operationType) override;
  // True for the first five minutes after the controller was made.
  bool isDaemonStartedWithin5mins() override;
  int accountTypeOfUser(std::string_view account) override;
  std::string consoleUserName() override { return getConsoleUserName(); }
  bool shouldUseOldHttpCalls() override;
  void clearBackupProgressStates() override;
  void removeSessionsOfVelmorUser(std::string_view velmorUserName) override;
  void displayScheduleLogs(const VelmorScheduleItem& item, std::string_view error, bool shouldAddViewLogs,
                           std::int64_t logsUpdateType) override;
  void invokeConnectedChannels(std::string_view profile, const nlohmann::json& details) override;
  void checkForRemoteManageIpChangeWithUserInfo(const platform::PlistDict& lastLogin,
                                                std::string_view profile) override;

  // --- Size display, upkeep and the older job's stops ---
  BackupSetSizeWatch& sizeWatch() { return *sizeWatch_; }
  DaemonUpkeep& upkeep() { return *upkeep_; }
  OlderJobStops& olderJobStops() { return *olderJobStops_; }
  JobEndMessage& jobEndMessage() { return *jobEndMessage_; }
  OlderAccountChecks& olderAccountChecks() { return *olderAccountChecks_; }
  OlderJobRoute& olderJobRoute() { return *olderJobRoute_; }
  // The older in-controller job driver and the helpers of it that live code calls.
  LegacyJobPath& legacyJobPath() { return *legacyJobPath_; }
  static std::string getRemoteFolderName(std::string_view computerName);
  void startRSyncOperation();
  void stopRSyncOperation();
  void setPauseState(bool paused);
  void bandwidthThrottleVaclueChange(const nlohmann::json& value, const std::shared_ptr<ClientLinkConnection>& socket);
  bool launchStunnel();
  // The older driver's backup start, as the older continuous-backup start calls it, and its restore start.
  bool ExecuteBackup(const LegacyBackupJob& job);
  bool ExecuteRestore(const LegacyRestoreJob& job);
  // The older job path's failed-days and no-scheduled-jobs notices, and its battery facts.
  BackupFailureNotices& backupFailureNotices() { return *backupFailureNotices_; }
  BatteryStatus& batteryStatus() { return *batteryStatus_; }
  DeviceRecords& deviceRecords() { return *deviceRecords_; }
  // The account's last server file index, asked of the storage utility.
  LastFileIndex& lastFileIndex();
  // The check that keeps every dedup account's LastCreateTime.txt (start-up and sign-in).
  DedupIndexCheck& dedupIndexCheck();
  LocalUsageReport& usageReport() { return *usageReport_; }
  // The two checks of the 5-second tick.
  void backupSetDidChange();
  void localBackupSetDidChange();
  // Entries of other subsystems, by their names.
  void cancelBackupProcess(const std::optional<std::string>& reason);
  void updatescheduler(const nlohmann::json& details) override;
  void setPermission();
  // Placeholders until their subsystems land in this build: the account's online enumerator, the older job
  // route's job start and stop, the console's progress channels, remote management's sessions and the
  // archive-cleanup rebuild registry.
  void stopOnlineEnumerationForProfile(std::string_view profile, std::string_view account);
  void checkForBackup(const nlohmann::json& job);
  void stopProgressChannel(std::string_view operation, std::string_view progressType, std::string_view profile,
                           std::string_view account) override;

  // --- Legacy host (the older route's operations) ---
  std::optional<std::set<std::string>> profilesForUser(std::string_view account) const override;
  std::string getZTSSrvPort(std::string_view profile) override;
  std::optional<std::string> privateKeyValueForUser(std::string_view account) override;
  bool OperationFinishedForUser(std::string_view account, std::string_view ofType,
                                std::string_view atProfile) override;
  bool isDiskEjectedWhileBackupIsInprogress() override;
  void setDiskEjectedWhileBackupIsInprogress(bool ejected) override;
  void sendToApplicationOfProfile(const nlohmann::json& message, int tag, std::string_view profile,
                                  std::string_view account) override;
  std::shared_ptr<velmor::DataBaseController> dbControllerForUser(std::string_view account,
                                                                  std::string_view profile) override;
  bool isEnumerationInProgressForUser(std::string_view account, std::string_view profile,
                                      std::string_view backupType) override;
  int isChecksumInsertionInProgressForUser(std::string_view account, std::string_view profile,
                                           std::string_view backupType) override;
  bool restartBackupSetWalk(std::string_view account, std::string_view profile, std::string_view backupType) override;
  void olderJobStarts(const OlderJobStart& job) override;
  bool isBatteryLowForScheduledBackup(std::string_view account) override;
  void olderJobSessionLog(std::string_view path) override;
  void olderJobEnds() override;
  bool isOlderJobCancelled() override;
  bool isOlderContinuousBackupRunning() override;
  std::string consoleProfileAccount() override;
  nlohmann::json desktopNotificationDetails(std::string_view account) override;
  std::shared_ptr<platform::PowerActions> powerActions() override;
  void updateStatusCleanInDBInBackground() override;
  void markBackedUp(std::string_view account, std::string_view profile, const std::vector<std::string>& paths,
                    bool continuous) override;
  void invokeConnectedChannels(const nlohmann::json& details);
  void stopConnectedChannelForUser(std::string_view account);
  void stopAdminChannelForUser(std::string_view account);
  void RemoveArchiveCleanupDBRecreateControllerForProfile(std::string_view profile, std::string_view userName);

 private:
  // Makes the older job path's notices and battery facts; the older job stops must exist.
  void makeOlderNotices();
  void makeJobEndMessage();
  // The automatic sync, server listings, the unlimited-plan cleanup and the daily periodic cleanup.
  void makeCleanups();
  void performPeriodicCleanupOperation();

  class IdleTimerDelegate;
  class RecordDatabaseHostAdapter;

  struct PathCache {
    std::string schedulerProgress, daemonPreference, logoutState, root, logsFolder, schedulerState, uninstall,
        schedulerSettings, status, ldbFolder, ldbBGFile, multiplePCState;
  };

  platform::RunLoop& mainLoop_;
  UserDS& registry_;
  DaemonPathTable table_;
  PathCache cache_;

  mutable std::mutex namesMutex_;
  SignedInAccountData::Record signedInAccount_;
  std::string gVelmorUserName_;
  std::string guserName_;
  std::string consoleUserName_;
  std::map<std::string, std::string> homeDirProfile_;

  std::map<std::string, std::string> operationTypeDict_;
  std::map<std::string, std::chrono::steady_clock::time_point> autoLoginDetails_;
  std::map<std::string, nlohmann::json> monitorEnableDisable_;
  bool isBackupSetModified_ = false;
  bool isExcludeSettingsModified_ = false;

  mutable std::mutex unavailableMutex_;
  std::set<std::string> unavailable_;

  VelmorCoreOperationsCoordinator& coordinator_;
  const std::shared_ptr<OperationManagerFactory> managerFactory_;
  std::unique_ptr<CoreOperationSwitch> coreOperationSwitch_;
  std::shared_ptr<DaemonDedupHost> dedupHost_;
  std::unique_ptr<DedupEnumerationRequests> dedupRequests_;
  std::unique_ptr<ArchiveCleanupRequests> archiveCleanup_;
  std::unique_ptr<ListingUpdaters> listingUpdaters_;
  std::unique_ptr<VelmorMessageDispatcher> dispatcher_;
  std::unique_ptr<ClientLink> clientLink_;
  std::unique_ptr<HousekeepingHostAdapter> housekeepingHost_;
  std::unique_ptr<HousekeepingTicks> housekeeping_;
  std::unique_ptr<ConsoleWatcher> consoleWatcher_;
  // Volume events from the mount table to the enumerations and operations (step 20).
  std::unique_ptr<SystemEventRelay> eventRelay_;
  std::unique_ptr<RecordDatabaseHostAdapter> recordDatabaseHost_;
  std::unique_ptr<RecordDatabaseController> recordDatabase_;

  std::shared_ptr<RemoteManagement> remote_;
  std::uint64_t reachabilityObserver_ = 0;

  const std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
  std::unique_ptr<VelmorSchedulerController> scheduler_;
  std::shared_ptr<platform::PowerMonitor> powerMonitor_;
  std::vector<std::uint64_t> powerObservers_;

  // The daily cleanup of server files; its timer is the upkeep's, which stops before this goes.
  std::unique_ptr<PeriodicCleanup> periodicCleanup_;
  std::unique_ptr<DaemonUpkeep> upkeep_;
  std::unique_ptr<BackupSetSizeWatch> sizeWatch_;
  std::unique_ptr<OlderJobStops> olderJobStops_;
  std::unique_ptr<JobEndMessage> jobEndMessage_;
  std::unique_ptr<OlderAccountChecks> olderAccountChecks_;
  std::unique_ptr<LegacyControllerFactory> legacyFactory_;
  std::unique_ptr<OlderJobRoute> olderJobRoute_;
  std::unique_ptr<LegacyJobPath> legacyJobPath_;
  std::unique_ptr<LegacyJobDriver> legacyJobDriver_;
  // The older scheduled-job runner; armed at start-up, it starts jobs of the driver above.
  std::unique_ptr<OlderScheduleBinding> olderSchedule_;
  std::unique_ptr<BackupFailureNotices> backupFailureNotices_;
  std::unique_ptr<BatteryStatus> batteryStatus_;
  std::unique_ptr<ConsoleProgressStop> consoleProgressStop_;
  std::shared_ptr<ServiceReachability> reachability_;
  std::unique_ptr<DeviceRecords> deviceRecords_;
  std::once_flag lastFileIndexOnce_;
  std::unique_ptr<LastFileIndex> lastFileIndex_;
  std::once_flag dedupIndexCheckOnce_;
  std::shared_ptr<DedupIndexCheck> dedupIndexCheck_;
  std::shared_ptr<LocalUsageReport> usageReport_;
  // What the previous run left unfinished, recorded at start-up; holds the uploads of its session reports.
  std::unique_ptr<InterruptedOperations> interruptedOperations_;
  // Made by the first termination signal.
  std::unique_ptr<ServiceStop> serviceStop_;

  std::atomic<bool> isSystemInIdleState_{false};
  std::shared_ptr<IdleTimerDelegate> idleDelegate_;
  std::shared_ptr<velmor::QHSystemIdleTimer> idleTimer_;
  // Last, so it goes first: its watch and timer call into the pieces above.
  std::unique_ptr<ContinuousProtection> continuousProtection_;
};

}  // namespace velmor::daemon
