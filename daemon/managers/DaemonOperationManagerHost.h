// What the daemon gives the managers of its operations: the daemon's engine runs, whether a backup of an
// account runs (from the coordinator), and the notes of subsystems this build lacks (through the engine
// host). Made by the daemon's manager factory; safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "daemon/engine/EngineHost.h"
#include "daemon/engine/OperationManagerHost.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

namespace velmor::daemon {

class DaemonOperationManagerHost final : public OperationManagerHost {
 public:
  // Requires: host (may be nullptr) and coordinator outlive this object.
  DaemonOperationManagerHost(EngineHost* host, const VelmorCoreOperationsCoordinator& coordinator);

  bool isOperationRunning(std::string_view userName, int operationType) override {
    return coordinator_.isOperationRunning(userName, operationType);
  }
  std::shared_ptr<EngineOperationFactory> engineOperationFactory() override { return engines_; }
  std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const VelmorUserData& user,
                                                                  std::string_view profile) override {
    return host_ ? host_->thumbnailCtrlForUser(user, profile) : nullptr;
  }
  std::shared_ptr<BackupListingFeed> listingFeedForBackup(const BackupListingContext& backup) override {
    return host_ ? host_->listingFeedForBackup(backup) : nullptr;
  }
  std::optional<std::uint64_t> emptyChecksumTotalFileCount(std::string_view userName,
                                                           std::string_view profile) override {
    return host_ ? host_->emptyChecksumTotalFileCount(userName, profile) : std::nullopt;
  }
  void notAvailable(std::string_view subsystem) override {
    if (host_) host_->notAvailable(subsystem);
  }

 private:
  EngineHost* const host_;
  const VelmorCoreOperationsCoordinator& coordinator_;
  const std::shared_ptr<EngineOperationFactory> engines_;
};

}  // namespace velmor::daemon
