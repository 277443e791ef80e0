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
#include <system_error>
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

// One folder's listing. Its descriptor stays open until every child has been examined through it, so a
// child is looked at in the folder that was listed even if the path is changed meanwhile. A listing made
// ahead of the walk is read by a helper; it is the walk's to use once `listed`.
struct VelmorFileSystemEnumerator::Listing {
  enum class State : unsigned char { queued, listing, listed };
  enum class Run : unsigned char { waiting, examining, examined };

  std::string path;
  // Open only while children remain to be examined through it, and counted in `open` meanwhile.
  DIR* dir = nullptr;
  std::atomic<std::size_t>& open;
  dev_t device = 0;
  ino_t inode = 0;
  // The user may not list the folder.
  bool refused = false;
  std::vector<Child> children;
  // Every child was examined with the listing (a small folder).
  bool examinedAll = false;
  // Guarded by the examiners' lock: how far a listing made ahead is, each run's state, and whether the
  // walk will not enter the folder after all.
  State state = State::listed;
  std::vector<Run> runs;
  std::size_t runsLeft = 0;
  bool abandoned = false;

  Listing(std::string folder, std::atomic<std::size_t>& openListings)
      : path(std::move(folder)), open(openListings) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() { close(); }
  void close() {
    if (dir == nullptr) return;
    ::closedir(dir);
    dir = nullptr;
    open.fetch_sub(1);
  }
  // Under the examiners' lock: one more run is examined; the descriptor goes with the last.
  void runExamined(std::size_t run) {
    runs[run] = Run::examined;
    if (--runsLeft == 0) close();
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
  // Listings of the next sub-folders, by child index, made ahead while the walk is elsewhere; and the
  // first child not yet looked at for that.
  std::deque<std::pair<std::size_t, std::shared_ptr<Listing>>> ahead;
  std::size_t aheadScan = 0;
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
  for (std::size_t i = run * kExamineRun; i < listing.runEnd(run); ++i)
    examineChild(folder, listing.children[i]);
}

void VelmorFileSystemEnumerator::readListing(Listing& listing) {
  const int fd = ::open(listing.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    listing.refused = walk::isRefusal(errno);  // any other failure: an empty listing
    listing.examinedAll = true;
    return;
  }
  struct stat own {};
  if (::fstat(fd, &own) == 0) {
    listing.device = own.st_dev;
    listing.inode = own.st_ino;
  }
  listing.dir = ::fdopendir(fd);
  if (listing.dir == nullptr) {
    ::close(fd);
    listing.examinedAll = true;
    return;
  }
  listing.open.fetch_add(1);
  while (const dirent* entry = ::readdir(listing.dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Child& child = listing.children.emplace_back();
    child.name = name;
    child.type = entry->d_type;
  }
  if (listing.children.size() < 2 * kExamineRun) examineAll(listing);
}

void VelmorFileSystemEnumerator::examineAll(Listing& listing) {
  for (Child& child : listing.children) examineChild(::dirfd(listing.dir), child);
  listing.examinedAll = true;
  listing.close();
}

// Helper threads, each with the walking user's rights, that examine the runs of large listings (newest
// listing first: the walk goes depth first) and list the next sub-folders ahead of the walk. The walk
// waits only for what it has reached, and does itself what no helper has begun, so it never waits on a
// helper that could not take the user's rights. Made and destroyed on the walking thread, never while it
// holds the user's rights (a thread started then would inherit them); destroying it waits for the work
// under way, which is one run or one listing per helper.
class VelmorFileSystemEnumerator::Examiners {
 public:
  explicit Examiners(const std::optional<platform::FileIdentity::User>& actAs) : actAs_(actAs) {
    // One core is the walk's own; a small machine gets one helper.
    const std::size_t helpers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kExaminerThreads + 1) - 1;
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the walk does the rest itself
      }
    }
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

  // Queues every run of a listing the walk has entered, ahead of all other work.
  void add(const std::shared_ptr<Listing>& listing) {
    {
      std::lock_guard lock(mutex_);
      queueRuns(listing, true);
    }
    wanted_.notify_all();
  }

