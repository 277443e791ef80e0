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
  State state = State::unknown;
  statesOfPaths(std::span(&path, 1), std::span(&state, 1), cache);
  return state;
}

void LocalPathPresence::statesOfPaths(std::span<const std::string_view> paths, std::span<State> states,
                                      VolumeCache& cache) const {
  for (std::size_t at = 0; at < paths.size() && at < states.size(); ++at)
    states[at] = stateInCache(paths, at, states, cache);
  for (HeldFolder& held : cache.held) confirmMissing(held, paths, states);
}

LocalPathPresence::State LocalPathPresence::stateInCache(std::span<const std::string_view> paths, std::size_t at,
                                                         std::span<State> states, VolumeCache& cache) const {
  const std::string_view path = paths[at];
  if (path.empty() || path.front() != '/') return State::unknown;
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = path.substr(0, slash == 0 ? 1 : slash);
  // Rows come folder by folder: the folder asked last is tried before the table.
  const VolumeCache::Answers::value_type* known = cache.last;
  if (!known || known->first != folder) {
    auto found = cache.answers.find(folder);
    if (found == cache.answers.end()) {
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
      found = cache.answers.emplace(folder, answer).first;
    }
    known = &*found;
    cache.last = known;
  }
  switch (known->second) {
    case VolumeAnswer::mounted:
      return presenceInHeldFolder(paths, at, known->first, states, cache);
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

LocalPathPresence::State LocalPathPresence::presenceInHeldFolder(std::span<const std::string_view> paths,
                                                                 std::size_t at, std::string_view folder,
                                                                 std::span<State> states, VolumeCache& cache) {
  const std::string_view path = paths[at];
  const std::string_view name = path.substr(folder.size() == 1 ? 1 : folder.size() + 1);
  // Where a relative look-up could answer otherwise than the whole path does, the path is asked.
  if (name.empty() || name == "." || name == ".." || path.size() >= PATH_MAX) return presenceOnMountedVolume(path);
  HeldFolder* held = nullptr;
  if (cache.lastHeld < cache.held.size() && cache.held[cache.lastHeld].folder == folder) {
    held = &cache.held[cache.lastHeld];
  } else {
    for (std::size_t i = 0; i < cache.held.size(); ++i) {
      if (cache.held[i].folder == folder) {
        held = &cache.held[i];
        cache.lastHeld = i;
        break;
      }
    }
  }
  if (!held) {
    // The folder's own links are followed, as a look-up of the whole path follows them.
    const std::string folderPath(folder);
    platform::UniqueFd fd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat opened {};
    if (fd && ::fstat(fd.get(), &opened) != 0) fd.reset();
    if (cache.held.size() < kHeldFolders) {
      cache.lastHeld = cache.held.size();
      cache.held.emplace_back();
    } else {
      cache.lastHeld = cache.nextHeld;
      cache.nextHeld = (cache.nextHeld + 1) % kHeldFolders;
      // What the folder let go found missing is confirmed while it is still open.
      confirmMissing(cache.held[cache.lastHeld], paths, states);
    }
    held = &cache.held[cache.lastHeld];
    held->folder = folderPath;
    held->fd = std::move(fd);
    held->device = opened.st_dev;
    held->inode = opened.st_ino;
  }
  if (!held->fd) return presenceOnMountedVolume(path);
  struct stat info {};
  cache.name.assign(name);
  if (::fstatat(held->fd.get(), cache.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return State::present;
  if (errno != ENOENT && errno != ENOTDIR) return State::unknown;
  held->missing.push_back(at);
  return State::missing;
}

void LocalPathPresence::confirmMissing(HeldFolder& held, std::span<const std::string_view> paths,
                                       std::span<State> states) {
  if (held.missing.empty()) return;
  // "Missing" makes a file a candidate for deletion from the server. It stands only while the folder's path
  // still names the folder held, asked after the look-ups: one removed, or moved away, since it was opened
  // (perhaps with another made in its place) says nothing of the path, which is then asked whole. The held
  // folder cannot be freed and its number given to another while it is open.
  struct stat now {};
  const bool same = ::stat(held.folder.c_str(), &now) == 0 && now.st_dev == held.device && now.st_ino == held.inode;
  if (!same) {
    for (const std::size_t at : held.missing) states[at] = presenceOnMountedVolume(paths[at]);
    // The next file of that path opens the folder found there then.
    held.folder.clear();
    held.fd.reset();
  }
  held.missing.clear();
}

}  // namespace velmor
