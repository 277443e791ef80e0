#include "common/db/LocalPathPresence.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/foundation/DKUtilityFiles.h"
#include "platform/Paths.h"

namespace velmor {

LocalPathPresence::LocalPathPresence(std::shared_ptr<const platform::VolumeMonitor> monitor)
    : monitor_(std::move(monitor)) {}

std::shared_ptr<const platform::VolumeMonitor> LocalPathPresence::monitor() const {
  return monitor_ ? monitor_ : DKUtility::volumeMonitor();
}

bool LocalPathPresence::isVolumeAvailable(std::string_view path) const {
  if (path.empty() || path.front() != '/') return false;
  const auto volumes = monitor();
  if (!volumes) return false;
  const std::string root = platform::Paths::volumesRoot();
  // The folder of an unplugged drive may still be there, empty: only a mount counts.
  if (platform::Paths::isInside(path, root) && platform::Paths::standardize(path) != root) {
    return volumes->isOnMountedVolume(path);
  }
  return volumes->volumeForPath(path).has_value();
}

LocalPathPresence::State LocalPathPresence::stateOfPath(std::string_view path) const {
  if (!isVolumeAvailable(path)) return State::unknown;
  struct stat info {};
  const std::string p(path);
  if (::lstat(p.c_str(), &info) == 0) return State::present;
  return (errno == ENOENT || errno == ENOTDIR) ? State::missing : State::unknown;
}

}  // namespace velmor
