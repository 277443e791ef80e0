// What continuous protection asks of the daemon: the coordinator's current backup, the continuous-protection
// start (which answers whether it was admitted), the account types and the profiles' dedup enumerations
// from the registry. Safe to call from any thread. Requires: the controller outlives it.
#pragma once

#include "daemon/scheduler/VelmorZTSCDPBackupController.h"

namespace velmor::daemon {

class VelmorDaemonController;

class DaemonCDPHost : public CDPBackupHost {
 public:
  // Every wait of continuous protection runs on the clock.
  DaemonCDPHost(VelmorDaemonController& controller, std::shared_ptr<platform::Clock> clock)
      : controller_(controller), clock_(std::move(clock)) {}

  bool isOnlineBackupRunning(const std::string& user, const std::string& profile) override;
  bool startCDPBackupOperationWithDetails(const CoreOperationRequest& request) override;
  void enumerationUpdateCDP(const std::string& user, const std::string& profile,
                            const CDPChangeRecord& record) override;
  std::optional<bool> enumerationExcludes(const std::string& user, const std::string& profile,
                                          const std::string& path) override;
  int typeOfUser(const std::string& user) override;
  std::shared_ptr<platform::Clock> clock() override { return clock_; }

 private:
  VelmorDaemonController& controller_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor::daemon