  // The walk has entered a folder listed ahead: its runs not yet begun go before all other work.
  void prioritize(const std::shared_ptr<Listing>& listing) {
    std::lock_guard lock(mutex_);
    for (std::size_t run = listing->runs.size(); run-- > 0;) {
      if (listing->runs[run] == Listing::Run::waiting) queue_.emplace_front(listing, run);
    }
  }

  // Queues the listing of a folder the walk may enter soon, after the work already queued.
  void listAhead(const std::shared_ptr<Listing>& listing) {
    {
      std::lock_guard lock(mutex_);
      listing->state = Listing::State::queued;
      queue_.emplace_back(listing, kListJob);
    }
    wanted_.notify_one();
  }

  // The walk will not enter that folder: what is still queued for it is dropped.
  void abandon(Listing& listing) {
    std::lock_guard lock(mutex_);
    listing.abandoned = true;
  }

  // Returns once a listing made ahead is listed; lists it on this thread when no helper has begun.
  void awaitListing(const std::shared_ptr<Listing>& listing) {
    std::unique_lock lock(mutex_);
    if (listing->state == Listing::State::queued) {
      listing->state = Listing::State::listing;
      lock.unlock();
      {
        ProfileIdentityScope scope(actAs_);
        if (scope.permitted()) {
          readListing(*listing);
        } else {
          listing->refused = true;
          listing->examinedAll = true;
        }
      }
      lock.lock();
      listed(listing);
      return;
    }
    examined_.wait(lock, [&] { return listing->state == Listing::State::listed; });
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
      listing.runExamined(run);
      return;
    }
    examined_.wait(lock, [&] { return listing.runs[run] == Listing::Run::examined; });
  }

 private:
  // The queue's mark of a listing job rather than a run.
  static constexpr std::size_t kListJob = static_cast<std::size_t>(-1);

  // Under the lock.
  void queueRuns(const std::shared_ptr<Listing>& listing, bool first) {
    listing->runs.assign((listing->children.size() + kExamineRun - 1) / kExamineRun, Listing::Run::waiting);
    listing->runsLeft = listing->runs.size();
    if (first) {
      for (std::size_t run = listing->runs.size(); run-- > 0;) queue_.emplace_front(listing, run);
    } else {
      for (std::size_t run = 0; run < listing->runs.size(); ++run) queue_.emplace_back(listing, run);
    }
  }
  // Under the lock: a listing is done; a large one's runs are queued after the work already queued.
  void listed(const std::shared_ptr<Listing>& listing) {
    listing->state = Listing::State::listed;
    if (!listing->examinedAll && !listing->refused) queueRuns(listing, false);
    examined_.notify_all();
    wanted_.notify_all();
  }

  void work() {
    ProfileIdentityScope scope(actAs_);
    if (!scope.permitted()) return;  // the walk does what this thread would have
    std::unique_lock lock(mutex_);
    while (true) {
      wanted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto [listing, run] = std::move(queue_.front());
      queue_.pop_front();
      if (listing->abandoned) continue;
      if (run == kListJob) {
        if (listing->state != Listing::State::queued) continue;
        listing->state = Listing::State::listing;
        lock.unlock();
        try {
          readListing(*listing);
        } catch (const std::exception&) {
          // Out of memory for the names: the folder is reported as not walked rather than as empty.
          listing->children.clear();
          listing->refused = true;
          listing->examinedAll = true;
          listing->close();
        }
        lock.lock();
        listed(listing);
        continue;
      }
      if (listing->runs[run] != Listing::Run::waiting) continue;
      listing->runs[run] = Listing::Run::examining;
      lock.unlock();
      examineRun(*listing, run);
      lock.lock();
      listing->runExamined(run);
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

bool VelmorFileSystemEnumerator::useListing(Frame& frame, std::shared_ptr<Listing> listing, bool madeAhead,
                                            std::unique_ptr<Examiners>& examiners) const {
  if (listing->refused) return false;
  frame.device = listing->device;
  frame.inode = listing->inode;
  frame.examinedUpTo = listing->examinedAll ? listing->children.size() : 0;
  if (!listing->examinedAll) {
    // Started only while the user's rights are not held: the helpers take them for themselves.
    if (!examiners) examiners = std::make_unique<Examiners>(actAs_);
    // A listing made ahead had its runs queued behind other work.
    if (madeAhead) {
      examiners->prioritize(listing);
    } else {
      examiners->add(listing);
    }
  }
  frame.listing = std::move(listing);
  return true;
}

bool VelmorFileSystemEnumerator::listFolder(const std::string& folder, Frame& frame,
                                            std::unique_ptr<Examiners>& examiners) const {
  auto listing = std::make_shared<Listing>(folder, openListings_);
  {
    ProfileIdentityScope scope(actAs_);
    if (!scope.permitted()) return false;
    readListing(*listing);
    // Too many folders wait for helpers already (a deep tree): this one is examined here and now.
    if (!listing->examinedAll && openListings_.load() > kMaxOpenListings) examineAll(*listing);
  }
  return useListing(frame, std::move(listing), false, examiners);
}

void VelmorFileSystemEnumerator::listAhead(Frame& frame, std::unique_ptr<Examiners>& examiners) {
  const std::vector<Child>& children = frame.listing->children;
  std::string path;
  // Only among the children examined so far, and only on the folder's own device: another mount may be
  // slow or gone, and one the walk leaves out is never touched.
  frame.aheadScan = std::max(frame.aheadScan, frame.next);
  while (frame.ahead.size() < kFoldersAhead && listingsAhead_ < kMaxListingsAhead &&
         openListings_.load() < kMaxOpenListings && frame.aheadScan < frame.examinedUpTo) {
    const std::size_t index = frame.aheadScan++;
    const Child& child = children[index];
    if (child.kind != EntryKind::folder || child.device != frame.device) continue;
    walk::appendChild(path, frame.path, child.name);
    if (skipsFolder(path, child.device, child.inode)) continue;
    if (!examiners) examiners = std::make_unique<Examiners>(actAs_);
    auto listing = std::make_shared<Listing>(path, openListings_);
    examiners->listAhead(listing);
    frame.ahead.emplace_back(index, std::move(listing));
    ++listingsAhead_;
  }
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
  // "/.Trash" covers "/.Trashes" too.
  if (path.find("/.Trash") != std::string::npos) return true;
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
  listingsAhead_ = 0;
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
    listAhead(stack.back(), examiners);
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
    const std::size_t index = frame.next++;
    const Child& child = children[index];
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
        std::shared_ptr<Listing> ahead;
        if (!frame.ahead.empty() && frame.ahead.front().first == index) {
          ahead = std::move(frame.ahead.front().second);
          frame.ahead.pop_front();
          --listingsAhead_;
        }
        listAhead(frame, examiners);
        const bool skipped = skipsFolder(fullPath_, child.device, child.inode);
        if (skipped || delegate_->shouldExcludeFromEnumerationForItem(fullPath_, child.isLink)) {
          if (ahead) examiners->abandon(*ahead);
          if (!skipped) childCounted(frame);
          break;
        }
        std::string path = fullPath_;
        pause(sleepForFolderEnum_);
        Frame sub;
        sub.path = std::move(path);
        bool listed = false;
        if (ahead) {
          examiners->awaitListing(ahead);
          listed = useListing(sub, std::move(ahead), true, examiners);
        } else {
          listed = listFolder(sub.path, sub, examiners);
        }
        if (!listed) {
          refuse(sub.path);
          childCounted(frame);
          break;
        }
        onPath_.insert({sub.device, sub.inode});
        stack.push_back(std::move(sub));  // frame is not used after this
        // Its first sub-folders are listed while the walk goes through what comes before them.
        listAhead(stack.back(), examiners);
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
