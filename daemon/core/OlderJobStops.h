// The daemon's older stop and cancel entries and the notices and status files around them: the cancel of
// the older in-controller job, "StopLocalBackupAndRestartOnlineBackup", the scheduler record push, the
// scheduler status files, the quota details of the desktop notice, the check of the application root
// folder, the adoption of this computer by another, and the end of an archive-cleanup database rebuild.
// Operations started through the core-operation switch are stopped by that switch, not here. Owned by the
// daemon controller; every member is safe from any thread (the older job's record has its own lock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::daemon {

// The state of the older in-controller job. Nothing in the live daemon starts that job, so every field
// reads "not running" until the older job path fills them.
struct OlderJobState {
  std::string currentScheduleProfile;  // the profile of the older scheduler's current item
  std::string jobAccount;              // the running older job's account; empty between jobs
  // The last older job's operation text and the account its progress messages name (none for a
  // continuous backup); both stay after its end for the end message.
  std::string jobOperation;
  std::string scheduleUser;
  bool isRestore = false;
  bool mIsLocalBackup = false;
  bool engineOneRunning = false;
  bool engineTwoRunning = false;
  bool shouldStartEngineTwo = false;
  int mRetryCountEngine1 = 0;
  int mRetryCountEngine2 = 0;
  bool mIsBackupRunning = false;
  bool mIsBackupCancel = false;
  bool mIsErrorInTransferFlag = false;
  bool mISCDPBackupRunning = false;
  bool isPause = false;
  std::string mSessionFilePath;
  bool isSearchFinished = true;
  bool mFilesEnumerationDone = false;
  bool mFilesEnumerationComplete = false;
  std::vector<std::string> mFolderSetForRelativeRestore;
  bool isBackupSetChangeForSch = false;
  bool isVerifyNowButtonPressed = false;
  bool isExcludeSettingsModified = false;
  bool mIsDiskEjectedWhileBackupIsInprogress = false;
  bool mIsBusinessUser = false;
  bool mIsPersonalUser = false;
  // The cancellation reset of the account's checksum records ran for this job; a job start clears it.
  bool mResetDBFlagsCalledOnce = false;

  // The older job runs: a backup or restore of it, or one of its engines.
  bool isRunning() const { return mIsBackupRunning || engineOneRunning || engineTwoRunning; }
};

class OlderJobStops {
 public:
  using Json = nlohmann::json;
  // What the entries need of the daemon. Sends go through the client link's send paths; the hooks marked
  // as such reach subsystems that are built elsewhere.
  struct Host {
    std::function<void(const Json& message, int tag)> sendToAllMonitors;
    std::function<void(const Json& message, int tag, std::string_view account)> sendToApplicationsOfAccount;
    std::function<std::string()> accountUserName;  // the controller's signed-in account
    std::function<std::string()> consoleUserName;
    std::function<int(std::string_view account)> typeOfUser;
    // Hooks: the account's online enumerator, the older job route, console progress channels, remote
    // management's sessions and the archive-cleanup rebuild registry.
    std::function<void(std::string_view profile, std::string_view account)> stopOnlineEnumeration;
    std::function<void(const Json& job)> checkForBackup;
    std::function<void(std::string_view operation, std::string_view progressType, std::string_view profile,
                       std::string_view account)>
        stopProgressChannel;
    std::function<void(const Json& details)> invokeConnectedChannels;
    std::function<void(std::string_view account)> stopConnectedChannelForUser;
    std::function<void(std::string_view account)> stopAdminChannelForUser;
    // The older job's end message to the clients, after the cancel's texts.
    std::function<void()> closeBackupProgressWindow;
    // Runs later on the main loop (its clock), and on a global queue.
    std::function<void(std::chrono::steady_clock::duration delay, std::function<void()> work)> after;
    std::function<void(std::function<void()> work)> async;
    // The account's file database: its checksum records of (profile, "Local" or "Online") go; the
    // backed-up paths still pending are written (continuous or not).
    std::function<void(std::string_view account, std::string_view profile, std::string_view backupType)>
        deleteChecksumRecords;
    std::function<void(std::string_view account, bool continuous)> updatePendingRecords;
    // The running older job's engines are stopped (their ends then close the job as cancelled).
    std::function<void()> stopOlderJobEngines;
  };
  static constexpr std::chrono::seconds kCleanStatusDelay{2};

