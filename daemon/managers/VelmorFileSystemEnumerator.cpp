#include "daemon/managers/VelmorFileSystemEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/foundation/Settings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/Paths.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

namespace walk {

bool isRefusal(int error) { return error == EACCES || error == EPERM; }

double pauseSetting(std::string_view key, double fallback) {
  const std::string text = Settings::shared().text(key, "");
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(seconds >= 0))
    return fallback;
  return seconds;
}

void appendChild(std::string& out, const std::string& folder, const std::string& name) {
  out.assign(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
}

}  // namespace walk

struct VelmorFileSystemEnumerator::Child {
  std::string name;
  EntryKind kind;
  dev_t device = 0;
  ino_t inode = 0;
  // A file's own size (a link's, not its target's), read with the listing.
  std::optional<std::uint64_t> size;
  bool isLink = false;
};

struct VelmorFileSystemEnumerator::Frame {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<Child> children;
  std::size_t next = 0;
  std::uint64_t counted = 0;
  // Some child could not be examined with the user's rights.
  bool childRefused = false;
};

// Shared with the clock's wake-up, which may fire after a stop has ended the wait.
struct VelmorFileSystemEnumerator::PauseState {
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t asked = 0;
  std::uint64_t fired = 0;
};

VelmorFileSystemEnumerator::VelmorFileSystemEnumerator(std::optional<platform::FileIdentity::User> actAs,
                                                       std::shared_ptr<platform::Clock> clock)
    : actAs_(std::move(actAs)),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      pauseState_(std::make_shared<PauseState>()) {}

VelmorFileSystemEnumerator::~VelmorFileSystemEnumerator() = default;

void VelmorFileSystemEnumerator::trace(std::string_view line) {
  if (trace_) {
    trace_(line);
  } else {
    DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
  }
}

void VelmorFileSystemEnumerator::setShouldStopEnumeration(bool stop) {
  // Once the flag is seen the walk may end at once: nothing of the walker is touched after setting it.
  const std::shared_ptr<PauseState> state = pauseState_;
  if (!stop) {
    shouldStop_.store(false);
    return;
  }
  // Under the lock, so a pause that is about to wait sees the flag or gets the wake-up.
  std::lock_guard lock(state->mutex);
  shouldStop_.store(true);
  state->wake.notify_all();
}

void VelmorFileSystemEnumerator::pause(double seconds) {
  if (!(seconds > 0) || shouldStop_.load()) return;
  const auto length = std::chrono::duration_cast<platform::Clock::SteadyTime::duration>(
      std::chrono::duration<double>(seconds));
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(pauseState_->mutex);
    ticket = ++pauseState_->asked;
  }
  const auto state = pauseState_;
  // The clock may fire at once on this thread, so the lock is not held while asking it.
  const auto id = clock_->callAt(clock_->now() + length, [state, ticket] {
    std::lock_guard lock(state->mutex);
    if (state->fired < ticket) state->fired = ticket;
    state->wake.notify_all();
  });
  {
    std::unique_lock lock(pauseState_->mutex);
    pauseState_->wake.wait(lock, [&] { return pauseState_->fired >= ticket || shouldStop_.load(); });
  }
  clock_->cancel(id);
}

void VelmorFileSystemEnumerator::initializeEnumeration() {
  trace("Initialize Enumeration ");
  permissionDeniedFolders_.clear();
  shouldStop_.store(false);
  sleepForFolderEnum_ = walk::pauseSetting(kFolderPauseSetting, kDefaultFolderPause);
  sleepForFileEnum_ = walk::pauseSetting(kFilePauseSetting, kDefaultFilePause);
}

void VelmorFileSystemEnumerator::stopEnumeration() {
  trace("Enumeration Stopped ");
  setShouldStopEnumeration(true);
}

void VelmorFileSystemEnumerator::completeEnumeration() {
  trace("Enumeration Completed ");
  if (delegate_) delegate_->didEndEnumeration();
}

