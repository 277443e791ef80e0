// The daemon's side of the dedup enumerations: client sends through the registry, the scanning state, the
// profile's start-backup timer record, the coordinator's backup slot and the file databases. Made once
// by the daemon controller and shared with every enumeration. Safe to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "daemon/dedup/DedupEnumerationHost.h"

namespace platform {
class DispatchQueue;
}

namespace velmor::daemon {

class UserDS;
class VelmorCoreOperationsCoordinator;
class VelmorDaemonController;

class DaemonDedupHost : public DedupEnumerationHost {
 public:
  // Requires: the registry and the coordinator outlive the host; the controller may be nullptr (tests),
  // else it outlives the host too.
  DaemonDedupHost(UserDS& registry, VelmorCoreOperationsCoordinator* coordinator,
                  VelmorDaemonController* controller);

  void sendToProfile(const nlohmann::json& message, std::string_view profile, std::string_view account) override;
  void sendScanningStatus(std::string_view backupType, std::string_view profile, std::string_view account,
                          bool shouldStop, bool isDBUpdate) override;
  bool validateBackupTimer(std::string_view profile) override;
  void initiateBackupTimer(const nlohmann::json& details) override;
  void updateBackupSetSizeDetails(int backupType, std::string_view account, std::string_view profile,
                                  const nlohmann::json& details) override;
  std::optional<nlohmann::json> currentBackupDetails(std::string_view account, std::string_view profile) override;
  int typeOfUser(std::string_view account) override;
  std::shared_ptr<velmor::DataBaseController> fileDatabase(std::string_view account,
                                                           std::string_view profile) override;
  void dedupTrace(std::string_view line) override;

 private:
  UserDS& registry_;
  VelmorCoreOperationsCoordinator* coordinator_;
  VelmorDaemonController* controller_;
  // Sends and trace lines go out from here, in order: an enumeration's thread may hold a user's rights.
  std::shared_ptr<platform::DispatchQueue> traceQueue_;
};

}  // namespace velmor::daemon
