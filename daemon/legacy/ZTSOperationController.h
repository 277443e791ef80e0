// The controller of one older online backup ("IntBackup") of a storage-service account: it sets up the
// storage-service engine manager over the account's backup set, steers it (pause, resume, stop, bandwidth),
// reports its progress to the account's applications at most four times a second and ends the run once,
// as a success, failure, cancel or over quota, with its session record, upload and day's record; the job is
// released once the manager's engines have stopped. Its images go to the account's thumbnail manager and its
// finished files to the account's listing database, whose writes the success end waits for on a timer. It
// also keeps the account's quota figures. An rsync account's backup runs on the rsync engine manager.
// Created, started and steered on the daemon's main thread; the manager's calls from its run thread are
// handed to the main queue, where every end and the release run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyEngineManagerDelegate.h"
#include "daemon/legacy/LegacyOperationController.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class BackupListingFeed;
class ThumbnailOperationManager;
class ZTSOperationManager;
class RsyncOperationManager;

class ZTSOperationController final : public LegacyOperationController, public LegacyEngineManagerDelegate {
 public:
  static constexpr const char* kNoFilesText = "No Files to backup";
  static constexpr const char* kBadMachineFolderText = "The machine folder name is not one plain folder name.";
  static constexpr const char* kOverQuotaText = "Backup operation failed with over quota";
  static constexpr const char* kUpgradeText =
      "You have utilized the allocated storage space. For further backups, upgrade your account.";
  // At most one "InProgress" message in this time.
  static constexpr double kProgressInterval = 0.25;
  // The success end (and the cancel end of an account of type 2) goes on this long after the listing
  // database was asked to write what it holds.
  static constexpr std::chrono::seconds kDatabaseWait{5};

  // What the ends read of the run: the storage-service manager's counts and facts.
  struct RunFacts {
    std::int32_t present = 0, now = 0, failed = 0;
    std::uint64_t bytes = 0;
    // Items of the set were left out by the exclusion settings.
    bool excluded = false;
    // Volumes of the set that were unmounted while the run walked them.
    std::set<std::string> ejected;
    std::int32_t considered() const { return present + now + failed; }
  };
  // A run driven by another engine manager (a scripted one) gives its facts here.
  void setRunFacts(std::function<RunFacts()> facts) { runFacts_ = std::move(facts); }

  // The main queue is the daemon's main loop unless a test gives one.
  ZTSOperationController(LegacyStart start, LegacyHost& host, std::shared_ptr<platform::Clock> clock = nullptr,
                         std::shared_ptr<platform::DispatchQueue> mainQueue = nullptr);
  ~ZTSOperationController() override;

  void start() override;
  // The account's thumbnail manager (given the run's folder on the server) and listing database for this
  // run; start() takes them, a run driven by hand takes them before its first call.
  void takeAccountHelpers();

  // The distinct entries of the account's backup set file, read as the profile's user may; empty when the
  // file is missing, refused, no list or empty.
  std::vector<std::string> readBackupSet() const;
  // The session status of a failure end: "Success*" when some files failed but at most threshold percent of
  // those tried, unless the server could not be reached; else "Failure".
  static std::string failureStatus(std::int32_t failed, std::int32_t backedUp, const std::string& error,
                                   int threshold = 5);
  // Why a run was stopped, as the client's marks before the stop say.
  struct StopFlags {
    bool backupSetChange = false, verifyNow = false, excludeModified = false, timerBackup = false;
  };
  // The summary's line of a cancel: the first reason that holds.
  static std::string cancelReason(const StopFlags& flags);
  // Whether the account's dedup enumeration is on: its status file does not say "EnumerationStatus" "0".
  bool dedupEnumerationOn() const;
  // Stores a whole-number throttle value under the key last reported, at the top level of the daemon's
  // preference file (written whole, root-owned); anything else writes nothing.
  static bool storeBandwidthValue(const std::string& preferenceFile, const std::string& key, const std::string& value);
  // Whether the backup makes a thumbnail of the file: its extension names an image kind.
  static bool isSupportedFileType(const std::string& path);

  // The account's quota figures in megabytes from its user-details file ({0, 0} without one; a missing
  // total reads 5120, a used figure of 0 or less 0); the file's other keys come along.
  platform::PlistDict getQuotaDetails() const;
  // Stores both figures, scrambled; nothing is written for a total of 0 or less.
  bool updateQuotaDetails(const platform::PlistDict& quota) const;
  // The used figure from the sizes the listing database holds; a database that does not open leaves the
  // stored figure as it was.
  bool updateQuotaAfterBackupUsingLDB() const;
  void updateQuotaOfRsyncAcc(const platform::PlistDict&) const {}
  // A volume was unmounted: only a storage-service manager keeps track of it.
  void volumeUnmountNotificationForVolumeName(const std::string& volume) override;

  // OlderJobController
  void stop() override;
  void pause() override;
  void resume() override;
  void bandwidthChanged(const std::string& value) override;
  void setBackupSetChange(bool change) override { stopFlags_.backupSetChange = change; }
  void setVerifyNow(bool verify) override { stopFlags_.verifyNow = verify; }
  void setExcludeSettingsModified(bool modified) override { stopFlags_.excludeModified = modified; }
  void setStoppedByTimer(bool timer) override { stopFlags_.timerBackup = timer; }
  bool isPaused() const override { return paused_.load(); }
  std::optional<JobProgressMessage> pauseStateMessage() const override;
  bool isRetrying() const override { return retrying_.load(); }

