#include "daemon/managers/LocalDBQueueRegistry.h"

#include "common/db/LocalIndexSchema.h"

namespace velmor::daemon {

LocalDBQueueRegistry& LocalDBQueueRegistry::shared() {
  // Never destroyed: closing databases from an exit handler would run after the database library's own
  // clean-up. The handles live as long as the daemon does.
  static LocalDBQueueRegistry* const registry = new LocalDBQueueRegistry();
  return *registry;
}

LocalDBQueueRegistry::Key LocalDBQueueRegistry::keyOf(const DriveIndexFolder& folder, const std::string& name) {
  const DriveIndexFolder::Identity identity = folder.identity();
  return {identity.device, identity.inode, name};
}

std::shared_ptr<LocalDBQueueWrapper> LocalDBQueueRegistry::open(std::shared_ptr<const DriveIndexFolder> folder,
                                                                const std::string& name, bool isDedupUser,
                                                                LocalDBQueueWrapper::Missing missing) {
  LocalDBQueueWrapper::HeldFolder held;
  held.fd = folder->fd();
  held.wal = LocalIndexSchema::shouldUseWal(folder->where());
  held.holder = std::move(folder);
  return LocalDBQueueWrapper::openInFolder(std::move(held), name, isDedupUser, missing);
}

void LocalDBQueueRegistry::makeRoom() {
  if (wrappers_.size() < kKeptHandles) return;
  std::erase_if(wrappers_, [](const auto& entry) { return entry.second.use_count() == 1; });
}

std::shared_ptr<LocalDBQueueWrapper> LocalDBQueueRegistry::getLocalFMDBQueueWrapperObject(
    std::shared_ptr<const DriveIndexFolder> folder, const std::string& name, bool isDedupUser,
    LocalDBQueueWrapper::Missing missing) {
  if (!folder) return nullptr;
  const Key key = keyOf(*folder, name);
  std::lock_guard lock(mutex_);
  auto it = wrappers_.find(key);
  if (it != wrappers_.end() && !folder->hasFile(name)) {
    // The old handle closes once its last user lets go.
    wrappers_.erase(it);
    it = wrappers_.end();
  }
  if (it != wrappers_.end()) return it->second;
  auto made = open(std::move(folder), name, isDedupUser, missing);
  if (!made) return nullptr;
  makeRoom();
  wrappers_.emplace(key, made);
  return made;
}

std::shared_ptr<LocalDBQueueWrapper> LocalDBQueueRegistry::deleteOldAndRecreateLocalFMDBQueueWrapperObject(
    std::shared_ptr<const DriveIndexFolder> folder, const std::string& name, bool isDedupUser) {
  if (!folder) return nullptr;
  const Key key = keyOf(*folder, name);
  std::shared_ptr<LocalDBQueueWrapper> old;
  {
    std::lock_guard lock(mutex_);
    if (auto it = wrappers_.find(key); it != wrappers_.end()) {
      old = std::move(it->second);
      wrappers_.erase(it);
    }
  }
  if (!old) return nullptr;
  // The old handle's database closes, after the work under way, before the new one opens: closing the last
  // connection to a file removes its write-ahead log and shared-memory files by name, and once the new
  // handle is open those names are its own, so its writes would be hidden from every other reader. Users
  // still holding the old handle get failures from then on, not writes into the replaced file.
  if (const auto queue = old->dbQueue()) queue->close();
  auto made = open(std::move(folder), name, isDedupUser, LocalDBQueueWrapper::Missing::refuse);
  if (!made) return nullptr;
  std::lock_guard lock(mutex_);
  wrappers_[key] = made;
  return made;
}

}  // namespace velmor::daemon
