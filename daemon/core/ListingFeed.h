// One backup's feed into the account's listing updater (online) or destination index updater (local): binds
// the updater to the backup with the account's files from the resource, then passes each finished file and
// the end of the run on. Made by ListingUpdaters for each backup; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/dedup/LocalVelmorDBManager.h"
#include "daemon/dedup/VelmorDBManager.h"
#include "daemon/engine/BackupListingFeed.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ListingFeed final : public BackupListingFeed {
 public:
  // Binds the manager to the backup; nullptr when the account's listing folder has no configured place.
  static std::shared_ptr<ListingFeed> forOnlineBackup(std::shared_ptr<VelmorDBManager> manager,
                                                      const BackupListingContext& backup);
  // Binds the manager to the backup's destination; nullptr when the destination gives no index folder
  // below a mounted volume.
  static std::shared_ptr<ListingFeed> forLocalBackup(std::shared_ptr<LocalVelmorDBManager> manager,
                                                     const BackupListingContext& backup);

  // The account's files from the resource (nullopt when a key is missing or the texts give no path).
  static std::optional<ListingBinding> onlineBinding(const BackupListingContext& backup);
  static std::optional<LocalListingBinding> localBinding(const BackupListingContext& backup);
  // The same for a destination drive given by its mount point (nullopt for no drive or no configured place).
  static std::optional<LocalListingBinding> localBinding(const std::string& drive, const std::string& account,
                                                         const std::string& mpcName, const LDBDetailsValues& details);
  // A progress copy as the index updater reads it: texts, numbers and flags kept, "filesize" in bytes.
  static platform::PlistDict localRecord(const nlohmann::json& record);

  void addBackedUpFile(const nlohmann::json& record) override;
  void backupDidComplete(bool success) override;
  void addFilesToDB() override;
  std::optional<UnrecordedFiles> unrecordedFiles() const override;

 private:
  ListingFeed(std::shared_ptr<VelmorDBManager> online, std::shared_ptr<LocalVelmorDBManager> local, int serverType)
      : online_(std::move(online)), local_(std::move(local)), serverType_(serverType) {}

  const std::shared_ptr<VelmorDBManager> online_;
  const std::shared_ptr<LocalVelmorDBManager> local_;
  const int serverType_;
};

}  // namespace velmor::daemon
