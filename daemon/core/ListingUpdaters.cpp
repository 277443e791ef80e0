/*
 * Keeps at most one online and one local updater per account, hands the same shared object to
 * every caller, and acts as the updaters' host for database writes and user types. A backup asks
 * for its feed, which finds or makes the updater of its kind and binds it. The last logout takes
 * both updaters out of the maps and flushes them. One mutex guards both maps.
 */
#include "daemon/core/ListingUpdaters.h"

#include <algorithm>

#include "common/db/DataBaseController.h"
#include "daemon/core/ListingFeed.h"
#include "daemon/core/UserDS.h"
#include "daemon/managers/LocalDBQueueRegistry.h"

namespace velmor::daemon {

// The flush belongs in the destructor body, where the maps and this class's host overrides can
// still be used; by the time the base destructors run they are gone.
ListingUpdaters::~ListingUpdaters() {
  std::lock_guard lock(mutex_);
  for (auto& [account, manager] : online_) manager->drain();
  for (auto& [account, manager] : local_) manager->addFilesToDB();
}

std::shared_ptr<VelmorDBManager> ListingUpdaters::dbManagerForUser(std::string_view account) {
  if (!UserDS::isValidName(account)) return nullptr;
  std::lock_guard lock(mutex_);
  // Lookup and insertion share one lock, so two threads asking first for an account cannot make
  // two updaters. The dedup flag is set before the lock is released, so no caller gets an updater
  // without it.
  auto found = online_.find(account);
  if (found != online_.end()) return found->second;
  auto manager = std::make_shared<VelmorDBManager>(std::string(account), *this);
  manager->setIsDedupServer(registry_.isDedupServerForUserName(account));
  online_.emplace(std::string(account), manager);
  return manager;
}

std::shared_ptr<LocalVelmorDBManager> ListingUpdaters::localDBManagerForUser(std::string_view account) {
  if (!UserDS::isValidName(account)) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = local_.find(account);
  if (found != local_.end()) return found->second;
  auto manager = std::make_shared<LocalVelmorDBManager>(std::string(account), *this);
  manager->setIsDedupServer(registry_.isDedupServerForUserName(account));
  local_.emplace(std::string(account), manager);
  return manager;
}

void ListingUpdaters::removeDBManagerForUser(std::string_view account, std::string_view profile) {
  const auto profiles = registry_.profilesForUser(account);
  // Must run while the registry still lists the profile, or the comparison fails and the updaters
  // stay. With p1 and p2 both signed in to the account, the logout of p1 returns here and p2 keeps
  // them.
  if (!profiles || profiles->size() != 1 || *profiles->begin() != profile) return;
  std::shared_ptr<VelmorDBManager> online;
  std::shared_ptr<LocalVelmorDBManager> local;
  {
    // The entries are moved out under the lock and flushed after it is released, so a slow write
    // does not hold up requests for other accounts.
    std::lock_guard lock(mutex_);
    if (auto found = online_.find(account); found != online_.end()) {
      online = std::move(found->second);
      online_.erase(found);
    }
    if (auto found = local_.find(account); found != local_.end()) {
      local = std::move(found->second);
      local_.erase(found);
    }
  }
  // What they still hold is written before they go.
  if (online) online->drain();
  if (local) {
    local->addFilesToDB();
    local->waitForBatches();
  }
}

bool ListingUpdaters::hasManagersForUser(std::string_view account) const {
  std::lock_guard lock(mutex_);
  return online_.find(account) != online_.end() || local_.find(account) != local_.end();
}

// An invalid account name gives a null manager, which both factories answer with nullptr.
// Operation types other than 0 and 1 have no feed.
std::shared_ptr<BackupListingFeed> ListingUpdaters::listingFeedForBackup(const BackupListingContext& backup) {
  const std::string account = backup.account.userName();
  if (backup.operationType == 1) return ListingFeed::forLocalBackup(localDBManagerForUser(account), backup);
  if (backup.operationType == 0) return ListingFeed::forOnlineBackup(dbManagerForUser(account), backup);
  return nullptr;
}

std::optional<std::uint64_t> ListingUpdaters::emptyChecksumTotalFileCount(std::string_view account,
                                                                        std::string_view profile) {
  const auto db = registry_.dbControllerForUser(account, profile);
  if (!db) return std::nullopt;
  // A negative count is raised to 0 before the cast; -1 would otherwise become
  // 18446744073709551615.
  const int count = db->counts().getEmptyChecksumTotalFileCountForProfile(profile, "Online");
  return static_cast<std::uint64_t>(std::max(count, 0));
}

// The host calls from here on must not lock mutex_: the destructor flushes the updaters while
// holding it, and a std::mutex cannot be locked twice by one thread.
void ListingUpdaters::recordBackedUpFiles(const std::vector<std::string>& paths, const std::string& account,
                                          const std::string& profile) {
  if (auto db = registry_.dbControllerForUser(account, profile))
    db->fileRecords().updateStatusinDBForFilePaths(paths, profile, "Online", false);
}

void ListingUpdaters::recordProtectedFiles(const std::vector<std::string>& paths, const std::string& account,
                                           const std::string& profile) {
  if (auto db = registry_.dbControllerForUser(account, profile))
    db->production().insertRecordsToProductionCleanupTableWithFilePathDetails(paths, profile, "Online");
}

int ListingUpdaters::typeOfUser(std::string_view account) { return registry_.typeOfUser(account); }

std::shared_ptr<LocalDBQueueWrapper> ListingUpdaters::getLocalFMDBQueueWrapperObject(
    std::shared_ptr<const DriveIndexFolder> folder, const std::string& name, bool isDedupUser) {
  return LocalDBQueueRegistry::shared().getLocalFMDBQueueWrapperObject(std::move(folder), name, isDedupUser,
                                                                       LocalDBQueueWrapper::Missing::create);
}

}  // namespace velmor::daemon
