// The engine manager of one older backup of an rsync account: two rsync processes of the profile's user
// ("engines") work over numbered lists in the account's work folder and reach the server only through this
// run's own TLS tunnel, which checks the server's certificate. It keeps the run's set-up, flags, counters and
// the work folder's control files (cancel, bandwidth); the walk is in RsyncBackupRun, the command lines and
// progress in RsyncEngineStarter, errors, retries and the one outcome in RsyncCompletion.
// Threads: set-up, pause, cancel and the engines' callbacks on the main queue; the walk and list writing on
// the manager's run thread, joined when the manager goes; engine starts are handed to the main queue and
// waited for. Counters take the manager's recursive lock; flags are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/http/ProxySettings.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/engine/VDRProcessLib.h"
#include "daemon/legacy/LegacyDelayedCalls.h"
#include "daemon/legacy/LegacyEngineManager.h"
#include "daemon/legacy/LegacyEngineManagerDelegate.h"
#include "daemon/legacy/LegacyManagerSetup.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class RsyncBackupRun;
class RsyncEngineStarter;
class RsyncCompletion;
class RsyncRestoreRun;
class RsyncQuotaTrimming;
struct RsyncRestoreItem;

class RsyncOperationManager final : public LegacyEngineManager, public LegacyManagerSetup {
 public:
  static constexpr int kListLimit = 950;
  static constexpr std::string_view kTunnelRequired =
      "Reason: The secure tunnel is required for this account.";

  explicit RsyncOperationManager(std::shared_ptr<platform::Clock> clock = nullptr,
                                 std::shared_ptr<platform::DispatchQueue> mainQueue = nullptr);
  ~RsyncOperationManager() override;
  RsyncOperationManager(const RsyncOperationManager&) = delete;
  RsyncOperationManager& operator=(const RsyncOperationManager&) = delete;

  // ---- set-up, in the order the controllers call it ----
  // Accepted and ignored: this manager has one kind of account.
  void setUserType(int /*type*/) {}
  void setUserobject(ClientUser user) { user_ = std::move(user); }
  // "/" when empty; stored with a leading "/".
  void setDestinationPath(const std::string& path);
  // The proxy the tunnel goes through (its password from the keychain); nullopt or a missing file: none.
  void setProxyObjectWithSettingsFile(const std::optional<std::string>& path);
  void setProxy(ProxySettings proxy) { proxy_ = std::move(proxy); }
  const std::optional<std::string>& proxySettingsFile() const { return proxyFile_; }
  // The restore set: files and folders on the server.
  void setRestoreItems(std::vector<RsyncRestoreItem> items);

  // ---- work folder and control files ----
  // "3", then both engines stopped.
  void stopRSyncOperation();
  std::string listPath(int number) const;
  std::string errorFile(int engine) const;

  // The throttle reads the top-level keys of the preference list.
  platform::PlistDict throttlePreferences() const override;

  // The engine's limit: the "DKThrottle" percentage times 327.65, rounded up; a missing, paused or
  // unreadable value takes the preference's; never below 1 (rsync reads 0 as no limit).
  std::string bandwidthArgument() const;
  static std::int64_t bandwidthLimit(double percentage);

  // ---- the tunnel ----
  // Whether the preference list allows the tunnel ("SKeyL", yes when absent). Without it no run goes.
  bool shouldEnableSSL() const;
  // Runs stay on the tunnel: this writes nothing.
  void disableSSL() {}
  // The tunnel of this run: the backup's resource paths, the "[Dunmeer]" section on the accept port
  // setting, the account's server and the proxy; nullopt (error set) when a path cannot be resolved.
  std::optional<VelmorSSLTunnel::Configuration> tunnelConfiguration(std::string& error) const;
  // This run's tunnel to the account's server; false (trace says why, nothing left running) on failure.
  bool launchStunnel();
  // Stops this run's own tunnel child (no other process is touched).
  void cleanExecutables();
  const VelmorSSLTunnel& tunnel() const { return tunnel_; }
  // The tunnel's local port of this run ("--port=" of the engines): the setting until the tunnel runs.
  std::uint16_t tunnelPort() const;
  static std::string acceptPortSetting();
  // The child's whole environment: this process's plus SHELL and RSYNC_PASSWORD.
  std::map<std::string, std::string> rsyncEnvironment() const;

  // ---- LegacyEngineManager ----
  void startBackup() override;
  void startRestore() override;
  void pause(bool paused) override;
  void CancelBackupProcess() override;
  void CancelRestoreProcess() override { CancelBackupProcess(); }
  bool isRunning() const override { return running_.load(); }
  void setRunningState(bool running) { running_.store(running); }
  void cancleAllperformSelector() override;

  // ---- constant answers ----
  static constexpr bool isZTSUser() { return true; }
  static constexpr bool isMultipleMacEnabled() { return true; }
  static constexpr bool isQuotaExceeded() { return false; }
  const std::string& multipleMacFolderNameFromFile() const { return destination_; }
  const std::string& syncFolderPath() const { return sourceFolder_; }

