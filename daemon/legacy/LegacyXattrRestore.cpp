/*
 * Finds backup database folders below a restore location and has each one's saved attribute lists
 * applied. Both public searches work in two phases: inside a block they take the profile user's
 * rights and gather database paths, and once the block has ended, and the identity object with it,
 * they hand those paths to the reset step. The walk between them recurses through real folders,
 * does not look inside a database it has found, and measures its depth from the location fixed at
 * construction.
 */
#include "daemon/legacy/LegacyXattrRestore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ClientVDXattrBackupManager.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_xattr_restore_detail {

// The names of a folder's entries, not through a link.
std::vector<std::string> folderEntries(const std::string& folder) {
  // A folder that cannot be opened gives an empty list, so the walk passes over it as it would an
  // empty one.
  std::vector<std::string> names;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  // A successful fdopendir takes over the descriptor and closedir releases it; after a failure it
  // must be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool isPlainFolder(const std::string& path) {
  // lstat looks at the entry itself, so a link to a folder answers false.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The number of named components of a relative path.
int namedComponents(const std::string& path) {
  // Repeated and trailing slashes add nothing: "/a//b/" counts 2.
  int count = 0;
  bool inName = false;
  for (const char c : path) {
    if (c == '/') {
      inName = false;
    } else if (!inName) {
      inName = true;
      ++count;
    }
  }
  return count;
}

}  // namespace legacy_xattr_restore_detail

using namespace legacy_xattr_restore_detail;

LegacyXattrRestore::LegacyXattrRestore(std::string profile, std::string restoreLocation, Reset reset)
    : profile_(std::move(profile)), location_(std::move(restoreLocation)), reset_(std::move(reset)) {
  while (location_.size() > 1 && location_.back() == '/') location_.pop_back();
}

// True means the caller may go on, and identity stays empty when no change of user is needed. The
// optional belongs to the caller, so its scope decides how long the identity object lives.
bool LegacyXattrRestore::takeProfileRights(std::optional<platform::FileIdentity>& identity) const {
  // No profile: the daemon's own rights (a profile user that cannot be found is refused).
  if (::geteuid() != 0 || profile_.empty()) return true;
  const auto user = platform::FileIdentity::User::forName(profile_);
  if (!user) return false;
  if (user->uid == 0) return true;
  identity.emplace(*user);
  return identity->ok();
}

void LegacyXattrRestore::searchXattributesIn(const std::vector<std::string>& restoredItems) const {
  if (location_.empty() || location_.front() != '/') return;
  std::vector<std::string> databases;
  {
    std::optional<platform::FileIdentity> identity;
    if (!takeProfileRights(identity)) return;
    for (const std::string& item : restoredItems) {
      // Only a name directly in the location; nothing that climbs out of it.
      if (!isSinglePathComponent(item)) continue;
      const std::string folder = platform::Paths::join(location_, item);
      if (!isPlainFolder(folder)) continue;
      if (item == kDatabaseName)
        databases.push_back(folder);
      else
        collect(folder, databases);
    }
  }
  resetAll(databases);
}

void LegacyXattrRestore::restoreXattributes(const std::string& folder) const {
  std::vector<std::string> databases;
  {
    std::optional<platform::FileIdentity> identity;
    if (!takeProfileRights(identity)) return;
    if (!isPlainFolder(folder)) return;
    if (platform::Paths::lastComponent(folder) == kDatabaseName)
      databases.push_back(folder);
    else if (!location_.empty())
      collect(folder, databases);
  }
  resetAll(databases);
}

void LegacyXattrRestore::collect(const std::string& folder, std::vector<std::string>& databases) const {
  for (const std::string& name : folderEntries(folder)) {
    if (name.front() == '.') continue;
    const std::string child = platform::Paths::join(folder, name);
    if (!isPlainFolder(child)) continue;
    // Tested before the depth, so a database is still taken at a level where an ordinary folder
    // would no longer be searched.
    if (name == kDatabaseName) {
      databases.push_back(child);
      continue;
    }
    // The depth is counted below the location: the location's own name never counts against it.
    std::string below = child;
    // The match must end at a component boundary: with location "/r", "/r/a/b" becomes "/a/b" and
    // counts 2, while "/rest/a" is left whole.
    if (below.compare(0, location_.size(), location_) == 0 &&
        (below.size() == location_.size() || below[location_.size()] == '/' || location_ == "/"))
      below.erase(0, location_.size());
    if (namedComponents(below) < kDepthLimit) collect(child, databases);
  }
}

// A given reset replaces the manager entirely. Otherwise each database gets a new manager, so no
// state passes from one to the next.
void LegacyXattrRestore::resetAll(const std::vector<std::string>& databases) const {
  for (const std::string& database : databases) {
    if (reset_) {
      reset_(database);
      continue;
    }
    ClientVDXattrBackupManager manager;
    manager.setProfile(profile_);
    manager.resetXattributesForTimeMachine(database);
  }
}

}  // namespace velmor::daemon
