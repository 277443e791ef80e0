// The listing and local-index updaters of the accounts, one of each per account, made on first request
// and kept until the account logs out of its last profile; then each flushes or journals what it still
// holds before it goes. Made once by the daemon controller; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/dedup/LocalVelmorDBManager.h"
#include "daemon/dedup/VelmorDBManager.h"
#include "daemon/engine/BackupListingFeed.h"

namespace velmor::daemon {

class UserDS;

class ListingUpdaters : public VelmorDBManagerHost, public LocalVelmorDBManagerHost {
 public:
  // Requires: the registry outlives this object.
  explicit ListingUpdaters(UserDS& registry) : registry_(registry) {}
  ~ListingUpdaters() override;
  ListingUpdaters(const ListingUpdaters&) = delete;
  ListingUpdaters& operator=(const ListingUpdaters&) = delete;

  // nullptr for an invalid account name.
  std::shared_ptr<VelmorDBManager> dbManagerForUser(std::string_view account);
  std::shared_ptr<LocalVelmorDBManager> localDBManagerForUser(std::string_view account);
  // The logout of the account on the profile: only when that profile is the one profile signed in to the
  // account, drains, then drops both updaters. Another user's logout naming the account changes nothing.
  void removeDBManagerForUser(std::string_view account, std::string_view profile);
  bool hasManagersForUser(std::string_view account) const;
  // The account's updater of the backup's kind, bound to it (nullptr for an invalid account name or a
  // backup whose files have no place).
  std::shared_ptr<BackupListingFeed> listingFeedForBackup(const BackupListingContext& backup);

  // Files of the profile's online backup in the account's file database without a checksum; none when
  // the account has no file database.
  std::optional<std::uint64_t> emptyChecksumTotalFileCount(std::string_view account, std::string_view profile);

  void recordBackedUpFiles(const std::vector<std::string>& paths, const std::string& account,
                           const std::string& profile) override;
  void recordProtectedFiles(const std::vector<std::string>& paths, const std::string& account,
                            const std::string& profile) override;
  int typeOfUser(std::string_view account) override;
  std::shared_ptr<LocalDBQueueWrapper> getLocalFMDBQueueWrapperObject(std::shared_ptr<const DriveIndexFolder> folder,
                                                                      const std::string& name,
                                                                      bool isDedupUser) override;

 private:
  UserDS& registry_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VelmorDBManager>, std::less<>> online_;
  std::map<std::string, std::shared_ptr<LocalVelmorDBManager>, std::less<>> local_;
};

}  // namespace velmor::daemon
