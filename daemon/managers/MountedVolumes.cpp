/*
 * Answers three separate questions with no state between them: the mount check standardizes the
 * path and asks the volume monitor, the volume lookup works on the path's text alone, and the
 * folder check asks the kernel under the user's identity.
 */
#include "daemon/managers/MountedVolumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/managers/ProfileIdentityScope.h"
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
  // The length test comes before path[root.size()], so that index is in range. With root
  // "/Volumes", "/Volumes/" is too short and "/VolumesX/a" fails the slash test, while
  // "/Volumes/Disk/a" goes on and gives "/Volumes/Disk/".
  if (root.empty() || !path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != '/')
    return std::nullopt;
  const std::string_view rest = path.substr(root.size() + 1);
  const std::string_view name = rest.substr(0, rest.find('/'));
  if (name.empty()) return std::nullopt;
  return root + "/" + std::string(name) + "/";
}

bool MountedVolumes::isUsableFolderForUser(const std::string& folder,
                                           const platform::FileIdentity::User& user) {
  // Asked with the user's own file rights, so the whole way to the folder, its mode and its access lists
  // count as they would for the user.
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return false;
  struct stat info {};
  // AT_EACCESS makes the check use the effective ids; without it faccessat would go by the real
  // ones.
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace velmor::daemon
