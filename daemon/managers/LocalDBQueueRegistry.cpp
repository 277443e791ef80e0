#include "daemon/managers/LocalDBQueueRegistry.h"

#include <sys/stat.h>

namespace velmor::daemon {

LocalDBQueueRegistry& LocalDBQueueRegistry::shared() {
  // Never destroyed: closing databases from an exit handler would run after the database library's own
  // clean-up. The handles live as long as the daemon does.
  static LocalDBQueueRegistry* const registry = new LocalDBQueueRegistry();
  return *registry;
}

std::shared_ptr<LocalDBQueueWrapper> LocalDBQueueRegistry::getLocalFMDBQueueWrapperObject(
    const std::string& path, bool isDedupUser) {
  std::lock_guard lock(mutex_);
  auto it = wrappers_.find(path);
  struct stat info {};
  if (it != wrappers_.end() && ::lstat(path.c_str(), &info) != 0) {
    // The old handle closes once its last user lets go.
    wrappers_.erase(it);
    it = wrappers_.end();
  }
  if (it == wrappers_.end())
    it = wrappers_.emplace(path, std::make_shared<LocalDBQueueWrapper>(path, isDedupUser)).first;
  return it->second;
}

std::shared_ptr<LocalDBQueueWrapper> LocalDBQueueRegistry::deleteOldAndRecreateLocalFMDBQueueWrapperObject(
    const std::string& path, bool isDedupUser) {
  std::shared_ptr<LocalDBQueueWrapper> old;
  {
    std::lock_guard lock(mutex_);
    if (auto it = wrappers_.find(path); it != wrappers_.end()) {
      old = std::move(it->second);
      wrappers_.erase(it);
    }
  }
  // The old handle's database closes, after the work under way, before the new one opens: closing the last
  // connection to a file removes its write-ahead log and shared-memory files by name, and once the new
  // handle is open those names are its own, so its writes would be hidden from every other reader. Users
  // still holding the old handle get failures from then on, not writes into the replaced file.
  if (old)
    if (const auto queue = old->dbQueue()) queue->close();
  auto made = std::make_shared<LocalDBQueueWrapper>(path, isDedupUser);
  std::lock_guard lock(mutex_);
  wrappers_[path] = made;
  return made;
}

}  // namespace velmor::daemon
