#include "daemon/scheduler/FSWatcher.h"

#include <sys/stat.h>

#include "daemon/scheduler/FSMonitor.h"
#include "platform/DispatchQueue.h"
#include "platform/FileEventSource.h"

namespace velmor::daemon {

namespace {
constexpr size_t kCommandNameLength = 15;
}  // namespace

FSWatcher::FSWatcher(SourceFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = [] { return platform::FileEventSource::create(); };
}

FSWatcher::~FSWatcher() { stopMonitoring(); }

bool FSWatcher::startMonitoring(const std::function<bool()>& stillWanted) {
  state_.store(kRunning);
  std::unique_ptr<platform::FileEventSource> source = factory_();
  if (!source) return true;
  std::vector<std::string> folders;
  {
    std::lock_guard guard(filterMutex_);
    folders = watchList_;
  }
  if (!folders.empty()) source->watch(folders);
  {
    std::lock_guard guard(sourceMutex_);
    source_ = source.get();
  }
  // A stop that came before the source was published must still end the read.
  if (!isRunning() || (stillWanted && !stillWanted())) source->stop();
  FSMonitor(*this, *source).start();
  {
    std::lock_guard guard(sourceMutex_);
    source_ = nullptr;
  }
  return true;
}

void FSWatcher::stopMonitoring() {
  state_.store(kStopped);
  std::lock_guard guard(sourceMutex_);
  if (source_ != nullptr) source_->stop();
}

void FSWatcher::addPaths(const std::vector<std::string>& paths) {
  {
    std::lock_guard guard(filterMutex_);
    watchList_ = paths;
    filter_.SetFolderWatchList(paths);
  }
  std::lock_guard guard(sourceMutex_);
  if (source_ != nullptr && !paths.empty()) source_->watch(paths);
}

void FSWatcher::SetIncludeFileTypes(const std::vector<std::string>& types) {
  std::lock_guard guard(filterMutex_);
  filter_.SetIncludeFileTypes(types);
}

void FSWatcher::SetExcludeFiles(const std::vector<std::string>& types) {
  std::lock_guard guard(filterMutex_);
  filter_.SetExcludeFiles(types);
}

void FSWatcher::SetExcludeAbsPathList(const std::vector<std::string>& folders) {
  std::lock_guard guard(filterMutex_);
  filter_.SetExcludeAbsPathList(folders);
}

void FSWatcher::SetExcludeFileNamePattern(const std::vector<std::string>& patterns) {
  std::lock_guard guard(filterMutex_);
  filter_.SetExcludeFileNamePattern(patterns);
}

void FSWatcher::SetExcludeFolderPattern(const std::vector<std::string>& patterns) {
  std::lock_guard guard(filterMutex_);
  filter_.SetExcludeFolderPattern(patterns);
}

void FSWatcher::setIgnoredProcessNames(std::vector<std::string> names) {
  for (auto& name : names) {
    if (name.size() > kCommandNameLength) name.resize(kCommandNameLength);
  }
  std::lock_guard guard(filterMutex_);
  ignoredNames_ = std::move(names);
}

void FSWatcher::setDelegate(std::weak_ptr<FSWatcherDelegate> delegate, std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard guard(delegateMutex_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

bool FSWatcher::isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FSWatcher::isOwnProcess(std::string_view name) const {
  if (name == "velmor_ver_001") return true;
  // The windowed application's changes are the user's own work and are kept.
  if (name.rfind("Velmor", 0) == 0 && name != "VelmorApp") return true;
  for (const auto& ignored : ignoredNames_) {
    if (!ignored.empty() && name == ignored) return true;
  }
  return false;
}

// Under filterMutex_.
bool FSWatcher::watched(const std::string& path) {
  scratch_.File(path);
  return filter_.FileChangeEvent(scratch_) == 1;
}

void FSWatcher::handleFSData(const FSRawEvent& event) {
  if (state_.load() == kStopped) return;
  if (event.typeWord == FSRawEvent::kEventsDropped) {
    deliverLost();
    return;
  }
  if (event.typeWord > 9) return;
  const std::string path1(event.path1);
  const std::string path2(event.path2);
  FSData data;
  {
    std::lock_guard guard(filterMutex_);
    if (isOwnProcess(event.processName)) return;
    const int32_t type = static_cast<int32_t>(event.typeWord);
    switch (type) {
      case 5:
      case 8:
        return;
      case FSData::kExtendedAttribute:
        if (path1.empty() || !path2.empty() || !watched(path1)) return;
        data = FSData(path1, {}, type);
        break;
      case FSData::kRenamed: {
        const bool newIsFolder = !path2.empty() && isDirectory(path2);
        const bool newWatched = !path2.empty() && watched(newIsFolder ? path2 + "/" : path2);
        const bool oldWatched = !path1.empty() && watched(newIsFolder ? path1 + "/" : path1);
        if (!newWatched && !oldWatched) return;
        const int32_t mapped = newWatched && oldWatched ? FSData::kRenamed
                               : oldWatched             ? FSData::kRenamedOut
                                                        : FSData::kRenamedIn;
        data = FSData(path1, path2, mapped);
        break;
      }
      default: {
        if (path1.empty()) return;
        const bool folder = !path2.empty() && isDirectory(path2);
        if (!watched(folder ? path1 + "/" : path1)) return;
        data = FSData(path1, {}, type);
        break;
      }
    }
  }
  deliver(std::move(data));
}

void FSWatcher::deliver(FSData data) {
  std::shared_ptr<platform::DispatchQueue> queue;
  std::weak_ptr<FSWatcherDelegate> delegate;
  {
    std::lock_guard guard(delegateMutex_);
    queue = queue_;
    delegate = delegate_;
  }
  if (!queue) {
    if (auto d = delegate.lock()) d->eventOccured(data);
    return;
  }
  queue->async([delegate, data = std::move(data)] {
    if (auto d = delegate.lock()) d->eventOccured(data);
  });
}

void FSWatcher::deliverLost() {
  std::shared_ptr<platform::DispatchQueue> queue;
  std::weak_ptr<FSWatcherDelegate> delegate;
  {
    std::lock_guard guard(delegateMutex_);
    queue = queue_;
    delegate = delegate_;
  }
  if (!queue) {
    if (auto d = delegate.lock()) d->eventsLost();
    return;
  }
  queue->async([delegate] {
    if (auto d = delegate.lock()) d->eventsLost();
  });
}

}  // namespace velmor::daemon
