// The controller of one older online backup ("IntBackup") of a storage-service account: it sets up the
// storage-service engine manager over the account's backup set, steers it (pause, resume, stop, bandwidth),
// reports its progress to the account's applications at most four times a second and ends the run once,
// as a success, failure or cancel, with its session record, upload and day's record; the job is released
// once the manager's engines have stopped. An rsync account's backup runs on the rsync engine manager.
// Created, started and steered on the daemon's main thread; the manager's calls from its run thread are
// handed to the main queue, where every end and the release run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyEngineManagerDelegate.h"
#include "daemon/legacy/LegacyOperationController.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class ZTSOperationManager;
class RsyncOperationManager;

class ZTSOperationController final : public LegacyOperationController, public LegacyEngineManagerDelegate {
 public:
  static constexpr const char* kNoFilesText = "No Files to backup";
  static constexpr const char* kBadMachineFolderText = "The machine folder name is not one plain folder name.";
  // At most one "InProgress" message in this time.
  static constexpr double kProgressInterval = 0.25;

  // The main queue is the daemon's main loop unless a test gives one.
  ZTSOperationController(LegacyStart start, LegacyHost& host, std::shared_ptr<platform::Clock> clock = nullptr,
                         std::shared_ptr<platform::DispatchQueue> mainQueue = nullptr);
  ~ZTSOperationController() override;

  void start() override;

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
  const LegacyBackupSessionFiles& sessionFiles() const { return files_; }

 private:
  // Runs the step on the main queue while the controller lives.
  void onMain(std::function<void(ZTSOperationController&)> step);
  // The one end of the run: true for the first end, false for every later one.
  bool claimEnd();
  struct Counts {
    std::int32_t present = 0, now = 0, failed = 0;
    std::uint64_t bytes = 0;
    std::int32_t considered() const { return present + now + failed; }
  };
  // The manager's counts (none before it exists).
  Counts counts() const;
  nlohmann::json endData() const;
  platform::PlistDict uploadDetails() const;
  void finishWithCounts(RunEnd end, const Counts& counts);
  // The counts of the run's summary file.
  void summaryBlock(const Counts& counts);
  void successEnd();
  void failureEnd(const std::string& error);
  void cancelEnd();
  // Lets the job go once enumeration is done and no engine runs, looking again every second.
  void releaseWhenStopped();

  std::shared_ptr<platform::DispatchQueue> main_;
  std::shared_ptr<ZTSOperationManager> manager_;
  // The engine manager of an rsync account's run (in place of manager_).
  std::shared_ptr<RsyncOperationManager> rsync_;
  void startRsync();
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
