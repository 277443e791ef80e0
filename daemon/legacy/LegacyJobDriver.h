// The older in-controller job driver's backup start: it checks the job (its profile, an account that
// profile's own login details name, the secure tunnel an rsync account needs, a backup set), resets the
// job's state, takes this computer's folder on the server, tells the monitors, makes the job's folder (the
// profile user's, 0700), walks the backup set with the profile user's rights on the job's queue, writes the
// numbered lists and starts both engines as that user. A job that fails before any file work ends with its
// reason; an exception fails the job and leaves the driver ready for the next. The engines' ends and the
// lists after the first two belong to the completion. Thread-safe; the walk and the engines report on the
// job's serial queue.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/apphelpers/VelmorProcessLib.h"
#include "daemon/legacy/LegacyCutoff.h"
#include "daemon/legacy/LegacyEngineEnd.h"
#include "daemon/legacy/LegacyErrorClassifier.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyJobDefaults.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/LegacyJobRecord.h"
#include "daemon/legacy/LegacyNotices.h"
#include "daemon/legacy/LegacyOutputParser.h"
#include "daemon/legacy/LegacyRestoreEntry.h"
#include "daemon/legacy/LegacyRestoreLists.h"
#include "daemon/legacy/LegacyScheduleMoveOn.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"

namespace velmor {
class UtilitySecretFiles;
}

namespace velmor::daemon {

class OlderFlowRecordBatches;
class OlderBandwidthThrottle;
class LegacyBackupWalk;
class LegacyRestoreStart;
class LegacyEngineStart;
class LegacyEngineEndDecision;
class LegacyJobClose;
struct LegacyJobRun;

struct LegacyBackupJob {
  std::string profile;
  std::string account;
  std::vector<std::string> backupSet;
  // A continuous backup sends no scheduled-job notices.
  bool continuous = true;
  // The schedule shows desktop notices.
  bool desktopNotices = false;
  // A daily or selected-days schedule of backup type 0 or 1: a low battery stops the job.
  bool batteryRule = false;
  // A scheduled backup's cut-off time of day: the engines' output stops the job once it has passed. Not
  // given: the account's cut-off settings file.
  std::optional<LegacyCutoff::TimeOfDay> cutoff;
  // The older runner's start path already holds the job state (mIsRunning) for this job and hands it over.
  bool handedOver = false;
  // When the schedule's item was due (the e-mail report's "scheduled at"); the job's start when not given.
  std::optional<std::chrono::system_clock::time_point> scheduleTime;
  // A local backup to the drive the profile's destination file names.
  bool local = false;
  // That drive is the Wi-Fi storage device: a scheduled backup sends its small files last, in a batch of
  // their own. The device is never found on this system, so only the job's caller sets this.
  bool wifiDevice = false;
};

// A restore into the location the profile's "RestorePath" file names.
struct LegacyRestoreJob {
  std::string profile;
  std::string account;
  std::vector<LegacyRestoreEntry> restoreSet;
  bool desktopNotices = false;
  // Each file to its full server path below the location; folders are not searched.
  bool mirrorPath = false;
  // As a backup job's: the older runner's start path already holds the job state for this job.
  bool handedOver = false;
  std::optional<std::chrono::system_clock::time_point> scheduleTime;
};

// How a job ended: one per job.
struct LegacyJobEnd {
  LegacyEndState state = LegacyEndState::normal;
  LegacyEndTexts texts;
  // The notification report's text; nullopt when the job sends none.
  std::optional<std::string> report;
  std::int64_t successes = 0;
  std::int64_t totalFiles = 0;
  // The job's record for the web console's log list; made once per job.
  std::optional<LegacyJobRecord::Record> record;
};

class LegacyJobDriver : public VelmorProcessLibController {
 public:
  static constexpr std::int64_t kListLimit = 950;
  // The most error text of one engine a job keeps for its end-of-job report.
  static constexpr std::size_t kErrorTextLimit = 4 * 1024 * 1024;
  static constexpr std::string_view kTunnelRequired = "Reason: The secure tunnel is required for this account.";
  static constexpr std::string_view kEmptyBackupSet =
      "Unable to perform the Backup operation, as there are no items found in the Backup set. Check the contents "
      "of the Backup set.";
  static constexpr std::string_view kEmptyLocalBackupSet =
      "Unable to perform the local Backup operation, as there are no items found in the Backup set. Check the "
      "contents of the Backup set.";
  static constexpr std::string_view kLocalNeedsStorageService =
      "Unable to perform the local Backup operation, Reason : the account is no storage-service account.";
  static constexpr std::string_view kJobFolderFailed =
      "Unable to perform the Backup operation, Reason : the job's folder cannot be made.";
  static constexpr std::string_view kStoppedAtCutoff = "Backup stopped due to cut off";
  static constexpr std::string_view kLowBattery = "Backup operation has been cancelled due to low battery.\n";
  static constexpr std::string_view kTagOnlyFolderName = "MYMAC_MAC";
  static constexpr std::string_view kRestoreLocationMissing =
      "Unable to perform the Restore operation. Reason: Restore location does not exist.";
  static constexpr std::string_view kRestoreLocationNotWritable =
      "Unable to perform the Restore operation. Reason :  Restore location does not have write permissions.";
  static constexpr std::string_view kEmptyRestoreSet =
      "Unable to perform the Restore operation, as there are no items found in the Restore set. Check the "
      "contents of the Restore set.";

