#include "common/db/LocalPathPresence.h"

#include <fcntl.h>
#include <limits.h>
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
  return isVolumeAvailable(path, volumes->mountedVolumes(), *volumes);
}

bool LocalPathPresence::isVolumeAvailable(std::string_view path, const std::vector<platform::Volume>& table,
                                          const platform::VolumeMonitor& volumes) {
  const std::string root = platform::Paths::volumesRoot();
  // The folder of an unplugged drive may still be there, empty: only a mount counts.
  if (platform::Paths::isInside(path, root) && platform::Paths::standardize(path) != root) {
    return volumes.isOnMountedVolume(table, path);
  }
  return platform::VolumeMonitor::volumeForPath(table, path).has_value();
}

LocalPathPresence::State LocalPathPresence::stateOfPath(std::string_view path) const {
  if (!isVolumeAvailable(path)) return State::unknown;
  return presenceOnMountedVolume(path);
}

LocalPathPresence::State LocalPathPresence::stateOfPath(std::string_view path, VolumeCache& cache) const {
  if (path.empty() || path.front() != '/') return State::unknown;
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = path.substr(0, slash == 0 ? 1 : slash);
  auto known = cache.answers.find(folder);
  if (known == cache.answers.end()) {
    // A volume's own mount point (right below the volumes root), or a folder not in its plain form, is
    // asked afresh each time.
    const bool plain = folder != platform::Paths::volumesRoot() && platform::Paths::standardize(folder) == folder;
    VolumeAnswer answer = VolumeAnswer::askEachTime;
    if (plain) {
      const auto volumes = monitor();
      if (!volumes) return State::unknown;
      if (!cache.table) cache.table = volumes->mountedVolumes();
      answer = isVolumeAvailable(folder, *cache.table, *volumes) ? VolumeAnswer::mounted : VolumeAnswer::absent;
    }
    known = cache.answers.emplace(folder, answer).first;
  }
  switch (known->second) {
    case VolumeAnswer::mounted:
      return presenceOnMountedVolume(path, known->first, cache);
    case VolumeAnswer::absent:
      return State::unknown;
    case VolumeAnswer::askEachTime:
      break;
  }
  return stateOfPath(path);
}

LocalPathPresence::State LocalPathPresence::presenceOnMountedVolume(std::string_view path) {
  struct stat info {};
  const std::string p(path);
  if (::lstat(p.c_str(), &info) == 0) return State::present;
  return (errno == ENOENT || errno == ENOTDIR) ? State::missing : State::unknown;
}

LocalPathPresence::State LocalPathPresence::presenceOnMountedVolume(std::string_view path, std::string_view folder,
                                                                    VolumeCache& cache) {
  const std::string_view name = path.substr(folder.size() == 1 ? 1 : folder.size() + 1);
  // Where a relative look-up could answer otherwise than the whole path does, the path is asked.
  if (name.empty() || name == "." || name == ".." || path.size() >= PATH_MAX) return presenceOnMountedVolume(path);
  HeldFolder* held = nullptr;
  for (HeldFolder& candidate : cache.held) {
    if (candidate.folder == folder) {
      held = &candidate;
      break;
    }
  }
  if (!held) {
    // The folder's own links are followed, as a look-up of the whole path follows them.
    const std::string folderPath(folder);
    platform::UniqueFd fd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cache.held.size() < kHeldFolders) {
      held = &cache.held.emplace_back();
    } else {
      held = &cache.held[cache.nextHeld];
      cache.nextHeld = (cache.nextHeld + 1) % kHeldFolders;
    }
    held->folder = folderPath;
    held->fd = std::move(fd);
  }
  if (!held->fd) return presenceOnMountedVolume(path);
  struct stat info {};
  const std::string leaf(name);
  if (::fstatat(held->fd.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return State::present;
  if (errno != ENOENT && errno != ENOTDIR) return State::unknown;
  // "Missing" makes the file a candidate for deletion from the server: a held folder that has since been
  // removed (and perhaps made again) gives no such answer; the whole path is asked instead.
  struct stat held_info {};
  if (::fstat(held->fd.get(), &held_info) != 0 || held_info.st_nlink == 0) return presenceOnMountedVolume(path);
  return State::missing;
}

}  // namespace velmor
