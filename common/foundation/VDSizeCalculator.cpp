#include "common/foundation/VDSizeCalculator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/TraceSinkSlot.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor {

namespace {

TraceSinkSlot<VDSizeCalculator::TraceSink>& sinkSlot() {
  static TraceSinkSlot<VDSizeCalculator::TraceSink> slot;
  return slot;
}
void trace(VDSizeCalculator::TraceChannel channel, std::string_view line) { sinkSlot().emit(channel, line); }

// While a thread holds a user's identity its trace lines wait here: the trace files are the daemon's.
thread_local std::vector<std::pair<VDSizeCalculator::TraceChannel, std::string>>* heldTraces = nullptr;

void traceOrHold(VDSizeCalculator::TraceChannel channel, std::string line) {
  if (heldTraces) heldTraces->emplace_back(channel, std::move(line));
  else trace(channel, line);
}

std::string listText(const std::vector<std::string>& paths) {
  std::string text = "(";
  for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : "") + paths[i];
  return text + ")";
}

// The folder can be opened for listing with the thread's rights.
bool canList(const std::string& path) {
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return errno != EACCES;
  ::closedir(folder);
  return true;
}

// A folder being listed, with the path its entries are named under; closed when it goes.
struct OpenFolder {
  DIR* dir;
  std::string path;
  OpenFolder(DIR* d, std::string p) : dir(d), path(std::move(p)) {}
  OpenFolder(OpenFolder&& other) noexcept
      : dir(std::exchange(other.dir, nullptr)), path(std::move(other.path)) {}
  OpenFolder& operator=(OpenFolder&&) = delete;
  ~OpenFolder() {
    if (dir) ::closedir(dir);
  }
};

bool isTrashPath(std::string_view path) {
  return path.find("/.Trashes") != std::string_view::npos || path.find("/.Trash") != std::string_view::npos;
}

}  // namespace

void VDSizeCalculator::setTraceSink(TraceSink newSink) {
  sinkSlot().set(std::move(newSink));
}

VDSizeCalculator::VDSizeCalculator(std::weak_ptr<DKSizeCalculationDelegate> delegate)
    : delegate_(std::move(delegate)), rules_(std::make_shared<PathExclusionRules>()) {}

VDSizeCalculator::~VDSizeCalculator() {
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    queued_.reset();
  }
  shouldStop_.store(true);
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool VDSizeCalculator::calculateSizeForFilePaths(std::vector<std::string> paths) {
  trace(TraceChannel::daemon,
        platform::format("Backupset Size calculation statrted for filepaths :%@", listText(paths)));
  std::lock_guard lock(mutex_);
  shouldStop_.store(false);
  const bool startsNow = state_.load() == kIdle && !queued_;
  queued_ = std::move(paths);
  if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
  wake_.notify_all();
  if (!startsNow) trace(TraceChannel::daemon, "Backupset Size calculation queued until the running one ends");
  return startsNow;
}

void VDSizeCalculator::setShouldStopSizeCalculation(bool stop) {
  int expected = kCalculating;
  const bool stoppedRun = state_.compare_exchange_strong(expected, kStopRequested);
  shouldStop_.store(stop);
  {
    std::lock_guard lock(mutex_);
    if (stop) queued_.reset();
  }
  // The cancel goes out only once the waiting request is dropped, so a request made on hearing it stays.
  if (stoppedRun) {
    cancelSent_.store(true);
    if (auto delegate = target()) delegate->Cancel();
  }
  std::unique_lock lock(mutex_);
  wake_.notify_all();
  if (!stop || std::this_thread::get_id() == worker_.get_id()) return;
  // Give the running thread the chance to notice before the caller goes on.
  wake_.wait_for(lock, std::chrono::seconds(3), [this] { return state_.load() == kIdle; });
}

bool VDSizeCalculator::isCalculatingSize() const {
  std::lock_guard lock(mutex_);
  return !waiting_.empty();
}

void VDSizeCalculator::initializeExcludeControllerWithUserName(std::string_view userName,
                                                               std::string_view profileName) {
  const auto rules = excludeController();
  rules->setUserName(userName);
  rules->setProfileName(profileName);
  rules->initializeExcludeDictionary();
}

void VDSizeCalculator::setExcludeController(std::shared_ptr<PathExclusionRules> rules) {
  std::lock_guard lock(mutex_);
  rules_ = rules ? std::move(rules) : std::make_shared<PathExclusionRules>();
}

