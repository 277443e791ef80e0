// What an operation's manager asks of the daemon around it: whether a backup of the account runs (a restore
// then takes fewer engines), the maker of engine runs, the count of files without a checksum in the
// account's file database, and a note for each subsystem this build does not have. The daemon installs its
// implementation; the defaults answer as a build without those subsystems. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "daemon/engine/BackupListingFeed.h"
#include "daemon/engine/EngineOperationFactory.h"

namespace velmor {
class VelmorUserData;
}

namespace velmor::daemon {

class ThumbnailOperationManager;

class OperationManagerHost {
 public:
  virtual ~OperationManagerHost() = default;

  // An operation of that type (0 online backup, 1 local backup) runs for the account.
  virtual bool isOperationRunning(std::string_view /*userName*/, int /*operationType*/) { return false; }
  // Makes the engines' runs; nullptr when this build has none.
  virtual std::shared_ptr<EngineOperationFactory> engineOperationFactory() { return nullptr; }
  // Files of the profile's online backup that have no checksum yet; nullopt without a file database.
  virtual std::optional<std::uint64_t> emptyChecksumTotalFileCount(std::string_view /*userName*/,
                                                                   std::string_view /*profile*/) {
    return std::nullopt;
  }
  // The account's thumbnail manager, made on first use for the profile whose backup asks; nullptr when
  // the daemon keeps none.
  virtual std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const VelmorUserData& /*user*/,
                                                                          std::string_view /*profile*/) {
    return nullptr;
  }
  // The account's listing (online) or destination index (local) updater, bound to this backup; nullptr
  // when the daemon keeps none for it.
  virtual std::shared_ptr<BackupListingFeed> listingFeedForBackup(const BackupListingContext& /*backup*/) {
    return nullptr;
  }
  // A step needed a subsystem this build lacks (traced once per subsystem).
  virtual void notAvailable(std::string_view /*subsystem*/) {}
};

}  // namespace velmor::daemon
