// The daemon's record databases of backed-up files: initLDB schedules the 30-second poll (and the
// 48-hour unlimited-plan cleanup) on the main run loop; each tick starts the local destinations' merge and,
// when no run is going, takes the first account of the pending-update file and runs its update on a
// thread the object owns. At most one run at a time; the flag that says so is lowered on every way out of
// a run, and a run's details go to the account it captured at start. Owned by the daemon controller.
// poll(), initLDB() and uninitializeLDB() on the main loop's thread; the rest from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "daemon/console/LocalDestinationRecords.h"
#include "daemon/console/MachineDetailsUpload.h"
#include "daemon/console/RecordDatabaseRunSteps.h"
#include "platform/PlistValue.h"

namespace platform {
class Clock;
class DispatchQueue;
class RunLoop;
class Timer;
}  // namespace platform

namespace velmor::daemon {

class RecordDatabaseHost;

class RecordDatabaseController : public RecordDatabaseRunSteps {
 public:
  // Requires: the host outlives the controller. A clock of nullptr is the real one.
  explicit RecordDatabaseController(RecordDatabaseHost& host, std::shared_ptr<platform::Clock> clock = nullptr);
  // Stops the timers and waits for a run and a merge that are going.
  ~RecordDatabaseController() override;
  RecordDatabaseController(const RecordDatabaseController&) = delete;
  RecordDatabaseController& operator=(const RecordDatabaseController&) = delete;

  // Test seams: the run's calls, the mount table and the profiles of the local destinations, the uploader.
  void setRunSteps(std::shared_ptr<RecordDatabaseRunSteps> steps);
  void setLocalDestinations(std::unique_ptr<LocalDestinationRecords> records);
  void setMachineDetailsUpload(MachineDetailsUpload upload);
  // The later subsystems' calls: automatic sync, the server listing, the unlimited-plan cleanup.
  void setPerformAutosync(std::function<void(const std::string& account)> call);
  void setPerformListing(std::function<void(const std::string& account)> call);
  void setUnlimitedPlanCleanup(std::function<void()> call);

  // --- Lifecycle and poll ---
  // Requires: on the loop's thread, once. The poll interval is the setting "RecordDatabasePollSeconds"
  // (30 by default), the unlimited-plan cleanup's "UnlimitedCleanupIntervalSeconds" (48 hours).
  void initLDB(platform::RunLoop& loop);
  void uninitializeLDB();
  // Deletes every regular file ending in ".progress" below the application root, never following a link.
  void deleteProgressFiles();
  void poll();
  // Waits until the run and the local merge that are going have ended (tests, shutdown).
  void waitForRuns();
  void waitForLocalMerge();

  // --- Runs ---
  void updateDatabase(const std::string& account);
  void performPostScheduleOperationForDedupUser(const std::string& account);
  bool isLDBOperationInProgress() const { return inProgress_.load(); }
  std::string ldbUserName() const;

  // --- Details of the running account ---
  std::optional<platform::PlistValue> ldbDetailForKey(std::string_view key) const;
  void setLDBDetail(std::optional<platform::PlistValue> value, std::string_view key);
  // The same on the details of the daemon's current account.
  std::optional<platform::PlistValue> backupUserDetailForKey(std::string_view key) const;
  void setBackupUserDetail(std::optional<platform::PlistValue> value, std::string_view key);

  // --- Pending-update file ---
  void removeUser(std::string_view account);
  // Adds the daemon's current account with the given backup paths.
  void notifyDaemonWithOpCode(std::string_view opCode, const std::vector<std::string>& selectedPaths = {});
  // Adds the named account: the end of every backup calls it with "bckp".
  void notifyDaemonWithOpCode(std::string_view opCode, const std::vector<std::string>& forbackupset,
                              std::string_view forUser, std::string_view inProfile);
  bool shouldContinueAutoSyncForUser(std::string_view account) const;
  bool isAutosyncEnabledForUser(std::string_view account) const;

  // --- Local destinations ---
  void updateLocalDBinBackground();
  // Queued on a serial queue of its own, so a merge never holds up the client link; requests beyond
  // kMaxWaitingDeletes waiting are dropped with a trace.
  void deleteRecordInLocalDB(const nlohmann::json& data);
  // Waits until the queued delete requests have run (tests, shutdown).
  void waitForDeletes();
  static constexpr int kMaxWaitingDeletes = 16;
  // Runs of one account in a row whose last merge did not complete before its pending entry is dropped (its
  // change files stay in the record folder for the run the next change brings).
  static constexpr int kMergeAttempts = 3;

  // --- The daemon's own run steps ---
  bool mergeRecordDatabase(const std::string& folder, const std::string& account) override;
  void performAutosync(const std::string& account) override;
  void performListingUsingCGIScript(const std::string& account) override;
  void SystemInfoUpdate(const std::string& account) override;
  void updateLDBforSize(const std::string& account) override;

 private:
  class RunGuard;
  void startRun(const std::string& account, bool dedup);
  void runUpdate(const std::string& account);
  // The finished change files the account's signed-in profiles' applications left in their own folders
  // go into the record folder, ready for the merge.
  void takeUserChangeFiles(const std::string& account, const std::string& folder);
  void runDedup(const std::string& account);
  void resetScheduleMarks(const std::string& account);
  void startLocalMerge();
  RecordDatabaseRunSteps& steps();

  RecordDatabaseHost& host_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<RecordDatabaseRunSteps> steps_;
  std::unique_ptr<LocalDestinationRecords> local_;
  std::unique_ptr<MachineDetailsUpload> machineDetails_;
  std::function<void(const std::string&)> autosync_, listing_;
  std::function<void()> unlimitedPlanCleanup_;

  std::unique_ptr<platform::Timer> pollTimer_, cleanupTimer_;

  std::atomic<bool> inProgress_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> failedMerges_;  // guarded by mutex_
  std::string ldbUserName_;
  std::thread run_;
  std::thread localMerge_;
  std::atomic<bool> localMergeRunning_{false};
  std::shared_ptr<platform::DispatchQueue> deletes_;
  std::atomic<int> waitingDeletes_{0};
};

}  // namespace velmor::daemon