std::shared_ptr<PathExclusionRules> VDSizeCalculator::excludeController() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

void VDSizeCalculator::workerLoop() {
  for (;;) {
    std::vector<std::string> paths;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return shuttingDown_ || queued_.has_value(); });
      if (shuttingDown_) return;
      paths = std::move(*queued_);
      queued_.reset();
    }
    runCalculation(std::move(paths));
  }
}

bool VDSizeCalculator::interrupted() const {
  return state_.load() != kCalculating || shouldStop_.load() || onlineChanged_.load() || localChanged_.load();
}

// A stop holds for the run it was meant for even when a new request has cleared the flag already.
bool VDSizeCalculator::stopRequested() const { return shouldStop_.load() || state_.load() == kStopRequested; }

std::optional<std::string> VDSizeCalculator::sizeFlagFilePath(bool local, std::string_view home) {
  if (home.empty() || home.front() != '/' || home.find('\0') != std::string_view::npos) return std::nullopt;
  const char* key = local ? "LocalBackupsetSizeFlagPath" : "BackupsetSizeFlagPath";
  const std::string format = DKLocalizedString(key);
  // A key the resource lacks reads back as its own name: no path at all.
  if (format == key || format.find("%@") == std::string::npos) return std::nullopt;
  const std::string path = platform::Paths::standardize(platform::format(format, std::string(home)));
  if (path.empty() || path.front() != '/') return std::nullopt;
  return path;
}

void VDSizeCalculator::setMeasuringUser(std::optional<platform::FileIdentity::User> user) {
  std::lock_guard lock(mutex_);
  measuringUser_ = std::move(user);
}

bool VDSizeCalculator::sizeFlagFileHasContent() const {
  // The console user's login name: the home folder's last component need not be it.
  auto console = DKUtility::currentConsoleUserName();
  if (!console || console->empty() || *console == "loginwindow") console = DKUtility::lastConsoleUserName();
  const auto home = platform::Paths::homeDirectoryForUser(*console);
  const auto path = home ? sizeFlagFilePath(isLocal_.load(), *home) : std::nullopt;
  if (!path) return false;
  // The user's own file: a link in its place counts as no request.
  struct stat info {};
  return ::lstat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

bool VDSizeCalculator::isExcluded(std::string_view path) const { return excludeController()->isPathExcluded(path); }

void VDSizeCalculator::runCalculation(std::vector<std::string> paths) {
  const bool local = isLocal_.load();
  cancelSent_.store(false);
  {
    std::lock_guard lock(mutex_);
    waiting_ = paths;
  }
  state_.store(kCalculating);
  if (auto delegate = target()) delegate->sizeCalculationDidStart(local);

  bool complete = true;
  for (std::size_t i = paths.size(); i-- > 0;) {
    if (interrupted()) {
      complete = false;
      break;
    }
    if (isBackground_.load() && !sizeFlagFileHasContent()) {
      setShouldStopSizeCalculation(true);
      complete = false;
      break;
    }
    std::optional<std::string> item;
    {
      std::lock_guard lock(mutex_);
      if (i < waiting_.size()) item = waiting_[i];
    }
    if (!item) continue;
    calculateSize(*item);
    std::lock_guard lock(mutex_);
    std::erase(waiting_, *item);
  }
  // An item measured while a stop or change came in is not complete either.
  if (complete && interrupted()) complete = false;
  const bool setChanged = !complete && !stopRequested() && (onlineChanged_.load() || localChanged_.load());

  onlineChanged_.store(false);
  localChanged_.store(false);
  {
    std::lock_guard lock(mutex_);
    waiting_.clear();
    state_.store(kIdle);
  }
  wake_.notify_all();
  if (auto delegate = target()) {
    if (complete) {
      delegate->didFinishSizeCalculation(local);
    } else {
      if (setChanged) delegate->sizeCalculationDidStopForChangedSet(local);
      if (!cancelSent_.exchange(true)) delegate->Cancel();
    }
  }
}

void VDSizeCalculator::calculateSize(const std::string& path) {
  try {
    std::optional<platform::FileIdentity::User> user;
    {
      std::lock_guard lock(mutex_);
      user = measuringUser_;
    }
    SizeResult result;
    bool denied = false;
    std::vector<std::pair<TraceChannel, std::string>> held;
    {
      heldTraces = &held;
      struct Release {
        ~Release() { heldTraces = nullptr; }
      } release;
      // Only the file calls hold the user's identity; the delegate writes and traces as the daemon.
      std::optional<platform::FileIdentity> identity;
      if (user) {
        identity.emplace(*user);
        // Never measure with more rights than the user's.
        if (!identity->ok()) return;
      }
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) {
        if (errno != EACCES) return;
        denied = true;
      } else if (S_ISDIR(info.st_mode) && !canList(path)) {
        denied = true;
      } else {
        result = sizeOfFolder(path);
      }
    }
    for (const auto& [channel, line] : held) trace(channel, line);
    // What the user may not reach is reported like a missing item (-1), so nothing of its contents shows.
    if (denied) {
      if (auto delegate = target()) delegate->didCalculateSize(-1, -1, path, isLocal_.load());
      return;
    }
    if (result.size > 0 || (result.size == 0 && !localChanged_.load())) {
      if (auto delegate = target()) delegate->didCalculateSize(result.size, result.count, path, isLocal_.load());
    }
  } catch (const std::exception&) {
    // An item that cannot be measured is skipped.
  }
}

