// Runs continuous protection for the account and profile the daemon works for: reads the account's
// settings and backup set, keeps a watch controller over the set, collects the changed paths and at each
// tick of the account's period starts a continuous-protection backup of them. For dedup accounts every
// change record also goes to the account's enumeration, and the watch runs even while protection is off.
// The daemon makes one and keeps it for its life; it reaches the daemon only through CDPBackupHost.
// Threads: the entry points only post their work to the serial queue "cdpQueue", on which every
// (re)start, stop and tick runs; updateCDP comes on the watch controller's event queue. Safe to call from
// any thread except that queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/foundation/VelmorScheduleItem.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/scheduler/CDPAccountFiles.h"
#include "daemon/scheduler/CDPChangeSet.h"
#include "daemon/scheduler/FSWatcher.h"

namespace platform {
class Clock;
class DispatchQueue;
}  // namespace platform

namespace velmor::daemon {

class CDPController;
class VelmorOperationFileExcludeController;

class CDPBackupHost {
 public:
  virtual ~CDPBackupHost() = default;
  // An online backup of this account and profile is the coordinator's current operation.
  virtual bool isOnlineBackupRunning(const std::string& /*user*/, const std::string& /*profile*/) { return false; }
  // Asks for a continuous-protection backup; true when it was admitted (began or waits its turn).
  virtual bool startCDPBackupOperationWithDetails(const CoreOperationRequest& /*request*/) { return false; }
  // Every schedule item of every account.
  virtual std::vector<VelmorScheduleItem> scheduleItems();
  // The profile's dedup enumeration, for every record of a dedup account.
  virtual void enumerationUpdateCDP(const std::string& /*user*/, const std::string& /*profile*/,
                                    const CDPChangeRecord& /*record*/) {}
  // The enumeration's view of an excluded folder (dedup accounts); nullopt when the profile has none.
  virtual std::optional<bool> enumerationExcludes(const std::string& /*user*/, const std::string& /*profile*/,
                                                  const std::string& /*path*/) {
    return std::nullopt;
  }
  // 0 storage service, 2 dedup, 3 rsync.
  virtual int typeOfUser(const std::string& /*user*/) { return 0; }

  // The account's files; the defaults read the configured ones.
  virtual CDPAccountFiles::BackupSetFile readBackupSet(const std::string& user, const std::string& profile) {
    return CDPAccountFiles::readBackupSet(user, profile);
  }
  virtual CDPAccountFiles::Settings readSettings(const std::string& user) { return CDPAccountFiles::readSettings(user); }
  virtual std::string spillPath(const std::string& user) { return CDPAccountFiles::spillPath(user); }
  virtual bool shouldExcludeHiddenFiles(const std::string& user, const std::string& profile) {
    return CDPAccountFiles::shouldExcludeHiddenFiles(user, profile);
  }
  virtual std::vector<std::string> utilityProcessNames() { return CDPAccountFiles::utilityProcessNames(); }
  // The account's exclusion rules, loaded; nullptr: nothing is excluded.
  virtual std::unique_ptr<VelmorOperationFileExcludeController> loadExcludeRules(const std::string& user,
                                                                                 const std::string& profile);

  // The watcher's event source (empty: the kernel's), the clock of every wait and the volumes root.
  virtual FSWatcher::SourceFactory eventSource() { return {}; }
  virtual std::shared_ptr<platform::Clock> clock();
  virtual std::string volumesRoot();
};

class VelmorZTSCDPBackupController {
 public:
  static constexpr int kAccountTypeStorage = 0;
  static constexpr int kAccountTypeDedup = 2;
  static constexpr int kAccountTypeRsync = 3;

  // Idle until initializeCDPControllerForUser. host outlives the controller.
  explicit VelmorZTSCDPBackupController(CDPBackupHost& host);
  // Already serving this account and profile, without a watch or timer (the tick's own use).
  VelmorZTSCDPBackupController(std::string userName, std::string profileName, int accountType, std::string spillPath,
                               CDPBackupHost& host);
  ~VelmorZTSCDPBackupController();
  VelmorZTSCDPBackupController(const VelmorZTSCDPBackupController&) = delete;
  VelmorZTSCDPBackupController& operator=(const VelmorZTSCDPBackupController&) = delete;