  // LegacyEngineManagerDelegate
  void operationDidStart() override;
  void backupsetSizeCalculationDidFinishSuccessfully() override;
  void operationDidReceiveData(const nlohmann::json& record) override;
  void operationDidReceiveErrors(const std::string& message, const std::optional<std::string>& file) override;
  void operationStartedRetrying() override;
  void operationDidFinishSuccessfully() override;
  void operationDidFailWithError(const std::string& message) override;
  void operationDidFailWithOverQuota(const std::string& message) override;
  void operationDidCancel() override;
  void bandwidthThrottleValueDidChanged(const std::string& value, const std::string& key) override;
  bool EnableExcludeHiddenFiles() override { return LegacyOperationController::EnableExcludeHiddenFiles(); }
  void setEnginesStopped(bool stopped) override;
  void setMEnumerationDone(bool done) override { enumerationDone_.store(done); }
  void setMTotalFileCount(std::int64_t count) override;
  std::string sessionFilePath() override { return files_.sessionLogPath(); }
  // Taken from the host on the main loop before the run starts; the run thread only reads it.
  std::shared_ptr<velmor::DataBaseController> fileDatabase() override { return database_; }
  bool isEnumerationInProgress() override {
    return host().isEnumerationInProgressForUser(startValues().account, startValues().profile.name, "Online");
  }
  void restartBackupSetWalk() override {
    host().restartBackupSetWalk(startValues().account, startValues().profile.name, "Online");
  }
  int checksumInsertionState() override {
    return host().isChecksumInsertionInProgressForUser(startValues().account, startValues().profile.name, "Online");
  }
  const LegacyBackupSessionFiles& sessionFiles() const { return files_; }

 private:
  // Runs the step on the main queue while the controller lives.
  void onMain(std::function<void(ZTSOperationController&)> step);
  // The one end of the run: true for the first end, false for every later one.
  bool claimEnd();
  using Counts = RunFacts;
  enum class EndKind { success, failure, cancel, overQuota };
  // The manager's counts (none before it exists).
  Counts counts() const;
  nlohmann::json endData() const;
  platform::PlistDict uploadDetails() const;
  void finishWithCounts(RunEnd end, const Counts& counts, EndKind kind);
  // The counts of the run's summary file.
  void summaryBlock(const Counts& counts);
  // Asks the listing database to write what it holds (off the main loop), then runs the rest of the end on
  // the main loop once the wait has passed; at once without a listing database.
  void afterDatabaseWrites(bool success, std::function<void(ZTSOperationController&)> rest);
  // Account type 1: the checksums recorded for the profile's set go.
  void deleteChecksumRecords();
  // The paths gathered since the last full batch go to the thumbnail manager as the last batch.
  void residualThumbnails();
  void successEnd();
  void successEndAfterWait();
  void failureEnd(const std::string& error);
  void overQuotaEnd(const std::string& error);
  void cancelEnd();
  void cancelEndAfterWait();
  // One progress record (Interfaces of the progress step), on the main queue.
  void handleRecord(const nlohmann::json& record);
  // A message of the session record, handed to its writer in blocks.
  void operationMessage(std::string_view text);
  // The waiting lines of the run's files and its record go out.
  void flushLines();
  // The time of a file's line in the session log.
  std::string lineTime();
  // Lets the job go once enumeration is done and no engine runs, looking again every second.
  void releaseWhenStopped();

  std::shared_ptr<platform::DispatchQueue> main_;
  std::shared_ptr<ZTSOperationManager> manager_;
  std::shared_ptr<velmor::DataBaseController> database_;
  // The engine manager of an rsync account's run (in place of manager_).
  std::shared_ptr<RsyncOperationManager> rsync_;
  void startRsync();
  std::function<RunFacts()> runFacts_;
  std::shared_ptr<ThumbnailOperationManager> thumbnails_;
  std::set<std::string> thumbnailed_;
  std::string pendingMessages_;
  std::size_t pendingCount_ = 0;
  bool lastEndsWithLineFeed_ = false;
  std::optional<std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>> lineTimeSecond_;
  std::string lineTimeText_;
  std::shared_ptr<BackupListingFeed> listing_;
  std::int64_t totalFiles_ = 0;
  std::vector<std::string> backupSet_;
  LegacyBackupSessionFiles files_;
  bool ended_ = false;
  bool began_ = false;
  StopFlags stopFlags_;
  bool showPercentage_ = false;
  std::optional<platform::Clock::SteadyTime> lastProgress_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> retrying_{false};
  std::atomic<bool> enumerationDone_{false};
  std::string bandwidthKey_;
  mutable std::mutex mutex_;
  // Raised by the manager at each engine start and at its finish; traced by the release.
  int enginesStopped_ = 0;
  std::optional<JobProgressMessage> pauseState_;
};

}  // namespace velmor::daemon