  LegacyJobDriver(LegacyJobPath& path, LegacyHost& host, std::shared_ptr<platform::DispatchQueue> queue = nullptr);
  ~LegacyJobDriver() override;

  // False when the job failed before any file work or another job runs.
  bool ExecuteBackup(const LegacyBackupJob& job);
  // The restore start: the server's files into the profile's restore location, which exists, may be
  // written by the profile's user and is no system folder; one list per engine of the names below their
  // common folder, the engines as that user.
  bool ExecuteRestore(const LegacyRestoreJob& job);
  // Blocks until the walk and the first engine starts are done.
  void waitForStarts();
  bool enginesIdle() const;

  std::optional<std::string> lastFailure() const;
  std::vector<std::string> writtenLists() const;
  std::vector<std::string> pendingLists() const;
  std::vector<std::string> skippedFiles() const;
  // The ends of the jobs this driver ran, oldest first.
  std::vector<LegacyJobEnd> ends() const;
  // Retry counts of the running (or last) job's engines.
  std::pair<int, int> retryCounts() const;
  // The files the running (or last) job's small-file batch recorded; empty without a batch.
  std::vector<std::string> wifiBatchFiles() const;
  // The running (or last) job's session log; empty without one. Not from the job's queue.
  std::string sessionLogPath() const;
  // The end of that session log as the reports read it.
  std::string getDaemonLogFile() const;
  // The stored files still waiting to be marked in the file database are marked now (the cancel entry's
  // and the job close's delayed write).
  void updatePendingRecords(bool continuous);
  // The cancel entry's stop: both engines' children end; the engine ends then close the cancelled job.
  void stopEngines();
  // The number of an engine's next output file after the given one: 2 to 9,999, then 2 again.
  static int nextDataFileNumber(int current) { return current + 1 >= 10000 ? 2 : current + 1; }

  // The engines' reports: an engine's error text is classified at once; an account-level failure or a stop
  // of the job stops both engines with the job's failure and tells the clients. An engine's end retries it
  // (after a wait on the clock, the tunnel kept), gives it the next list, or, once both engines are idle,
  // ends the job in one end state and clears its running state.
  void updateProgress(std::string_view lines, VelmorProcessLib& engine) override;
  void getError(std::string_view text, VelmorProcessLib& engine) override;
  void processFinishedOfEngine(VelmorProcessLib& engine) override;

 private:
  using Run = LegacyJobRun;
  // The helpers share the driver's job, engines and lists.
  friend class LegacyBackupWalk;
  friend class LegacyRestoreStart;
  friend class LegacyEngineStart;
  friend class LegacyEngineEndDecision;
  friend class LegacyJobClose;
  bool fail(const std::string& reason, std::string_view operation = "Backup");
  // A job that the clients heard start fails before any engine runs.
  bool failStarted(Run& run, const std::string& reason, std::string_view operation = "Backup");
  // The walk or the listing of a started job failed by an exception: the job ends for the clients, its folder
  // goes, any started engine is stopped and the next job may run.
  void failDuringStart(Run& run, const std::string& reason, std::string_view operation);
  // The checks and resets both starts share; false (the job failed or another runs) ends the start.
  bool begin(const std::string& profile, const std::string& account, std::string_view operation, Run& run,
             bool handedOver);
  bool prepareJobFolder(Run& run);
  void startOutput(Run& run, std::uint64_t totalSize, std::int64_t totalFiles);
  void fireEngine(Run& run, int engine, const std::string& list, bool rerun = false);
  void closeJob(Run& run, LegacyEndState state, const std::string& reason);
  void stopBackupDueToCutoff();
  // The reset before a job (twice in a backup's start, as the start goes on: one refresh stays).
  void loadBackupDefaults(Run& run, bool writeThrottle = true);
  // The monitors hear that the job's size is known.
  void announceSizeCalculated(Run& run);
  // A job-progress message to every monitor, and to the account's applications while the console user's
  // profile is signed in to the job's account.
  void sendJobProgress(Run& run, const nlohmann::json& message);
  class Records;

  LegacyJobPath& path_;
  LegacyHost& host_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::unique_ptr<VelmorProcessLib> engineOne_;
  std::unique_ptr<VelmorProcessLib> engineTwo_;
  mutable std::mutex mutex_;
  std::optional<std::string> lastFailure_;
  std::vector<std::string> written_;
  std::vector<std::string> pending_;
  std::vector<std::string> skipped_;
  std::shared_ptr<Run> run_;
  std::vector<LegacyJobEnd> ends_;
  std::atomic<bool> closing_{false};
  // The engines' output, read on the job's queue.
  LegacyOutputParser output_;
  int dataFileNumber_ = 1;
  std::unique_ptr<Records> recordsHost_;
  std::unique_ptr<OlderFlowRecordBatches> records_;
  // Used under the job state's lock only.
  std::unique_ptr<OlderBandwidthThrottle> throttle_;
  // The end report of each job.
  LegacyNotices notices_;
  LegacyJobRecord record_;
  // The schedule's move after a scheduled job's close, and the web console's push a little later.
  std::unique_ptr<LegacyScheduleMoveOn> scheduleMoveOn_;
  // The job's reset and its one throttle refresh, on the job's queue.
  std::unique_ptr<LegacyJobDefaults> defaults_;
  std::unique_ptr<LegacyEngineStart> engineStart_;
  std::unique_ptr<LegacyEngineEndDecision> engineEnds_;
  std::unique_ptr<LegacyJobClose> jobClose_;
};

}  // namespace velmor::daemon