  static constexpr int kTagSetResumeState = 8;
  static constexpr int kTagSetPermission = 9;
  static constexpr int kTagLogoutOnAdopt = 100;
  static constexpr std::chrono::seconds kSchedulerPushDelay{8};
  static constexpr std::chrono::seconds kOnlineRestartDelay{20};

  explicit OlderJobStops(Host host);
  // Work queued for later and not yet run is dropped; work running now is waited for.
  ~OlderJobStops();
  OlderJobStops(const OlderJobStops&) = delete;
  OlderJobStops& operator=(const OlderJobStops&) = delete;

  // The older job's record, locked while the function runs.
  void withState(const std::function<void(OlderJobState&)>& change);
  OlderJobState state() const;

  // The texts a cancel writes: session log, its summary, the schedule trace and the daemon's line.
  struct CancelTexts {
    std::string session;
    std::string summary;
    std::string scheduleTrace;
    std::string daemonLine;
  };
  // Clears the verify-now and exclusion flags that chose the texts.
  static CancelTexts cancelTextsFor(OlderJobState& state, const std::optional<std::string>& reason);

  // The cancel of the older job, with a reason to write or none. Its texts are written only while that job
  // runs; the monitors hear "SetResumeState" and the account's online enumeration stops in any case.
  void cancelBackupProcess(const std::optional<std::string>& reason);
  void stopBackupDueToEnumSetting() { cancelBackupProcess(std::nullopt); }
  // The account the entries act for: the running older job's, else the signed-in one.
  std::string accountOfJob() const;
  // The cancelled job's checksum records of its profile and kind go, once per job.
  void stopExecutionAndResetDBForBackupCancellation();
  // The pending backed-up paths are written after a short wait (a delayed task, never a blocked thread);
  // for a dedup-server account the profile's checksum records go too.
  void updateStatusCleanInDBInBackground();
  // Pushes the scheduler record of the details' profile to the web console, on a global queue.
  void updatescheduler(const Json& details);
  // The older route's local backup of the profile stops (when the current-jobs file lists one for it) and
  // an online backup starts 20 seconds later: one start per account and profile, however many requests
  // come while it waits.
  void stopLocalBackupAndStartOnlineBackup(std::string_view account, std::string_view inProfile,
                                           const std::string& currentJobsPath);
  // Removes "Schedule" and "CDP" from the two scheduler status files.
  void clearSchedulerBackupStatus();
  // The quota and account details of the desktop notice.
  platform::PlistDict constructDetailsforDesktopNotificationWindowForUser(std::string_view account);
  // "USEDQUOTASIZE" and "TOTALQUOTASIZE" of the account's details, in megabytes (0 when missing).
  static std::pair<double, double> getQuotaDetailsForUser(std::string_view account);
  void isBusinessUser(std::string_view account);
  // Checks the application root folder (root's, readable, 0755) and tells the monitors; grants nothing.
  bool setPermission();
  // The service says another computer adopted this one's entry of the account.
  void stopAllOperationOnMachineAdoptforUser(std::string_view account, std::string_view andDeviceID);
  // Appends to a session log: one in the console user's home with that user's rights, any other as root's
  // 0600 file. An empty or relative path writes nothing.
  void appendText(const std::string& path, const std::string& text);

 private:
  // Whether this object still stands, for the work it queued on the main loop and the global queues.
  struct Lifetime {
    std::recursive_mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
  Host host_;
  mutable std::mutex mutex_;
  OlderJobState state_;
  std::set<std::pair<std::string, std::string>> pendingOnlineStarts_;  // (account, profile), under mutex_
};

}  // namespace velmor::daemon
