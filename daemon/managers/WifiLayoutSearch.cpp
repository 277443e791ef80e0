#include "daemon/managers/WifiLayoutSearch.h"

#include <pthread.h>

#include <filesystem>

#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace wifi_search_detail {

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace wifi_search_detail

WifiLayoutSearch::WifiLayoutSearch(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}

WifiLayoutSearch::~WifiLayoutSearch() {
  stop();
  joinWalk();
}

std::string WifiLayoutSearch::accountBase(const Input& input) {
  return platform::Paths::standardize(
      platform::format("%@/%@Local/WIFI/%@", input.destinationDrive, input.applicationName, input.userName));
}

std::optional<std::string> WifiLayoutSearch::entryNameFor(const std::string& base, const std::string& path) {
  const std::string prefix = base.back() == '/' ? base : base + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = path.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string machine = rest.substr(0, slash);
  const std::string fixed = std::string(kFixedFolder) + "/";
  if (rest.compare(slash + 1, fixed.size(), fixed) != 0) return std::nullopt;
  const std::string below = rest.substr(slash + 1 + fixed.size());
  if (machine.empty() || below.empty()) return std::nullopt;
  return "/" + machine + "/" + below;
}

void WifiLayoutSearch::post(std::function<void()> report) {
  const auto self = shared_from_this();
  queue_->async([self, report = std::move(report)] { report(); });
}

void WifiLayoutSearch::joinWalk() {
  if (!walk_.joinable()) return;
  // The walk's own thread may hold the last reference: it ends on its own.
  if (walk_.get_id() == std::this_thread::get_id()) {
    walk_.detach();
  } else {
    walk_.join();
  }
}

void WifiLayoutSearch::stop() {
  if (walker_) walker_->shouldEnumerateFolder(false);
}

void WifiLayoutSearch::performSearchUsingTempFolderStructure(Input input, Sink sink) {
  // An earlier walk reports nothing more.
  stoppedForCancel_.store(true);
  stop();
  joinWalk();
  namespace fs = std::filesystem;
  keys_.clear();
  base_ = accountBase(input);
  std::vector<std::string> folders;
  if (input.globalSearch) {
    if (input.searchKey != "%")
      keys_ = input.searchKey.find('%') != std::string::npos ? wifi_search_detail::splitAt(input.searchKey, '%')
                                                             : std::vector<std::string>{input.searchKey};
    // An empty piece of the key would match every path.
    std::erase(keys_, std::string());
    std::vector<std::string> machines;
    {
      ProfileIdentityScope scope(input.actAs);
      std::error_code error;
      if (scope.permitted())
        for (const auto& entry : fs::directory_iterator(base_, error))
          if (entry.path().filename() != kIndexFolder) machines.push_back(entry.path().filename().string());
    }
    std::sort(machines.begin(), machines.end());
    for (const auto& machine : machines)
      folders.push_back(platform::format("%@/%@/%@/", base_, machine, std::string(kFixedFolder)));
  } else {
    std::vector<std::string> pieces = wifi_search_detail::splitAt(input.searchKey, '/');
    const std::string first = pieces.front();
    pieces.erase(pieces.begin());
    std::string folder = platform::formatString(
        input.tempStructureFormat, {input.destinationDrive, input.userName, first});
    for (const auto& piece : pieces)
      if (!piece.empty()) folder += "/" + piece;
    folders.push_back(platform::Paths::standardize(folder));
  }
  {
    std::lock_guard lock(batchMutex_);
    batch_.clear();
  }
  sink_ = std::move(sink);
  stoppedForCancel_.store(false);
  walker_ = std::make_unique<velmor::FolderEnumerator>();
  walker_->setDelegate(weak_from_this());
  walker_->shouldEnumerateFolder(true);
  walk_ = std::thread([self = shared_from_this(), folders, actAs = input.actAs] {
    pthread_setname_np(pthread_self(), "wifiLayoutWalk");
    ProfileIdentityScope scope(actAs);
    if (scope.permitted()) {
      self->walker_->getFolderSize(folders);
    } else {
      self->didEndCalculation();
    }
  });
}

void WifiLayoutSearch::didFoundFile(const std::string& path) {
  if (stoppedForCancel_.load()) return;
  const auto name = entryNameFor(base_, path);
  if (!name) return;
  std::size_t times = 1;
  if (!keys_.empty()) {
    // The keys are looked for in the backed-up path, not in the names of the drive's own folders.
    times = 0;
    for (const auto& key : keys_)
      if (name->find(key) != std::string::npos) ++times;
  }
  std::lock_guard lock(batchMutex_);
  for (std::size_t i = 0; i < times; ++i) batch_.push_back({{std::string(RestoreSearchEntryKey::kFileName), *name}});
  if (batch_.size() < kBatchSize) return;
  if (sink_.isRunning && sink_.isRunning()) {
    post([sink = sink_, batch = std::move(batch_)] { if (sink.found) sink.found(batch); });
    batch_.clear();
  } else {
    stoppedForCancel_.store(true);
    walker_->shouldEnumerateFolder(false);
    post([sink = sink_] { if (sink.cancelled) sink.cancelled(); });
  }
}

void WifiLayoutSearch::didEndCalculation() {
  if (stoppedForCancel_.load()) return;
  std::vector<RestoreSearchEntry> rest;
  {
    std::lock_guard lock(batchMutex_);
    rest.swap(batch_);
  }
  post([sink = sink_, rest = std::move(rest)] {
    if (!rest.empty() && sink.found) sink.found(rest);
    if (sink.finished) sink.finished();
  });
}

}  // namespace velmor::daemon
