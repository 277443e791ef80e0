// The engine manager of one older storage-service backup or restore: it runs the storage utility as two
// child processes ("engines") of the profile's user over numbered lists in the account's work folder. It
// keeps the run's set-up, its flags and counters and the work folder's control files (cancel, bandwidth);
// the run itself is in the parts it owns: the backup run (walk and filtration), the list writer, the engine
// starter (command lines) and the completion (load sharing, retries, the one outcome).
// Threads: set-up, pause, cancel and the engines' callbacks on the main loop; a backup's walk and list
// writing on the manager's run thread, joined when the manager goes; engine starts are handed to the main
// loop and waited for. Counters take the manager's recursive lock; flags are atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/apphelpers/VelmorProcessLib.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/ConsoleStatusPusher.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/legacy/LegacyDelayedCalls.h"
#include "daemon/legacy/LegacyEngineManager.h"
#include "daemon/legacy/LegacyRestoreEntry.h"
#include "daemon/legacy/LegacyEngineManagerDelegate.h"
#include "daemon/legacy/LegacyManagerSetup.h"
#include "daemon/legacy/ZTSErrorState.h"
#include "daemon/legacy/ZTSErrorVocabulary.h"
#include "daemon/legacy/ZTSLiveErrors.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class ZTSBackupRun;
class ZTSListWriter;
class ZTSErrorFiles;
class ZTSEngineStarter;
class ZTSCompletion;
class ZTSProgress;
class ZTSRestoreRun;
class ZTSWifiTransfer;
struct LegacyRestoreEntry;

