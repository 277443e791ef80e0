// The controller of one older local backup ("IntLocalBackup"): the account's local backup set is copied by
// the storage-service engine manager, in its portable form, to "<volume>/<application>Local/<account>/<mpc>"
// on a mounted drive. The drive is decided before the job is recorded: a plain volume name below the volumes
// root or an absolute mount point there, mounted now, or the account's known destination; the file system's
// FAT flag comes from the mount table, never from the client. The controller reports progress to the
// account's applications at most four times a second, ends the run once (success, failure or cancel; a disk
// ejected during the run makes every end a failure to every listener), writes the local-backup marker and
// the pending index list as the profile's user, and lets the job go once the walk is done and no engine runs.
// Created, started and steered on the daemon's main thread; the manager's calls are handed to the main queue.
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
#include "daemon/legacy/LegacyWifiIndexFiles.h"
#include "platform/DispatchQueue.h"

namespace platform {
class VolumeMonitor;
}

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSLocalOperationController final : public LegacyOperationController, public LegacyEngineManagerDelegate {
 public:
  static constexpr const char* kNoFilesText = "No Files to backup";
  static constexpr const char* kEjectedText =
      "Backup failed since the selected disk for local backup was ejected. Kindly load the disk again to continue "
      "backups.\n";
  static constexpr const char* kExcludedText =
      "Some of the files/folders selected for backup may have been excluded from the operation. To view excluded "
      "files / folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Velmor "
      "application.\n";
  static constexpr const char* kTimerText = "Local backup cancelled due to initialization of Online backup\n";
  static constexpr const char* kUserCancelText = "Backup operation cancelled by the user\n";
  static constexpr const char* kDisconnectedNote =
      "\n\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.";
  static constexpr double kProgressInterval = 0.25;

  // What the destination's index updater is bound to when a run starts.
  struct IndexRun {
    ClientUser account;
    std::string mpcName;
    std::string volume;  // the drive's mount point
    bool isZTSUser = false;
    std::string profile;  // the local user the run copies as
  };
  // The destination's index updater: bound at the start, then every progress record and the run's state.
  // The daemon gives the account's updater; without one (or when it cannot be bound to the drive) the run
  // goes on unindexed and the host hears "listing databases" once.
  class IndexUpdater {
   public:
    virtual ~IndexUpdater() = default;
    virtual bool bind(const IndexRun& /*run*/) { return true; }
    virtual void addBackedUpFile(const nlohmann::json& /*record*/) {}
    virtual void setMIsLocalBackupRunning(bool /*running*/) {}
    virtual void stopDBOperation() {}
    virtual void backupOperationFinished() {}
  };

  // The volume a start's "DriveName" names: "<volumes root>/<name>" for one plain name, or an absolute path
  // that is itself a mount point below the volumes root; either must be mounted now or be the account's
  // known destination. nullopt, with the reason, for anything else.
  static std::optional<std::string> volumeForDrive(const std::string& driveName, const platform::VolumeMonitor& volumes,
                                                   const std::optional<std::string>& knownDestination,
                                                   std::string* why = nullptr);
  // "<volume>/<application>Local/<account>/<mpc>", or ending "<account>/" without a machine folder name.
  static std::string destinationPath(const std::string& volume, const std::string& account, const std::string& mpcName);

  // The volume comes from volumeForDrive; isFat from the mount table of that volume.
  ZTSLocalOperationController(LegacyStart start, LegacyHost& host, std::string volume, bool isFat,
                              std::shared_ptr<platform::Clock> clock = nullptr,
                              std::shared_ptr<platform::DispatchQueue> mainQueue = nullptr,
                              std::shared_ptr<IndexUpdater> index = nullptr);
  ~ZTSLocalOperationController() override;

  void start() override;

  // The distinct entries of the account's local backup set, read as the profile's user may; empty when the
  // file is missing, refused, no list or empty.
  std::vector<std::string> readBackupSet() const;
  const std::string& destination() const { return destination_; }
  // The engine manager of the run (none before start, or when the start ended at once).
  std::shared_ptr<ZTSOperationManager> manager() const { return manager_; }
  // The index folder of the destination ("LDBLocalFolder" over the volume and the account).
  std::string indexFolder() const;

  // OlderJobController
  void stop() override;
  void pause() override;
  void resume() override;
  void setStoppedByTimer(bool timer) override { stoppedByTimer_.store(timer); }
  // Passed to the manager, which notes it when the volume held part of the set.
  void volumeUnmountNotificationForVolumeName(const std::string& volume) override;
  bool isPaused() const override { return paused_.load(); }
  std::optional<JobProgressMessage> pauseStateMessage() const override;
  bool isRetrying() const override { return retrying_.load(); }
  bool hasWifiSmallFilesTransferStarted() const override { return smallFilesStarted_.load(); }

  // LegacyEngineManagerDelegate
  void operationDidStart() override;
  void backupsetSizeCalculationDidFinishSuccessfully() override;
  void operationDidReceiveData(const nlohmann::json& record) override;
  void operationDidReceiveErrors(const std::string& message, const std::optional<std::string>& file) override;
  void operationStartedRetrying() override;
  void operationDidFinishSuccessfully() override;
  void operationDidFailWithError(const std::string& message) override;
  void operationDidFailWithOverQuota(const std::string& message) override { operationDidFailWithError(message); }
  void operationDidCancel() override;
  void bandwidthThrottleValueDidChanged(const std::string& value, const std::string& key) override;
  void isLessThan3MBBackupStartedDidChange(bool started) override;
  bool EnableExcludeHiddenFiles() override { return LegacyOperationController::EnableExcludeHiddenFiles(); }
  void setEnginesStopped(bool stopped) override;
  void setMEnumerationDone(bool done) override { enumerationDone_.store(done); }
  void setMTotalFileCount(std::int64_t count) override;
  std::string sessionFilePath() override { return files_.sessionLogPath(); }
  const LegacyBackupSessionFiles& sessionFiles() const { return files_; }

  // The Wi-Fi device route (the engine manager takes it only for a Wi-Fi disk, which no account has in this
  // build): a finished batch's index files, a transfer's progress, and a failed batch's files.
  void renameDktFileWithIndex(const std::string& index) override;
  void operationDidReceiveDataForWifiDevice(const nlohmann::json& record, bool managerRunning);
  void reduceSuccessCountWithCount(std::int64_t count) override;
  const LegacyWifiIndexFiles& wifiIndexFiles() const { return wifi_; }

 private:
  void onMain(std::function<void(ZTSLocalOperationController&)> step);
  bool claimEnd();
  struct Counts {
    std::int32_t present = 0, now = 0, failed = 0, considered = 0;
    std::uint64_t bytes = 0;
  };
  Counts counts() const;
  nlohmann::json endData(const Counts& counts) const;
  platform::PlistDict uploadDetails(const Counts& counts, bool withFailures) const;
  void finishWithCounts(RunEnd end, const Counts& counts);
  // The run's disk-ejected flag, read and cleared.
  bool takeEjected();
  void index(const std::function<void(IndexUpdater&)>& call);
  void successEnd();
  void failureEnd(const std::string& error);
  void cancelEnd();
  void writeMarker();
  void releaseWhenStopped();

  std::shared_ptr<platform::DispatchQueue> main_;
  std::shared_ptr<IndexUpdater> index_;
  std::string volume_;
  bool isFat_ = false;
  std::string destination_;
  std::shared_ptr<ZTSOperationManager> manager_;
  std::vector<std::string> backupSet_;
  LegacyBackupSessionFiles files_;
  LegacyWifiIndexFiles wifi_;
  bool ended_ = false;
  bool began_ = false;
  bool showPercentage_ = false;
  bool isWifiDevice_ = false;
  std::optional<platform::Clock::SteadyTime> lastProgress_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> retrying_{false};
  std::atomic<bool> enumerationDone_{false};
  std::atomic<bool> stoppedByTimer_{false};
  std::atomic<bool> smallFilesStarted_{false};
  std::atomic<std::int32_t> totalFileCount_{0};
  mutable std::mutex mutex_;
  int enginesStopped_ = 0;
  std::optional<JobProgressMessage> pauseState_;
};

}  // namespace velmor::daemon
