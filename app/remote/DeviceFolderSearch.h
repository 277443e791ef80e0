// The search of a device's plain folder structure, used when the device database cannot be read: walks
// each computer folder's fixed folder ("<drive>/<application>Local/WIFI/<account>/<computer>/6D8E774E749")
// or one folder of it, and finds every file whose path below the folder walked holds one of the key's
// pieces (every file when there are none), each file once, as {"FileName": "/<computer>/<path>"}. The
// finds reach the main queue in batches of 20 and the rest with the end. The walk has a thread of its own;
// dropping the search stops it and nothing more is told.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/apphelpers/FolderEnumerator.h"
#include "common/apphelpers/ZTSRESTListingController.h"

namespace velmor::app {

class DeviceFolderSearch : public std::enable_shared_from_this<DeviceFolderSearch> {
 public:
  static constexpr std::size_t kBatchSize = 20;
  static constexpr const char* kFixedFolder = "6D8E774E749";

  // A folder to walk and the name its files are shown below ("/<computer>" or "/<computer>/<rest>").
  struct Root {
    std::string folder;
    std::string shownAs;
    bool operator==(const Root&) const = default;
  };
  struct Sink {
    std::function<void(std::vector<RemoteEntryRecord>)> found;
    std::function<void()> ended;
  };

  // Global: every computer folder of the account on the drive; otherwise the key is a device path
  // "<computer>/<rest>" (a leading "/" allowed) and names the one folder, through the configuration's
  // "TempStructureFolder" format (drive, account, computer).
  static std::vector<Root> rootsFor(std::string_view key, bool global, const std::string& drive,
                                    const std::string& userName);
  // The key's pieces split at "*" for a global search; none for the key "*" alone or a folder's search.
  static std::vector<std::string> keysFor(std::string_view key, bool global);
  // The entry of a found file, nullopt when it lies below no root or holds none of the keys.
  static std::optional<RemoteEntryRecord> entryFor(const std::string& path, const std::vector<Root>& roots,
                                                   const std::vector<std::string>& keys);

  static std::shared_ptr<DeviceFolderSearch> start(std::vector<Root> roots, std::vector<std::string> keys, Sink sink);
  // Stops the walk and waits for it.
  ~DeviceFolderSearch();
  // Ends the walk early; the end is still told.
  void stop();

 private:
  class Finder;
  DeviceFolderSearch() = default;

  Sink sink_;
  // The walk's thread holds the walker and the finder, never this handle.
  std::shared_ptr<FolderEnumerator> walker_;
  std::shared_ptr<Finder> finder_;
  std::thread walk_;
};

}  // namespace velmor::app