  // ---- quota trimming (this product variant leaves it off) ----
  static constexpr bool isVelmorApplication() { return false; }
  RsyncQuotaTrimming& quotaTrimming() { return *quota_; }

  // ---- counters ----
  // Files sent less those whose update failed verification (subtracted once).
  std::int32_t succesFileCount();
  std::int32_t verificationFailedCount() const;
  std::int64_t filesConsideredForBackup() const;
  // The name (last component) of the last file sent in full, and of the last one restored incrementally.
  std::string fileSuccessfullySynced() const;
  std::string fileIncSuccessSynced() const;
  // The sum of the restore's item sizes.
  void setTotalRestoreSize(const std::vector<double>& sizes);
  double totalRestoreFileSize() const;
  // 1001 account cancelled or expired, 1005 password mismatch; 0 otherwise.
  std::int32_t errorCode() const;
  RsyncCompletion& completion() { return *completion_; }
  RsyncEngineStarter& starter() { return *starter_; }
  std::int32_t incSuccessFileCount() const;
  std::int32_t failureFileCount() const;
  std::int32_t syncFileCount() const;
  std::int32_t mFileInSyncCount() const;
  std::int32_t mSuccessCount() const;
  std::int32_t mFailureCount() const { return failureFileCount(); }
  std::uint64_t mTotalBackedupSize() const;
  std::int64_t mTotalBytes() const;
  std::uint64_t excludedFilesCount() const;
  // Paths counted by the counting operations, and the bytes of the set they walked.
  std::int32_t mTotalFileCount() const;
  std::uint64_t mTotalBackupSize() const;
  // Entries the counting walk left out (names with a carriage return).
  std::vector<std::string> excludedFiles() const;
  int listsWritten() const;
  bool mIsBackupCancel() const { return cancelled_.load(); }
  bool mPauseState() const { return paused_.load(); }
  bool enginesRunning() const { return engineOne_->isRunning() || engineTwo_->isRunning(); }
  VDRProcessLib& engine(int number) { return number == 1 ? *engineOne_ : *engineTwo_; }
  std::vector<std::string> lastArguments(int engine) const;
  // The argv an engine would get now at its first start and at a restart.
  std::vector<std::string> firstStartArguments(int engine) const;
  std::vector<std::string> restartArguments(int engine) const;
  int retryCount(int engine) const;

  // What the engines' runners report (main queue).
  void updateProgress(std::string_view lines, int engine);
  void getError(std::string_view text, int engine);
  void processFinishedOfEngine(int engine);

 private:
  friend class RsyncBackupRun;
  friend class RsyncEngineStarter;
  friend class RsyncCompletion;
  friend class RsyncRestoreRun;
  friend class RsyncQuotaTrimming;
  class Events;

  void resetRun();
  int engineNumber(const VDRProcessLib& runner) const { return &runner == engineOne_.get() ? 1 : 2; }

  ProxySettings proxy_;
  std::optional<std::string> proxyFile_;
  VelmorSSLTunnel tunnel_;
  std::atomic<std::uint16_t> tunnelPort_{0};

  std::atomic<bool> running_{false};
  std::atomic<bool> backupRunning_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> enumerationDone_{false};
  std::atomic<bool> engine1Started_{false};
  std::atomic<bool> engine2Started_{false};

  int listCount_ = 0;  // lists written (the next list's number)
  int onTheFly_ = -1;  // last list handed to an engine
  std::int64_t totalBytes_ = 0;
  std::int32_t totalFileCount_ = 0;
  std::uint64_t totalBackupSize_ = 0;
  std::vector<std::string> skipped_;
  std::uint64_t filesConsidered_ = 0;
  std::uint64_t excludedCount_ = 0;
  std::int32_t successCount_ = 0;
  std::int32_t incSuccessCount_ = 0;
  std::int32_t failureCount_ = 0;
  std::int32_t verificationFailed_ = 0;
  std::string lastFileSent_;     // the last file sent in full
  std::string lastFileIncSent_;  // the last file restored incrementally
  double totalRestoreFileSize_ = 0;
  std::int32_t syncOnTheFly_ = 0;
  platform::Clock::SteadyTime runStarted_{};
  std::vector<std::string> lastArguments_[2];

  // Made before the runners, which hold them weakly.
  std::shared_ptr<Events> events_;
  std::shared_ptr<VDRProcessLib> engineOne_;
  std::shared_ptr<VDRProcessLib> engineTwo_;
  std::unique_ptr<LegacyDelayedCalls> delayed_;
  std::unique_ptr<RsyncEngineStarter> starter_;
  std::unique_ptr<RsyncCompletion> completion_;
  std::unique_ptr<RsyncBackupRun> backupRun_;
  std::shared_ptr<RsyncRestoreRun> restoreRun_;
  std::unique_ptr<RsyncQuotaTrimming> quota_;
  double totalAvailableQuota_ = 0;
  bool noBackup2GBLimit_ = false;
  std::jthread runThread_;
};

}  // namespace velmor::daemon