  // --- Entry points (posted to "cdpQueue") ---
  // (Re)starts protection for the account and macOS user.
  void initializeCDPControllerForUser(const std::string& user, const std::string& forProfile);
  // {"UserName", "Profile"}: the delayed call after a login.
  void timerCallForInitilazeCDP(const nlohmann::json& details);
  // {"userName", "profileName"}: the account's settings file changed.
  void receivedCDPUpdateMessageWithDetails(const nlohmann::json& details);
  void changeBackupSetArray();
  void excludeChanged();
  void stopCDPController();
  // Waits until the queue has run what was posted before (tests, and the daemon's stop).
  void waitUntilIdle();

  // --- State ---
  std::string userName() const;
  std::string profileName() const;
  int accountType() const { return accountType_.load(); }
  bool isCDPRunning() const { return isCDPRunning_.load(); }
  void setCDPRunning(bool running) { isCDPRunning_.store(running); }
  std::shared_ptr<CDPController> cdpController() const;
  void setBackupSetArray(std::vector<std::string> set);
  std::vector<std::string> backupSetArray() const;
  // The "Enabled" value last read.
  void setCurrentSelectionStatus(std::int64_t status) { currentSelectionStatus_.store(status); }
  std::int64_t currentSelectionStatus() const { return currentSelectionStatus_.load(); }
  // The tick's period while a timer is set or about to start.
  std::optional<std::chrono::seconds> timerPeriod() const;

  // One change record from the watch controller (on its event queue).
  void updateCDP(const CDPChangeRecord& record);
  bool shouldConsiderForBackup(const std::string& path);
  // The exclusion rules' verdict (isPathExcluded or shouldExcludeFile).
  bool shouldExcludeFromEnumerationForFolder(const std::string& path);
  // One tick: spill while a backup runs, wait for a near scheduled backup, else start a backup.
  void checkCDP(std::chrono::system_clock::time_point now);
  // The start request of a continuous-protection backup of these paths.
  CoreOperationRequest cdpStartRequest(const std::vector<std::string>& paths) const;

  CDPChangeSet& changeSet() { return changeSet_; }

 private:
  struct Link;

  void post(std::function<void()> work);
  // Runs work on the queue after the delay, unless a stop or restart came meanwhile.
  void postAfter(std::chrono::steady_clock::duration delay, std::function<void()> work);
  void initializeNow(const std::string& user, const std::string& profile);
  void initializeCDP();
  void receivedUpdateNow(const std::string& user, const std::string& profile);
  void stopNow();
  void resetFileFatcher();
  void readBackupSetFile();
  bool isBackupSetChanged();
  void reloadExcludeRules();
  void makeWatchController();
  void startWatch();
  void startCDPTimerWithInterval(std::chrono::seconds period);
  void scheduleTick(std::uint64_t generation, std::chrono::steady_clock::time_point at);
  void invalidateTimer();
  bool shouldExcludeFile(const std::string& path);
  // Past the change set's bound the backup-set items stand for their changed paths.
  void addChange(const std::string& path);
  void collapseChanges();

  CDPBackupHost& host_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<Link> link_;
  CDPChangeSet changeSet_;

  mutable std::mutex stateMutex_;  // names, lists, the watch controller, the timer's wake-up
  std::string userName_;
  std::string profileName_;
  std::vector<std::string> backupSetArray_;
  std::string lmdOfBackupSetFile_;
  std::shared_ptr<CDPController> cdpController_;
  std::uint64_t timerWake_ = 0;
  bool timerValid_ = false;
  std::optional<std::chrono::seconds> timerPeriod_;

  std::mutex excludeMutex_;  // the rules are asked from the event queue and the tick
  std::unique_ptr<VelmorOperationFileExcludeController> excludeController_;

  std::atomic<int> accountType_{0};
  std::atomic<bool> isCDPRunning_{false};
  std::atomic<bool> isResettingWatcher_{false};
  std::atomic<std::int64_t> currentSelectionStatus_{1};
  std::atomic<std::uint64_t> timerGeneration_{0};
  std::atomic<std::uint64_t> lifeGeneration_{0};  // a stop or restart drops delayed work
};

}  // namespace velmor::daemon
