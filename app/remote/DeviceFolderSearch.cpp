#include "app/remote/DeviceFolderSearch.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/apphelpers/AppLocalizedString.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {

namespace {

std::string withoutSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::vector<DeviceFolderSearch::Root> DeviceFolderSearch::rootsFor(std::string_view key, bool global,
                                                                   const std::string& drive,
                                                                   const std::string& userName) {
  std::vector<Root> roots;
  if (global) {
    const std::string base = platform::format("%@/%@Local/WIFI/%@", drive, DKLocalizedString("ApplicationName"), userName);
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name != "LDBNEW" && it->is_directory(ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) roots.push_back({base + "/" + name + "/" + kFixedFolder, "/" + name});
    return roots;
  }
  const std::string path = withoutSlashes(key);
  const auto slash = path.find('/');
  const std::string computer = path.substr(0, slash);
  const std::string rest = slash == std::string::npos ? "" : withoutSlashes(path.substr(slash + 1));
  std::string folder = platform::format(DKLocalizedString("TempStructureFolder"), drive, userName, computer);
  std::string shown = "/" + computer;
  if (!rest.empty()) {
    folder += "/" + rest;
    shown += "/" + rest;
  }
  roots.push_back({folder, shown});
  return roots;
}

std::vector<std::string> DeviceFolderSearch::keysFor(std::string_view key, bool global) {
  std::vector<std::string> keys;
  if (!global || key == "*") return keys;
  std::size_t start = 0;
  while (true) {
    const auto end = key.find('*', start);
    const std::string piece(key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) keys.push_back(piece);
    if (end == std::string_view::npos) return keys;
    start = end + 1;
  }
}

std::optional<RemoteEntryRecord> DeviceFolderSearch::entryFor(const std::string& path, const std::vector<Root>& roots,
                                                              const std::vector<std::string>& keys) {
  for (const auto& root : roots) {
    const std::string prefix = root.folder + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string below = path.substr(prefix.size());
    bool matches = keys.empty();
    for (const auto& key : keys) matches = matches || below.find(key) != std::string::npos;
    if (!matches) return std::nullopt;
    return RemoteEntryRecord{{"FileName", root.shownAs + "/" + below}};
  }
  return std::nullopt;
}

// Collects the walk's finds on the walk's thread and posts them to the main queue for the handle.
class DeviceFolderSearch::Finder : public folderEnumeratorDelegateProtocol {
 public:
  Finder(std::vector<Root> roots, std::vector<std::string> keys, std::weak_ptr<DeviceFolderSearch> search)
      : roots_(std::move(roots)), keys_(std::move(keys)), search_(std::move(search)) {}

  void didFoundFile(const std::string& path) override {
    auto entry = entryFor(path, roots_, keys_);
    if (!entry) return;
    std::vector<RemoteEntryRecord> full;
    {
      std::lock_guard lock(batchMutex_);
      batch_.push_back(std::move(*entry));
      if (batch_.size() >= kBatchSize) full.swap(batch_);
    }
    if (!full.empty()) post([full = std::move(full)](const Sink& sink) { sink.found(full); });
  }
  void didEndCalculation() override {
    std::vector<RemoteEntryRecord> rest;
    {
      std::lock_guard lock(batchMutex_);
      rest.swap(batch_);
    }
    post([rest = std::move(rest)](const Sink& sink) {
      if (!rest.empty()) sink.found(rest);
      sink.ended();
    });
  }

 private:
  void post(std::function<void(const Sink&)> report) {
    platform::DispatchQueue::main()->async([search = search_, report = std::move(report)] {
      if (const auto handle = search.lock()) report(handle->sink_);
    });
  }

  const std::vector<Root> roots_;
  const std::vector<std::string> keys_;
  const std::weak_ptr<DeviceFolderSearch> search_;
  std::mutex batchMutex_;
  std::vector<RemoteEntryRecord> batch_;
};

std::shared_ptr<DeviceFolderSearch> DeviceFolderSearch::start(std::vector<Root> roots, std::vector<std::string> keys,
                                                              Sink sink) {
  std::shared_ptr<DeviceFolderSearch> search(new DeviceFolderSearch());
  search->sink_ = std::move(sink);
  std::vector<std::string> folders;
  for (const auto& root : roots) folders.push_back(root.folder);
  search->finder_ = std::make_shared<Finder>(std::move(roots), std::move(keys), search);
  search->walker_ = std::make_shared<FolderEnumerator>();
  search->walker_->setDelegate(search->finder_);
  search->walker_->setSleepForCatalogEnum(0);
  search->walker_->shouldEnumerateFolder(true);
  search->walk_ = std::thread([walker = search->walker_, finder = search->finder_, folders] { walker->getFolderSize(folders); });
  return search;
}

DeviceFolderSearch::~DeviceFolderSearch() {
  stop();
  if (walk_.joinable()) walk_.join();
}

void DeviceFolderSearch::stop() {
  if (walker_) walker_->shouldEnumerateFolder(false);
}

}  // namespace velmor::app
