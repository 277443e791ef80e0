#include "common/apphelpers/FolderEnumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>

#include "common/foundation/TraceSinkSlot.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace velmor {

namespace enumerator_detail {

TraceSinkSlot<FolderEnumerator::TraceSink>& sinkSlot() {
  static TraceSinkSlot<FolderEnumerator::TraceSink> slot;
  return slot;
}

void trace(FolderEnumerator::TraceChannel channel, std::string_view line) { sinkSlot().emit(channel, line); }

bool contains(std::string_view path, std::string_view text) {
  return path.find(text) != std::string_view::npos;
}

// A folder whose path holds "/.Trash" is never entered (".Trash-1000" of a volume too); a file is left out
// only inside such a folder, so ".Trash-notes.txt" is still a file of the set.
bool isTrashFolder(std::string_view path) { return contains(path, "/.Trashes") || contains(path, "/.Trash"); }
bool isInTrash(std::string_view path) { return contains(path, "/.Trashes/") || contains(path, "/.Trash/"); }

// A folder whose path is this long cannot be named to any other program, so the walks go no deeper; this
// also bounds how many folders (and descriptors) one walk holds open at once.
constexpr std::size_t kLongestWalkedPath = PATH_MAX - 1;

// The longest pause a setting can ask for; longer values are cut to it.
constexpr double kLongestPauseSeconds = 24 * 60 * 60;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace enumerator_detail

struct FolderEnumerator::PauseState {
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t firedTicket = 0;
};

// Marks the walking thread as inside a walk; the outermost walk to end empties the lists when a stop or
// clear came meanwhile.
class FolderEnumerator::WalkScope {
 public:
  explicit WalkScope(FolderEnumerator& owner) : owner_(owner) {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.walkDepth_;
  }
  ~WalkScope() {
    std::lock_guard lock(owner_.mutex_);
    if (--owner_.walkDepth_ == 0 && owner_.clearWhenWalkEnds_) {
      owner_.clearWhenWalkEnds_ = false;
      owner_.emptyListsLocked();
    }
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  FolderEnumerator& owner_;
};

void FolderEnumerator::setTraceSink(TraceSink newSink) {
  enumerator_detail::sinkSlot().set(std::move(newSink));
}

FolderEnumerator::FolderEnumerator(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()),
      pauseState_(std::make_shared<PauseState>()) {}

void FolderEnumerator::setDelegate(std::weak_ptr<folderEnumeratorDelegateProtocol> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::weak_ptr<folderEnumeratorDelegateProtocol> FolderEnumerator::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

std::shared_ptr<FolderEnumerator::Delegate> FolderEnumerator::walkDelegate() const {
  static const auto silent = std::make_shared<Delegate>();
  std::lock_guard lock(mutex_);
  auto delegate = delegate_.lock();
  return delegate ? delegate : silent;
}

void FolderEnumerator::shouldEnumerateFolder(bool enumerate) {
  enumerateFolder_.store(enumerate);
  if (!enumerate) {
    // Taking the lock orders this after a pause's test of the flag, so the wake-up is never lost.
    { std::lock_guard lock(pauseState_->mutex); }
    pauseState_->wake.notify_all();
  }
}

void FolderEnumerator::pause(double seconds) {
  if (!(seconds > 0) || !running()) return;
  seconds = std::min(seconds, enumerator_detail::kLongestPauseSeconds);
  const auto length = std::chrono::duration_cast<platform::Clock::SteadyTime::duration>(
      std::chrono::duration<double>(seconds));
  const std::uint64_t ticket = ++pauseTicket_;
  const auto wakeup = clock_->callAt(clock_->now() + length, [state = pauseState_, ticket] {
    {
      std::lock_guard lock(state->mutex);
      state->firedTicket = std::max(state->firedTicket, ticket);
    }
    state->wake.notify_all();
  });
  {
    std::unique_lock lock(pauseState_->mutex);
    pauseState_->wake.wait(lock, [&] { return pauseState_->firedTicket >= ticket || !running(); });
  }
  clock_->cancel(wakeup);
}

std::vector<std::string> FolderEnumerator::permissionDeniedFolders() const {
  std::lock_guard lock(mutex_);
  return permissionDeniedFolders_;
}

void FolderEnumerator::setPermissionDeniedFolders(std::vector<std::string> folders) {
  std::lock_guard lock(mutex_);
  permissionDeniedFolders_ = std::move(folders);
}

void FolderEnumerator::emptyListsLocked() {
  mFileList_.clear();
  permissionDeniedFolders_.clear();
}

void FolderEnumerator::stopEnumeration() {
  shouldEnumerateFolder(false);
  clearData();
  enumerator_detail::trace(TraceChannel::daemon, "Enumeration Stopped in FolderEnumerator");
}

void FolderEnumerator::clearData() {
  std::lock_guard lock(mutex_);
  // The walking thread owns the file list while it walks; it empties the lists itself as it ends.
  if (walkDepth_ > 0)
    clearWhenWalkEnds_ = true;
  else
    emptyListsLocked();
}

bool FolderEnumerator::isAlias(std::string_view path) {
  struct stat info {};
  return ::lstat(std::string(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// --- Catalog size walk ---

std::uint64_t FolderEnumerator::fastFolderSizeAtFSRef(const std::string& folder) {
  const auto delegate = walkDelegate();
  return catalogWalkOfItem(folder, true, *delegate);
}

std::uint64_t FolderEnumerator::catalogWalkOfItem(const std::string& folder, bool followLink,
                                                  Delegate& delegate) {
  WalkScope scope(*this);
  if (!running() || folder.empty()) return 0;
  const int fd =
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return 0;
  // Entries are named below the item as given, without a trailing "/" ("/" stays "/").
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return catalogWalk(fd, path, delegate);
}

std::uint64_t FolderEnumerator::catalogWalk(int fd, std::string& path, Delegate& delegate) {
  platform::UniqueFd owned(fd);
  if (!running()) return 0;
  enumerator_detail::DirHandle dir(::fdopendir(owned.get()));
  if (!dir) return 0;
  const int dirFd = owned.release();  // now closed with the listing

  const std::size_t base = path.size();
  const bool atRoot = path == "/";
  std::uint64_t sum = 0;
  int inBatch = 0;  // entries of the current batch of kCatalogBatchSize, skipped ones too
  int counted = 0;  // counted entries of the current batch
  while (const dirent* entry = ::readdir(dir.get())) {
    if (enumerator_detail::isDotOrDotDot(entry->d_name)) continue;
    if (inBatch == kCatalogBatchSize) inBatch = counted = 0;
    ++inBatch;

    struct stat info {};
    // An entry gone since it was listed is not part of the folder any more.
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!running()) break;
      continue;
    }
    if (!atRoot) path += '/';
    path += entry->d_name;
    bool isCounted = false;
    if (S_ISDIR(info.st_mode)) {
      if (!enumerator_detail::isTrashFolder(path)) {
        isCounted = true;
        if (path.size() <= enumerator_detail::kLongestWalkedPath) {
          // Not following a link planted in place of the folder since it was examined.
          const int child =
              ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          if (child >= 0) sum += catalogWalk(child, path, delegate);
        }
      }
    } else if (!enumerator_detail::isInTrash(path)) {
      // Links and every other kind of entry are files of their own size here.
      isCounted = true;
      const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
      delegate.didFoundFileWithInfo(path, info);
      sum += size;
      if (keepsFileList_) mFileList_.insert_or_assign(path, size);
    }
    path.resize(base);

    if (isCounted) {
      if (!running()) break;
      if (counted % kCatalogEntriesBetweenPauses == 0) pause(sleepForCatalogEnum());
      ++counted;
    }
    if (!running()) break;
  }
  return sum;
}

void FolderEnumerator::getFolderSize(const std::vector<std::string>& paths) {
  WalkScope scope(*this);
  const auto delegate = walkDelegate();
  for (const std::string& item : paths) {
    if (!running()) break;
    if (isAlias(item)) continue;
    delegate->willStartSizeCalculationForFolder(item);
    std::int64_t size = 0;
    struct stat info {};
    const bool exists = ::stat(item.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
      if (!delegate->shouldExcludeFromEnumerationForFolder(item))
        size = static_cast<std::int64_t>(catalogWalkOfItem(item, false, *delegate));
    } else if (!exists) {
      delegate->backupsetFileFolderDoesNotExistDuringEnumeration(item);
    } else {
      size = std::max<off_t>(info.st_size, 0);
      if (keepsFileList_) mFileList_.insert_or_assign(item, static_cast<std::uint64_t>(size));
      delegate->didFoundFile(item);
    }
    delegate->didCalculateSizeofFolder({item, size});
    if (!running()) break;
  }
  delegate->didEndCalculation();
}

void FolderEnumerator::FolderSize(const std::vector<std::string>& paths) {
  WalkScope scope(*this);
  const auto delegate = walkDelegate();
  for (const std::string& item : paths) {
    delegate->willStartSizeCalculationForFolder(item);
    const std::uint64_t size = catalogWalkOfItem(item, true, *delegate);
    delegate->didCalculateSizeofFolder({std::nullopt, static_cast<std::int64_t>(size)});
    if (!running()) return;
    // Those who ask for sizes this way give one folder at a time: the size belongs to the first path.
    delegate->didCalculateSizeofFolderAtPath(size, paths.front(), *this);
  }
  delegate->didEndCalculation();
}

// --- Dedup walk ---

void FolderEnumerator::getFolderSizeForDedup(const std::vector<std::string>& paths) {
  WalkScope scope(*this);
  const auto delegate = walkDelegate();
  volumesRoot_ = platform::Paths::volumesRoot();
  for (const std::string& item : paths) {
    // A walk that is not to run tells nothing but its end, not even a reset for an item it never walks.
    if (!running()) break;
    parentFolderPAth_ = item;
    isRootVolume_ = item == "/";
    delegate->resetFileSizeCount();
    if (isAlias(item)) {
      delegate->writeSizeInPlist(item);
      continue;
    }
    std::int64_t size = 0;
    struct stat info {};
    if (::stat(item.c_str(), &info) != 0) {
      delegate->backupsetFileFolderDoesNotExistDuringEnumeration(item);
    } else if (S_ISDIR(info.st_mode)) {
      if (!delegate->shouldExcludeFromEnumerationForFolder(item)) {
        dedupPath_.assign(1, {info.st_dev, info.st_ino});
        dedupWalk(item, *delegate);
        dedupPath_.clear();
      }
    } else {
      size = std::max<off_t>(info.st_size, 0);
      if (!delegate->shouldExcludeFromEnumerationForFolder(item)) delegate->didFoundFile(item);
    }
    delegate->didCalculateSizeofFolder({item, size});
    if (!running()) break;
    delegate->writeSizeInPlist(item);
  }
  delegate->didEndCalculation();
}

void FolderEnumerator::enumerateFolder(const std::string& folder) {
  WalkScope scope(*this);
  const auto delegate = walkDelegate();
  // On its own it walks within the item the last dedup walk was in (anywhere before the first).
  volumesRoot_ = platform::Paths::volumesRoot();
  std::vector<FolderId> outer = std::exchange(dedupPath_, {});
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) dedupPath_.emplace_back(info.st_dev, info.st_ino);
  dedupWalk(folder, *delegate);
  dedupPath_ = std::move(outer);
}

void FolderEnumerator::dedupWalk(const std::string& folder, Delegate& delegate) {
  // Links are followed, here as for every folder below.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Linux says EACCES where access to a folder is refused, EPERM where a policy forbids it.
    if (errno == EPERM || errno == EACCES) {
      std::lock_guard lock(mutex_);
      permissionDeniedFolders_.push_back(folder);
    }
    return;
  }
  std::string path = platform::Paths::standardize(folder);
  dedupWalkAt(fd, path, delegate);
}

void FolderEnumerator::dedupWalkAt(int fd, std::string& path, Delegate& delegate) {
  platform::UniqueFd folder(fd);
  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  {
    // The listing is read whole first, so only the folder's own descriptor stays open below it.
    const int listed = ::dup(folder.get());
    enumerator_detail::DirHandle dir(listed < 0 ? nullptr : ::fdopendir(listed));
    if (!dir) {
      if (listed >= 0) ::close(listed);
      if (errno == EPERM || errno == EACCES) {
        std::lock_guard lock(mutex_);
        permissionDeniedFolders_.push_back(path);
      }
      return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      if (!enumerator_detail::isDotOrDotDot(entry->d_name)) entries.push_back({entry->d_name, entry->d_type});
    }
  }

  const std::size_t base = path.size();
  const bool atRoot = path == "/";
  int counted = 0;
  for (const Entry& entry : entries) {
    if (!running()) break;
    path.resize(base);
    if (!atRoot) path += '/';
    path += entry.name;
    struct stat info {};
    // Links are followed; a broken one, like an entry gone since the listing, is no entry.
    if (::fstatat(folder.get(), entry.name.c_str(), &info, 0) != 0) continue;
    struct stat linkInfo = info;
    // Only a link (or an entry of a kind the listing does not tell) looks different unfollowed.
    if ((entry.type == DT_LNK || entry.type == DT_UNKNOWN) &&
        ::fstatat(folder.get(), entry.name.c_str(), &linkInfo, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    delegate.willExamineEntry(path, linkInfo);
    const bool inItem = path.starts_with(parentFolderPAth_);
    const bool onOtherVolume = isRootVolume_ && platform::Paths::isInside(path, volumesRoot_);
    if (S_ISDIR(info.st_mode)) {
      if (enumerator_detail::isTrashFolder(path) || !inItem) continue;
      if (onOtherVolume) {
        enumerator_detail::trace(TraceChannel::dedup,
                                 platform::format(" skip others volumes , volume name -  %@", path));
        continue;
      }
      // A link back to a folder the walk is inside would lead round the same folders for ever.
      const FolderId id{info.st_dev, info.st_ino};
      if (std::find(dedupPath_.begin(), dedupPath_.end(), id) != dedupPath_.end()) continue;
      if (!delegate.shouldExcludeFromEnumerationForFolder(path) &&
          path.size() <= enumerator_detail::kLongestWalkedPath) {
        pause(sleepForFolderEnum());
        const int child = ::openat(folder.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (child < 0) {
          if (errno == EPERM || errno == EACCES) {
            std::lock_guard lock(mutex_);
            permissionDeniedFolders_.push_back(path);
          }
        } else {
          dedupPath_.push_back(id);
          dedupWalkAt(child, path, delegate);
          dedupPath_.pop_back();
        }
      }
    } else {
      if (onOtherVolume) {
        enumerator_detail::trace(TraceChannel::dedup,
                                 platform::format(" skip others volumes files, file name -  %@", path));
        continue;
      }
      if (enumerator_detail::isInTrash(path) || !inItem ||
          delegate.shouldExcludeFromEnumerationForFolder(path))
        continue;
      delegate.didFoundFile(path);
    }
    if (++counted % kDedupEntriesBetweenPauses == 0) pause(sleepForFileEnum());
  }
  path.resize(base);
}

}  // namespace velmor
