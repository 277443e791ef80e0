#include "daemon/managers/VelmorFileSystemEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
  // What the listing said of it (DT_*); the rest is filled in when it is examined.
  unsigned char type = DT_UNKNOWN;
  EntryKind kind = EntryKind::file;
  dev_t device = 0;
  ino_t inode = 0;
  // A file's own size (a link's, not its target's).
  std::optional<std::uint64_t> size;
  bool isLink = false;
};

// One listed folder. Its descriptor stays open until every child has been examined through it, so a
// child is looked at in the folder that was listed even if the path is changed meanwhile.
struct VelmorFileSystemEnumerator::Listing {
  enum class Run : unsigned char { waiting, examining, examined };

  DIR* dir = nullptr;
  std::vector<Child> children;
  // The state of each run of kExamineRun children; guarded by the examiners' lock.
  std::vector<Run> runs;

  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir != nullptr) ::closedir(dir);
  }
  std::size_t runEnd(std::size_t run) const { return std::min(children.size(), (run + 1) * kExamineRun); }
};

struct VelmorFileSystemEnumerator::Frame {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::shared_ptr<Listing> listing;
  std::size_t next = 0;
  // Children before this one are examined.
  std::size_t examinedUpTo = 0;
  std::uint64_t counted = 0;
  // Some child could not be examined with the user's rights.
  bool childRefused = false;
};

void VelmorFileSystemEnumerator::examineChild(int folder, Child& child) {
  struct stat info {};
  const char* name = child.name.c_str();
  child.isLink = child.type == DT_LNK;
  if (child.type == DT_REG) {
    // Only its size is wanted; a file whose size cannot be read is still reported.
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      child.size = static_cast<std::uint64_t>(info.st_size);
    return;
  }
  // Folders, and what links lead to, are examined; the size is the item's own.
  bool examined = false;
  if (child.type != DT_DIR && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    child.size = static_cast<std::uint64_t>(info.st_size);
    child.isLink = S_ISLNK(info.st_mode);
    examined = !child.isLink;
  }
  if (!examined && ::fstatat(folder, name, &info, 0) != 0) {
    child.kind = walk::isRefusal(errno) ? EntryKind::refused : EntryKind::missing;
  } else if (S_ISDIR(info.st_mode)) {
    child.kind = EntryKind::folder;
    child.device = info.st_dev;
    child.inode = info.st_ino;
    child.size.reset();
  }
}

void VelmorFileSystemEnumerator::examineRun(Listing& listing, std::size_t run) {
  const int folder = ::dirfd(listing.dir);
  for (std::size_t i = run * kExamineRun; i < listing.runEnd(run); ++i) examineChild(folder, listing.children[i]);
}

// Helper threads that examine the runs of large listings, newest listing first (the walk goes depth first),
// each with the walking user's rights. The walk waits only for a run it has reached; one no helper has
// begun it examines itself, so it never waits on a helper that could not take the user's rights. Made and
// destroyed on the walking thread, never while it holds the user's rights (a thread started then would
// inherit them); destroying it waits for the runs under way, which are short.
class VelmorFileSystemEnumerator::Examiners {
 public:
  explicit Examiners(const std::optional<platform::FileIdentity::User>& actAs) : actAs_(actAs) {
    // One core is the walk's own; a small machine gets one helper.
    const std::size_t helpers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kExaminerThreads + 1) - 1;
    for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Examiners() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    wanted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Examiners(const Examiners&) = delete;
  Examiners& operator=(const Examiners&) = delete;

  // Queues every run of the listing ahead of the older listings' runs.
  void add(const std::shared_ptr<Listing>& listing) {
    {
      std::lock_guard lock(mutex_);
      listing->runs.assign((listing->children.size() + kExamineRun - 1) / kExamineRun, Listing::Run::waiting);
      for (std::size_t run = listing->runs.size(); run-- > 0;) queue_.emplace_front(listing, run);
    }
    wanted_.notify_all();
  }

  // Returns once the run is examined; examines it on this thread when no helper has begun it.
  void await(Listing& listing, std::size_t run) {
    std::unique_lock lock(mutex_);
    if (listing.runs[run] == Listing::Run::waiting) {
      listing.runs[run] = Listing::Run::examining;
      lock.unlock();
      {
        ProfileIdentityScope scope(actAs_);
        if (scope.permitted()) {
          examineRun(listing, run);
        } else {
          for (std::size_t i = run * kExamineRun; i < listing.runEnd(run); ++i)
            listing.children[i].kind = EntryKind::refused;
        }
      }
      lock.lock();
      listing.runs[run] = Listing::Run::examined;
      return;
    }
    examined_.wait(lock, [&] { return listing.runs[run] == Listing::Run::examined; });
  }

 private:
  void work() {
    ProfileIdentityScope scope(actAs_);
    if (!scope.permitted()) return;  // the walk examines what this thread would have
    std::unique_lock lock(mutex_);
    while (true) {
      wanted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto [listing, run] = std::move(queue_.front());
      queue_.pop_front();
      if (listing->runs[run] != Listing::Run::waiting) continue;
      listing->runs[run] = Listing::Run::examining;
      lock.unlock();
      examineRun(*listing, run);
      lock.lock();
      listing->runs[run] = Listing::Run::examined;
      examined_.notify_all();
    }
  }

  const std::optional<platform::FileIdentity::User> actAs_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::condition_variable examined_;
  std::deque<std::pair<std::shared_ptr<Listing>, std::size_t>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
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

bool VelmorFileSystemEnumerator::listFolder(const std::string& folder, Frame& frame,
                                            std::unique_ptr<Examiners>& examiners) const {
  frame.listing = std::make_shared<Listing>();
  Listing& listing = *frame.listing;
  {
    ProfileIdentityScope scope(actAs_);
    if (!scope.permitted()) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return !walk::isRefusal(errno);  // any other failure: an empty listing
    struct stat own {};
    if (::fstat(fd, &own) == 0) {
      frame.device = own.st_dev;
      frame.inode = own.st_ino;
    }
    listing.dir = ::fdopendir(fd);
    if (listing.dir == nullptr) {
      ::close(fd);
      return true;
    }
    while (const dirent* entry = ::readdir(listing.dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      Child& child = listing.children.emplace_back();
      child.name = name;
      child.type = entry->d_type;
    }
    if (listing.children.size() < 2 * kExamineRun) {
      const int fd = ::dirfd(listing.dir);
      for (Child& child : listing.children) examineChild(fd, child);
      frame.examinedUpTo = listing.children.size();
    }
  }
  if (frame.examinedUpTo < listing.children.size()) {
    // Started only now that the user's rights are given back: the helpers take them for themselves.
    if (!examiners) examiners = std::make_unique<Examiners>(actAs_);
    examiners->add(frame.listing);
  }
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
  std::unique_ptr<Examiners> examiners;  // declared before the frames: it goes after them
  std::vector<Frame> stack;
  {
    Frame top;
    top.path = folder;
    if (!listFolder(folder, top, examiners)) {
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
    const std::vector<Child>& children = frame.listing->children;
    if (frame.next == children.size()) {
      if (frame.childRefused) refuse(frame.path);
      onPath_.erase({frame.device, frame.inode});
      stack.pop_back();
      if (!stack.empty()) childCounted(stack.back());
      continue;
    }
    if (frame.next == frame.examinedUpTo) {
      const std::size_t run = frame.next / kExamineRun;
      examiners->await(*frame.listing, run);
      frame.examinedUpTo = frame.listing->runEnd(run);
    }
    const Child& child = children[frame.next++];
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
        if (!listFolder(sub.path, sub, examiners)) {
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
