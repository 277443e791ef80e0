// Collects the changed paths of one account and profile and starts a continuous-protection backup of them
// at each tick of the account's period. For dedup accounts every change record also goes to the account's
// enumeration, whether or not protection is switched on. Reaches the daemon only through CDPBackupHost.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "daemon/scheduler/CDPChangeSet.h"

namespace velmor::daemon {

class CDPBackupHost {
 public:
  virtual ~CDPBackupHost() = default;
  // An online backup of this account and profile is the coordinator's current operation.
  virtual bool isOnlineBackupRunning(const std::string& /*user*/, const std::string& /*profile*/) { return false; }
  // Asks for a continuous-protection backup of these paths; true when it was admitted.
  virtual bool startCDPBackupOperationWithDetails(const std::string& /*user*/, const std::string& /*profile*/,
                                                  const std::vector<std::string>& /*paths*/) {
    return false;
  }
  // Every schedule item of every account.
  virtual std::vector<VelmorScheduleItem> scheduleItems() { return {}; }
  // The dedup enumeration of the profile, for every record of a dedup account.
  virtual void enumerationUpdateCDP(const CDPChangeRecord& /*record*/) {}
  // The account's name rules (and the enumeration's exclusions) for one path.
  virtual bool shouldExcludeFromEnumerationForFolder(const std::string& /*path*/) { return false; }
};

class VelmorZTSCDPBackupController {
 public:
  static constexpr int kAccountTypeDedup = 2;

  // host outlives the controller.
  VelmorZTSCDPBackupController(std::string userName, std::string profileName, int accountType, std::string spillPath,
                               CDPBackupHost& host);

  void setBackupSetArray(std::vector<std::string> set) { backupSetArray_ = std::move(set); }
  // Protection switched on (the settings say "Enabled").
  void setCDPRunning(bool running) { isCDPRunning_.store(running); }
  bool isCDPRunning() const { return isCDPRunning_.load(); }
  // The dedup account's selection holds something to protect.
  void setCurrentSelectionStatus(int status) { currentSelectionStatus_.store(status); }

  // One change record from the watch controller (on its event queue).
  void updateCDP(const CDPChangeRecord& record);
  bool shouldConsiderForBackup(const std::string& path);
  // One tick: spill while a backup runs, wait for a near scheduled backup, else start a backup.
  void checkCDP(std::chrono::system_clock::time_point now);

  CDPChangeSet& changeSet() { return changeSet_; }

 private:
  std::string userName_;
  std::string profileName_;
  int accountType_;
  CDPBackupHost& host_;
  CDPChangeSet changeSet_;
  std::vector<std::string> backupSetArray_;  // set before the watch starts; read only afterwards
  std::atomic<bool> isCDPRunning_{false};
  std::atomic<int> currentSelectionStatus_{1};
};

}  // namespace velmor::daemon
