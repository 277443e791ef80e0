// The daemon's two housekeeping ticks. The 30-second tick hands over an update, reloads the account data
// while it is missing, runs the scheduled re-enumeration, obeys the uninstall request and carries out a
// pending restart; the 5-second tick runs the backup-set change checks. Each step is guarded: an exception
// is traced and the tick goes on, so no tick ever ends the daemon by accident. The only exits are the
// uninstall request and a pending restart, which waits until no backup or restore runs.
// The ticks run on their own threads (TickThread) with every delay on the clock; the tick methods may also
// be called directly (tests), but never two at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace platform {
class Clock;
}

namespace velmor::daemon {

class TickThread;

class HousekeepingTicks {
 public:
  // What the ticks ask of the daemon.
  class Host {
   public:
    virtual ~Host() = default;
    // Update hand-over (one pass).
    virtual void handOverUpdate() {}
    // The account names are empty, and the console user's last-login details that would fill them.
    virtual bool accountNamesMissing() = 0;
    virtual std::optional<platform::PlistDict> readLastLoginDetails() = 0;
    virtual void setUserData(const std::optional<platform::PlistDict>& details) = 0;
    // The scheduled re-enumeration, when dedup enumeration is on for the console user's account.
    virtual void checkForEnumeration() = 0;
    // Every running operation is asked to stop.
    virtual void stopAllOperations() = 0;
    virtual bool isAnyBackupOrRestoreRunning() = 0;
    virtual void killPreviousDunmeerSchRsyncExcutables() = 0;
    virtual void cleanupLogFiles() = 0;
    // The per-account storage-service details file exists for the current account, else for the account
    // of the console user's last login.
    virtual bool hasStorageServiceDetails() { return false; }
    // The 5-second checks.
    virtual void backupSetDidChange() {}
    virtual void localBackupSetDidChange() {}
    // Ends the process (returns only in tests).
    virtual void exitDaemon(int status) = 0;
  };

  static constexpr std::chrono::seconds kUpdateInterval{30};
  static constexpr std::chrono::seconds kStopTransferInterval{5};
  // How long the uninstall exit waits for stopped operations to complete, in steps of kStopPoll.
  static constexpr std::chrono::seconds kStopWait{30};
  static constexpr std::chrono::milliseconds kStopPoll{100};
  // An uninstall request is a few lines.
  static constexpr std::size_t kMaxRequestBytes = 64 * 1024;

  // uninstallPath: the request file ("UninstallPath"); it counts only when owned by the daemon's own user
  // (root) and writable by nobody else. A clock of nullptr means the real clock. Requires: host outlives
  // this object.
  HousekeepingTicks(Host& host, std::string uninstallPath, std::shared_ptr<platform::Clock> clock = nullptr);
  ~HousekeepingTicks();
  HousekeepingTicks(const HousekeepingTicks&) = delete;
  HousekeepingTicks& operator=(const HousekeepingTicks&) = delete;

  // The threads of the two ticks; the first tick of each comes one interval after its start.
  void startCheckForUpdateTimer();
  void checkForStopTransferTimer();
  void stop();

  // One 30-second tick.
  void checkForUpdate();
  // One 5-second tick.
  void checkForStopTransfer();

  // Whether the uninstall request stands: a regular root-owned file, writable by nobody else, whose
  // "KILLDAEMON" is true (a boolean, "YES" or 1).
  static bool uninstallRequested(const std::string& path);
  // Acts on a standing request: stops the operations (waiting for them a bounded time), ends the tunnel
  // and rsync helpers, cuts the logs, removes the request and exits with status 0.
  void checkKillForUninstall();

  // A restart is due (a user came back to the console); it happens at the first tick or switch that finds
  // no backup and no restore running.
  void setRestartPending() { restartPending_.store(true); }
  bool restartPending() const { return restartPending_.load(); }
  void carryOutPendingRestart();

  // The current account is a storage-service account, as the last 30-second tick found.
  bool mIsZTSUser() const { return isZTSUser_.load(); }

 private:
  template <typename Step>
  void guarded(const char* format, Step step);

  Host& host_;
  const std::string uninstallPath_;
  const std::shared_ptr<platform::Clock> clock_;
  std::atomic<bool> restartPending_{false};
  std::atomic<bool> isZTSUser_{false};
  std::optional<std::optional<platform::PlistDict>> pendingAccountData_;
  std::unique_ptr<TickThread> updateTick_;
  std::unique_ptr<TickThread> stopTransferTick_;
};

}  // namespace velmor::daemon