class ZTSOperationManager final : public LegacyEngineManager,
                                  public LegacyManagerSetup,
                                  public VelmorProcessLibController {
 public:
  static constexpr int kOnlineListLimit = 950;
  static constexpr int kLocalListLimit = 1500;
  static constexpr std::string_view kWifiDeviceUnavailable =
      "The backup to a Wi-Fi storage device is not available in this build.";

  // The main queue runs engine starts and callbacks (the daemon's main loop unless a test gives one).
  explicit ZTSOperationManager(std::shared_ptr<platform::Clock> clock = nullptr,
                               std::shared_ptr<platform::DispatchQueue> mainQueue = nullptr);
  ~ZTSOperationManager() override;
  ZTSOperationManager(const ZTSOperationManager&) = delete;
  ZTSOperationManager& operator=(const ZTSOperationManager&) = delete;

  // ---- set-up, in the order the controllers call it ----
  void setUserType(int type) { userType_ = type; }
  int userType() const { return userType_; }
  // Keeps the account and sets the dedup flag from the type set before (1 and 2 are dedup servers).
  void setUserobject(ClientUser user);
  bool isDedupServer() const { return isDedupServer_; }
  // Stored with a leading "/".
  void setDestinationPath(const std::string& path);
  void setProxyObjectWithSettingsFile(const std::optional<std::string>& path);
  void setProxy(ProxyController proxy) { proxy_ = std::move(proxy); }
  void setMIsRelativeBackup(bool v) { isRelativeBackup_ = v; }
  void setMIsLocalBackup(bool v) { isLocalBackup_ = v; }
  void setMIsLocalRestore(bool v) { isLocalRestore_ = v; }
  void setMIsWifiDevice(bool v) { isWifiDevice_ = v; }
  void setIsVelmorWifiDevice(bool v) { isVelmorWifiDevice_ = v; }
  void setIsFatFS(bool v) { isFatFS_ = v; }
  bool mIsLocalBackup() const { return isLocalBackup_; }
  bool mIsLocalRestore() const { return isLocalRestore_; }
  bool mIsWifiDevice() const { return isWifiDevice_; }
  bool isFatFS() const { return isFatFS_; }
  // The restore set: server paths of files (folders need the restore search).
  void setRestoreEntries(std::vector<LegacyRestoreEntry> entries);
  // A local restore's files, grouped by parent folder, which are looked up in the drive's index.
  void setLocalFileGroups(std::vector<LegacyFileGroup> groups);
  // A restore of a folder as it was at an earlier version: the folder searches take the files of that
  // version under their stored versions' names.
  void setFolderVersionRestore(bool folderVersionRestore, std::int64_t version) {
    isFolderVersionRestore_ = folderVersionRestore;
    folderVersion_ = version;
  }
  // Whether the account's dedup enumeration is on (its status file does not say "0").
  void setDedupEnumerationOn(bool on) { dedupEnumerationOn_ = on; }
  // The dedup device's id and server root (the device-information file).
  void setDeviceIdAndServerRoot(std::string deviceId, std::string serverRoot);
  // Reads them from the account's device-information file, as a dedup account's backup does at its start;
  // a value that is not one path component is not taken. A missing file leaves both as they were.
  void fetchDeviceIdAndServerRoot();
  const std::string& userDeviceID() const { return deviceId_; }
  const std::string& userServerRoot() const { return serverRoot_; }
  // A dedup account's restore: the device it restores from, the folder below the restore location named
  // after that device, and whether it reads the trash.
  void setRestoreDevice(std::string deviceId, std::string nickName, bool fromTrash) {
    restoreDeviceId_ = std::move(deviceId);
    restoreNickName_ = std::move(nickName);
    restoreFromTrash_ = fromTrash;
  }
  // A dedup account's restore of a snapshot: its folders are searched as they were at the end date (the
  // application's seconds since 1970). False, and no snapshot, for a date that is not digits alone.
  bool setSnapshotRestore(const std::string& endDate) {
    if (endDate.empty() || endDate.size() > 20 || endDate.find_first_not_of("0123456789") != std::string::npos)
      return false;
    snapshotEndDate_ = endDate;
    return true;
  }
  // A local restore's drive (the mounted volume), whose index its folder searches read, and the machine
  // folder its index rows without a machine name belong to.
  void setLocalRestoreDrive(std::string drive, std::string mpcName) {
    localDrive_ = std::move(drive);
    localMpcName_ = std::move(mpcName);
  }
  // The account's file database, asked for when a dedup server account's failed file is to be marked.
  void setFileDatabase(std::function<std::shared_ptr<DataBaseController>()> database) {
    database_ = std::move(database);
  }
  // The web console's progress channels of the profile (the controller's console link); none: no items.
  void setConsoleChannels(ConsoleStatusPusher::Channels channels) { consoleChannels_ = std::move(channels); }
  // The writer's pause after each engine start (one second unless a test sets another).
  void setWriterPause(std::chrono::milliseconds pause) { writerPause_ = pause; }
  // Called on the writing thread before each list's file is written (tests hold the writer there).
  void setBeforeListWrite(std::function<void(const std::string& listPath)> hook);
  // Whether the running system may run a second engine for a Wi-Fi device (a current system may).
  static constexpr bool kSystemRunsTwoWifiEngines = true;

  // The throttle reads the account's entry of the preference list.
  platform::PlistDict throttlePreferences() const override;

  // ---- work folder and control files ----
  std::string listBase(bool wifi) const;


  // ---- LegacyEngineManager ----
  void startBackup() override;
  void startRestore() override;
  void pause(bool paused) override;
  void CancelBackupProcess() override;
  void CancelRestoreProcess() override { CancelBackupProcess(); }
  bool isRunning() const override { return running_.load(); }
  void setRunningState(bool running) { running_.store(running); }
  void cancleAllperformSelector() override;
  // The controller has ended the run: the walk and both engines stop, and nothing of the run goes on
  // (no retry, no further list, no outcome of its own).
  void StopBackupSizeCalculation();
  // The network is reachable again (main loop): an engine waiting to retry runs now; a run that cannot go
  // on (cancelled, under maintenance, over quota) stops its engines and ends.
  void networkRechable();
  // The account's files on the server, listed by the storage utility, path to size (blocks the caller; see
  // ZTSRestoreRun); error holds the text of a listing that failed.
  std::map<std::string, std::string> remoteRestoreEnumeratorAtPathZTS(std::optional<std::string>& error);
  // Whether the engine waits for a retry (main loop).
  bool engineRetryPending(int engine) const;

  // ---- volumes and estimates ----
  // A missing set entry below the volumes root whose volume is not mounted and writable is an ejected one.
  void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path);
  void volumeUnmountedDuringBackup(const std::string& volume);
  std::set<std::string> ejectedVolumeSetForInteractiveBackup() const;
  // Seconds left: elapsed x remaining / done, 5 when that is below 1.
  static std::int32_t calculateEstimatedTime(double remaining, double done, std::int32_t elapsed);
  // The executable's resource key of an account type.
  static std::string executableKeyForUserType(int type);

  // ---- run state read by the controller and the parts ----
  bool mIsBackupCancel() const { return cancelled_.load(); }
  bool mPauseState() const { return paused_.load(); }
  // The service said the account is under maintenance (the run stops and fails with that reason).
  bool underMaintenance() const {
    std::lock_guard lock(counters_);
    return errors_.maintenance;
  }
  int listLimit() const { return listLimit_.load(); }
  std::int64_t mTotalBytes() const;
  std::int32_t mFailureCount() const;
  std::int32_t mSuccessCount() const;
  // Updates kept after a failed verification; the files done without them (never below 0; asking again
  // subtracts nothing more).
  std::int32_t verificationFailedCount() const;
  std::int32_t succesFileCount() const;
  // The files the run considers: those the walk found, less those that vanished.
  std::int64_t filesConsideredForBackup() const;
  // Files found in sync, and the bytes counted as transferred and in sync.
  std::int32_t mFileInSyncCount() const;
  std::uint64_t mTotalBackedupSize() const;
  std::uint64_t mTotalSyncSize() const;
  std::uint64_t excludedFilesCount() const;
  // The lists of the family in place (written, every number below this one).
  int listsWritten(bool wifi) const;
  bool isEngineStarted(int engine) const { return engine == 1 ? engine1Started_.load() : engine2Started_.load(); }
  bool shouldStartEngineTwo() const { return shouldStartEngineTwo_.load(); }
  void setShouldStartEngineTwo(bool v) { shouldStartEngineTwo_.store(v); }
  bool isLessThan3MBBackupStarted() const { return lessThan3MBStarted_.load(); }
  void setIsLessThan3MBBackupStarted(bool started);
  // The argv of the engine's last start (tests and traces).
  std::vector<std::string> lastArguments(int engine) const;
  VelmorProcessLib& engine(int number) { return number == 1 ? *engineOne_ : *engineTwo_; }
  // The transfer path of a Wi-Fi storage device destination.
  ZTSWifiTransfer& wifiTransfer() { return *wifi_; }

  // VelmorProcessLibController (main loop)
  void updateProgress(std::string_view lines, VelmorProcessLib& OfEngine) override;
  void getError(std::string_view text, VelmorProcessLib& OfEngine) override;
  void processFinishedOfEngine(VelmorProcessLib& runner) override;

 private:
  friend class ZTSBackupRun;
  friend class ZTSListWriter;
  friend class ZTSEngineStarter;
  friend class ZTSCompletion;
  friend class ZTSProgress;
  friend class ZTSRestoreRun;
  friend class ZTSLiveErrors;
  friend class ZTSErrorFiles;
  friend class ZTSDatabaseUploads;
  friend class ZTSWifiTransfer;

  void resetRun();
  // The console's items of a run: preparing ones from its start, progress, and the stop item at its end.
  void startConsoleItems();
  void consoleProgress(const nlohmann::json& record);
  void stopConsoleItems();
  // A critical error ends the run now: both engines stop and the message is its one outcome.
  void reportCritical(const std::string& message);
  // A file that vanished (or whose name is too long) leaves the considered counts once in the run, when
  // the walk is over; failed-file counts are lowered too when asked. Take the counters lock.
  void noteVanished(const std::string& file);
  void takeOutVanished(bool lowerFailures);
  // A dedup server account's failed file: its checksum is no longer considered, so a later run sends it
  // again. True when the file was not marked before in this run (the caller counts it).
  bool markFailedDedupFile(const std::string& path);

  int userType_ = 0;
  bool isDedupServer_ = false;
  std::optional<ProxyController> proxy_;
  bool isRelativeBackup_ = false;
  bool isLocalBackup_ = false;
  bool isLocalRestore_ = false;
  bool isWifiDevice_ = false;
  bool isVelmorWifiDevice_ = false;
  bool isFatFS_ = false;
  bool dedupEnumerationOn_ = true;
  std::string deviceId_;
  std::string serverRoot_;
  std::string restoreDeviceId_;
  std::string restoreNickName_;
  bool restoreFromTrash_ = false;
  std::optional<std::string> snapshotEndDate_;
  std::string localDrive_;
  std::string localMpcName_;
  bool isFolderVersionRestore_ = false;
  std::int64_t folderVersion_ = 0;
  std::string tempDestination_;
  std::chrono::milliseconds writerPause_{1000};

  ConsoleStatusPusher::Channels consoleChannels_;
  std::unique_ptr<ConsoleStatusPusher> pusher_;
  std::unique_ptr<UtilitySecretFiles> secrets_;
  std::string passwordFile_;
  std::string keyFile_;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> enumerationDone_{false};
  // Every list of the run is written (the walk's end comes before its last lists).
  std::atomic<bool> listsComplete_{false};
  std::atomic<bool> engine1Started_{false};
  std::atomic<bool> engine2Started_{false};
  std::atomic<bool> shouldStartEngineTwo_{true};
  std::atomic<bool> lessThan3MBStarted_{false};
  std::atomic<bool> outcomeSent_{false};
  std::atomic<int> listLimit_{kOnlineListLimit};

  // A list's number is taken before its file is written; the list counts as in place once the writer is
  // done with its file, and engines are given lists below the in-place count only.
  int listNumber_ = 0;         // next ordinary list number
  int listNumberWifi_ = 0;     // next small-file list number
  int listCount_ = 0;          // ordinary lists in place: every number below it
  int listCountWifi_ = 0;      // small-file lists in place
  std::set<int> inPlaceAhead_[2];  // lists in place above a number still being written (ordinary, small-file)
  int onTheFly_ = -1;          // last ordinary list handed to an engine
  int onTheFlyWifi_ = -1;
  std::int64_t totalBytes_ = 0;
  std::int64_t totalFiles_ = 0;
  platform::Clock::SteadyTime runStarted_{};
  std::int32_t failureCount_ = 0;
  std::int32_t successCount_ = 0;
  // Files of a database-fed upload the server already held (or that were linked to held content).
  std::int32_t dedupInSync_ = 0;
  // Their bytes: done as much as the engines' bytes in every progress record.
  std::uint64_t dedupInSyncBytes_ = 0;
  std::uint64_t excludedCount_ = 0;
  std::optional<platform::Clock::SteadyTime> pauseStarted_;
  double pausedSeconds_ = 0;
  std::set<std::string> ejected_;
  std::vector<std::string> lastArguments_[2];
  std::string errorText_;
  // The error classes of the run and the tables that set them; an engine marked to run again; an engine
  // whose run counted a failed file; the error text each engine's end already read; the files an online
  // backup's engine is not to send again.
  ZTSErrorState errors_;
  ZTSErrorVocabulary vocabulary_{errors_};
  bool retryFlag_[2] = {false, false};
  bool fileFailed_[2] = {false, false};
  std::string engineErrorText_[2];
  std::set<std::string> skipped_[2];
  std::int32_t verificationFailed_ = 0;
  // Files whose reason went to the session log as it arrived; files taken out of the considered counts,
  // and those waiting for the walk's end to be; a dedup account's files marked failed.
  std::set<std::string> toldFiles_;
  std::set<std::string> uncounted_;
  std::set<std::string> vanishedPending_;
  std::set<std::string> failedBackupFiles_;
  std::function<std::shared_ptr<DataBaseController>()> database_;
  std::shared_ptr<DataBaseController> runDatabase_;

  std::unique_ptr<VelmorProcessLib> engineOne_;
  std::unique_ptr<VelmorProcessLib> engineTwo_;
  std::unique_ptr<LegacyDelayedCalls> delayed_;
  std::unique_ptr<ZTSListWriter> writer_;
  std::unique_ptr<ZTSEngineStarter> starter_;
  std::unique_ptr<ZTSCompletion> completion_;
  std::unique_ptr<ZTSProgress> progress_;
  std::unique_ptr<ZTSLiveErrors> liveErrors_;
  std::unique_ptr<ZTSErrorFiles> errorFiles_;
  // How the error rules go for this run's kind.
  ZTSLiveErrors::Options errorOptions() const;
  std::unique_ptr<ZTSBackupRun> backupRun_;
  std::unique_ptr<ZTSRestoreRun> restoreRun_;
  std::unique_ptr<ZTSWifiTransfer> wifi_;
  std::jthread runThread_;
};

}  // namespace velmor::daemon