bool VelmorFileSystemEnumerator::isAlias(std::optional<std::string_view> path) {
  if (!path) return false;
  struct stat info {};
  return ::lstat(std::string(*path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool VelmorFileSystemEnumerator::isAliasAsUser(const std::string& entry) const {
  ProfileIdentityScope scope(actAs_);
  if (!scope.permitted()) return false;
  struct stat info {};
  return ::lstat(entry.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

VelmorFileSystemEnumerator::EntryKind VelmorFileSystemEnumerator::examineEntry(const std::string& entry,
                                                                               struct stat& info) const {
  if (entry.empty() || entry.front() != '/') return EntryKind::missing;
  ProfileIdentityScope scope(actAs_);
  if (!scope.permitted()) return EntryKind::refused;
  if (::stat(entry.c_str(), &info) != 0)
    return walk::isRefusal(errno) ? EntryKind::refused : EntryKind::missing;
  return S_ISDIR(info.st_mode) ? EntryKind::folder : EntryKind::file;
}

bool VelmorFileSystemEnumerator::listFolder(const std::string& folder, Frame& frame) const {
  ProfileIdentityScope scope(actAs_);
  if (!scope.permitted()) return false;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return !walk::isRefusal(errno);  // any other failure: an empty listing
  struct stat own {};
  if (::fstat(fd, &own) == 0) {
    frame.device = own.st_dev;
    frame.inode = own.st_ino;
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return true;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Child child{std::string(name), EntryKind::file, 0, 0, std::nullopt, entry->d_type == DT_LNK};
    struct stat info {};
    if (entry->d_type == DT_REG) {
      // Only its size is wanted, read while the user's rights are held; a file whose size cannot be read
      // is still reported.
      if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        child.size = static_cast<std::uint64_t>(info.st_size);
    } else {
      // Folders, and what links lead to, are examined; the size is the item's own.
      bool examined = false;
      if (entry->d_type != DT_DIR && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        child.size = static_cast<std::uint64_t>(info.st_size);
        child.isLink = S_ISLNK(info.st_mode);
        examined = !child.isLink;
      }
      if (!examined && ::fstatat(fd, entry->d_name, &info, 0) != 0) {
        child.kind = walk::isRefusal(errno) ? EntryKind::refused : EntryKind::missing;
      } else if (S_ISDIR(info.st_mode)) {
        child.kind = EntryKind::folder;
        child.device = info.st_dev;
        child.inode = info.st_ino;
        child.size.reset();
      }
    }
    frame.children.push_back(std::move(child));
  }
  ::closedir(listing);
  return true;
}

void VelmorFileSystemEnumerator::refuse(const std::string& folder) {
  permissionDeniedFolders_.push_back(folder);
}

void VelmorFileSystemEnumerator::readKernelMounts() {
  volumesRoot_ = platform::Paths::volumesRoot();
  kernelMountPoints_.clear();
  kernelDevices_.clear();
  for (const platform::Volume& volume : platform::VolumeMonitor().mountedVolumes()) {
    if (!platform::VolumeMonitor::isKernelFileSystemType(volume.fileSystemType)) continue;
    kernelMountPoints_.insert(volume.mountPoint);
    kernelDevices_.insert(makedev(volume.major, volume.minor));
  }
}

bool VelmorFileSystemEnumerator::isInVolumesRoot(std::string_view path) const {
  return path.starts_with(volumesRoot_) &&
         (path.size() == volumesRoot_.size() || path[volumesRoot_.size()] == '/');
}

bool VelmorFileSystemEnumerator::skipsFolder(const std::string& path, dev_t device, ino_t inode) const {
  if (isRootVolume_ && isInVolumesRoot(path)) return true;
  if (path.find("/.Trashes/") != std::string::npos || path.find("/.Trash/") != std::string::npos) return true;
  if (kernelMountPoints_.contains(path) || kernelDevices_.contains(device)) return true;
  // A folder already on the way down is reached again only through a link: entering it would never end.
  return onPath_.contains({device, inode});
}

bool VelmorFileSystemEnumerator::skipsFile(const std::string& path) const {
  if (path.find("/.Trashes") != std::string::npos || path.find("/.Trash") != std::string::npos) return true;
  return isRootVolume_ && isInVolumesRoot(path);
}

void VelmorFileSystemEnumerator::childCounted(Frame& frame) {
  ++frame.counted;
  if (frame.counted % kChildrenBetweenPauses == 0) pause(sleepForFileEnum_);
}

std::uint64_t VelmorFileSystemEnumerator::enumerateFolder(const std::string& folder) {
  if (volumesRoot_.empty()) readKernelMounts();
  // Children are named from their folder's path, so they never leave the entry as text; links that lead
  // elsewhere are the delegate's to refuse, and the (device, inode) guard keeps them from looping.
  std::vector<Frame> stack;
  {
    Frame top;
    top.path = folder;
    if (!listFolder(folder, top)) {
      refuse(folder);
      return 0;
    }
    stack.push_back(std::move(top));
    onPath_.insert({stack.back().device, stack.back().inode});
  }
  while (!stack.empty()) {
    if (shouldStop_.load()) {
      onPath_.clear();
      return 0;
    }
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      if (frame.childRefused) refuse(frame.path);
      onPath_.erase({frame.device, frame.inode});
      stack.pop_back();
      if (!stack.empty()) childCounted(stack.back());
      continue;
    }
    const Child& child = frame.children[frame.next++];
    walk::appendChild(fullPath_, frame.path, child.name);
    switch (child.kind) {
      case EntryKind::missing:
        break;
      case EntryKind::refused:
        frame.childRefused = true;
        break;
      case EntryKind::file:
        if (skipsFile(fullPath_) || delegate_->shouldExcludeFromEnumerationForItem(fullPath_, child.isLink))
          break;
        delegate_->didFoundFileWithSize(fullPath_, child.size);
        childCounted(frame);
        break;
      case EntryKind::folder: {
        if (skipsFolder(fullPath_, child.device, child.inode)) break;
        if (delegate_->shouldExcludeFromEnumerationForItem(fullPath_, child.isLink)) {
          childCounted(frame);
          break;
        }
        std::string path = fullPath_;
        pause(sleepForFolderEnum_);
        Frame sub;
        sub.path = std::move(path);
        if (!listFolder(sub.path, sub)) {
          refuse(sub.path);
          childCounted(frame);
          break;
        }
        onPath_.insert({sub.device, sub.inode});
        stack.push_back(std::move(sub));  // frame is not used after this
        break;
      }
    }
  }
  return 0;
}

void VelmorFileSystemEnumerator::enumerateSet(const std::vector<std::string>& entries) {
  if (delegate_ == nullptr) return;
  initializeEnumeration();
  readKernelMounts();
  for (const std::string& entry : entries) {
    const std::string standardized =
        entry.empty() || entry.front() != '/' ? entry : platform::Paths::standardize(entry);
    parentFolderPath_ = entry;
    isRootVolume_ = standardized == "/";
    delegate_->resetFileSizeCount();
    if (shouldStop_.load()) {
      completeEnumeration();
      return;
    }
    if (isAliasAsUser(entry)) {
      delegate_->writeSizeInPlist(entry);
      continue;
    }
    std::uint64_t size = 0;
    struct stat info {};
    switch (examineEntry(entry, info)) {
      case EntryKind::missing:
        delegate_->backupsetFileFolderDoesNotExistDuringEnumeration(entry);
        break;
      case EntryKind::refused:
        // Not missing: the user may not reach it, which is what the refused folders report.
        refuse(entry);
        break;
      case EntryKind::file:
        size = static_cast<std::uint64_t>(info.st_size);
        // An entry that is a link was passed over as an alias above.
        if (!delegate_->shouldExcludeFromEnumerationForItem(entry, false)) {
          delegate_->didConsiderBackupsetContentFileForBackup(entry);
          delegate_->didFoundFileWithSize(entry, size);
        }
        break;
      case EntryKind::folder:
        if (!delegate_->shouldExcludeFromEnumerationForItem(entry, false)) enumerateFolder(standardized);
        break;
    }
    delegate_->didCalculateSizeofFolder(entry, size);
    if (shouldStop_.load()) {
      completeEnumeration();
      return;
    }
    delegate_->writeSizeInPlist(entry);
  }
  completeEnumeration();
}

}  // namespace velmor::daemon