void VDSizeCalculator::pause() {
  const auto pauseFor = std::chrono::milliseconds(pauseMilliseconds_.load());
  if (pauseFor.count() <= 0) return;
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, pauseFor, [this] {
    return shuttingDown_ || stopRequested() || onlineChanged_.load() || localChanged_.load();
  });
}

VDSizeCalculator::SizeResult VDSizeCalculator::sizeOfFolder(std::string_view pathView) {
  const std::string path(pathView);
  if (stopRequested() || path.empty() || isAlias(path) || isExcluded(path)) return {0, 0};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {-1, -1};
  if (!S_ISDIR(info.st_mode)) {
    if (isLocal_.load() && isFat32_.load() && info.st_size >= kFat32FileLimit) return {0, 0};
    return {static_cast<std::int64_t>(info.st_size), 1};
  }
  if (onlineChanged_.load()) return {-1, -1};

  const bool isRoot = path == "/";
  const std::string volumesRoot = platform::Paths::volumesRoot();
  std::int64_t size = 0;
  std::int64_t count = 0;
  int sincePause = 0;
  bool walkedAll = true;
  // The folders being listed, the innermost last: each entry is looked at through its folder's descriptor
  // (one look for a folder, one for anything else) and named by its folder's path and its own name.
  std::vector<OpenFolder> folders;
  {
    DIR* top = ::opendir(path.c_str());
    if (!top) return {0, 0};
    folders.push_back({top, isRoot ? std::string() : path});
  }
  while (!folders.empty()) {
    OpenFolder& folder = folders.back();
    const dirent* item = ::readdir(folder.dir);
    if (!item) {
      folders.pop_back();
      continue;
    }
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    if (localChanged_.load() || stopRequested()) {
      walkedAll = false;
      break;
    }
    if (++sincePause >= kEntriesBetweenPauses) {
      pause();
      sincePause = 0;
    }
    const int at = ::dirfd(folder.dir);
    std::string entry = folder.path;
    entry.append(1, '/').append(name);
    unsigned char type = item->d_type;
    struct stat entryInfo {};
    if (type == DT_UNKNOWN && ::fstatat(at, item->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(entryInfo.st_mode))
        type = DT_DIR;
      else if (S_ISREG(entryInfo.st_mode))
        type = DT_REG;
    }
    if (type == DT_DIR) {
      // Walked into, never counted; a folder that cannot be listed with the thread's rights is left out.
      const int fd = ::openat(at, item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      DIR* inner = ::fdopendir(fd);
      if (!inner) {
        ::close(fd);
        continue;
      }
      folders.push_back({inner, std::move(entry)});
      continue;
    }
    // A link is looked at through to what it names, as a folder is left out.
    if (::fstatat(at, item->d_name, &entryInfo, 0) != 0 || S_ISDIR(entryInfo.st_mode) || isTrashPath(entry))
      continue;
    if (isRoot && platform::Paths::isInside(entry, volumesRoot)) {
      traceOrHold(TraceChannel::dedup, platform::format(" skip others volumes , volume name -  %@", entry));
      continue;
    }
    if (!isExcluded(entry)) {
      ++count;
      // A link counts as a file of no size.
      if (type == DT_REG) size += static_cast<std::int64_t>(entryInfo.st_size);
    }
    if (onlineChanged_.load()) {
      walkedAll = false;
      break;
    }
  }
  if (!walkedAll || stopRequested() || onlineChanged_.load() || localChanged_.load()) return {-1, -1};
  return {size, count};
}

}  // namespace velmor
