#include "daemon/managers/MountedVolumes.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/Paths.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

bool MountedVolumes::isMountedVolume(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  const std::string standardized = platform::Paths::standardize(path);
  const std::string root = platform::Paths::volumesRoot();
  if (standardized == "/" || standardized == root || !platform::Paths::isInside(standardized, root))
    return false;
  return platform::VolumeMonitor().isMountPoint(standardized);
}

std::optional<std::string> MountedVolumes::volumeFolderForPath(std::string_view path) {
  const std::string root = platform::Paths::volumesRoot();
  if (root.empty() || !path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != '/')
    return std::nullopt;
  const std::string_view rest = path.substr(root.size() + 1);
  const std::string_view name = rest.substr(0, rest.find('/'));
  if (name.empty()) return std::nullopt;
  return root + "/" + std::string(name) + "/";
}

bool MountedVolumes::isUsableFolderForUser(const std::string& folder, const platform::FileIdentity::User& user) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (user.uid == 0) return true;
  constexpr mode_t kNeeded = 07;  // read, write and search, in the class that applies
  mode_t granted = info.st_mode & 07;
  if (info.st_uid == user.uid) {
    granted = (info.st_mode >> 6) & 07;
  } else if (info.st_gid == user.gid ||
             std::find(user.groups.begin(), user.groups.end(), info.st_gid) != user.groups.end()) {
    granted = (info.st_mode >> 3) & 07;
  }
  return (granted & kNeeded) == kNeeded;
}

}  // namespace velmor::daemon
