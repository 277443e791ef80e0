// The searches of an older restore from a local destination: the destination's index database (the stored
// entry of one path, every file below a folder, below a folder for one folder version, or every item below a
// folder whose name holds a key), the stored entries of a list of files, and the walk of a Wi-Fi device's
// stub tree. The drive and its files are read with the profile user's rights; every value reaches the
// database as a bound value. A missing drive or an index that cannot be read ends the search with the
// ejected-drive text, so the restore never waits for an answer that will not come. The stub walk (the
// restore searches' Wi-Fi layout walk) runs only below the drive's Wi-Fi base and hands the files found to
// the delegate in pages of 20.
// Threads: every search runs on the search's serial queue and every delegate call comes from there; the
// setters are called before a start, cancelSearch from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/engine/OperationProfile.h"
#include "daemon/managers/RestoreSearchEntry.h"
#include "platform/DispatchQueue.h"

namespace velmor {
class LocalVDDatabaseWrapper;
}  // namespace velmor

namespace velmor::daemon {

class LegacyLocalSearch;

// What a search tells the one that made it; empty defaults.
class LegacyLocalSearchDelegate {
 public:
  virtual ~LegacyLocalSearchDelegate() = default;
  virtual void searchDidStart(LegacyLocalSearch& /*search*/) {}
  virtual void searchDidReceiveData(const std::vector<RestoreSearchEntry>& /*data*/, LegacyLocalSearch& /*search*/) {}
  virtual void searchDidFinishSuccessfully(LegacyLocalSearch& /*search*/) {}
  virtual void searchDidFailWithError(const std::string& /*error*/, LegacyLocalSearch& /*search*/) {}
  virtual void searchDidCancel(LegacyLocalSearch& /*search*/) {}
  // The index could not be read; false from a delegate that does not take the flag.
  virtual bool setMIsDBConnectionFailed(bool /*failed*/) { return false; }
  // The account's device, whose folder holds a dedup account's index.
  virtual std::string deviceId() { return {}; }
};

class WifiLayoutSearch;

class LegacyLocalSearch final : public std::enable_shared_from_this<LegacyLocalSearch> {
 public:
  static constexpr std::size_t kPageSize = 20;
  static constexpr const char* kEjectedText =
      "Destination volume has been ejected or lack proper permissions. Please choose another volume.";
  static constexpr const char* kStubRootText = "The search's folder is not below the drive's Wi-Fi folder.";
  // Kinds of index search.
  static constexpr std::int32_t kOnePath = 2;
  static constexpr std::int32_t kInsideFolder = 1;

  explicit LegacyLocalSearch(std::shared_ptr<platform::DispatchQueue> queue = nullptr);
  ~LegacyLocalSearch();

  void setDelegate(std::weak_ptr<LegacyLocalSearchDelegate> delegate) { delegate_ = std::move(delegate); }
  void setUserName(std::string name) { userName_ = std::move(name); }
  void setProfile(OperationProfile profile) { profile_ = std::move(profile); }
  // The drive the local backup went to (a mounted volume's folder).
  void setDestinationDrive(std::string drive) { drive_ = std::move(drive); }
  void setIsDedupServer(bool dedup) { isDedup_ = dedup; }
  void setOpType(std::int32_t type) { opType_ = type; }
  void setPathRoot(std::string root) { root_ = std::move(root); }
  void setSearchKey(std::string key) { key_ = std::move(key); }
  void setIsFolderVersionRestore(bool folderVersion) { isFolderVersionRestore_ = folderVersion; }
  void setFolderVersion(std::int64_t version) { folderVersion_ = version; }
  void setMIsLocalSearch(bool local) { isLocalSearch_ = local; }
  void setMIsGlobalSearch(bool global) { isGlobal_ = global; }

  bool isRunning() const { return running_.load(); }
  bool searchWasCancelled() const { return cancelled_.load(); }
  std::int64_t FileCount() const { return fileCount_.load(); }

  // The index folder: "LDBLocalFolder" over the drive and the account, in the device's folder for the dedup
  // form; ends with "/".
  std::string indexFolder(bool dedupForm, const std::string& deviceId) const;
  // The index search chosen by the kind; the dedup form for a dedup account.
  void startLocalSearch();
  // The stored entries of the files; the dedup form only for a dedup account's local search.
  void startSearchForFiles(std::vector<std::string> paths);
  // The stored entries of the files named within one folder (a local restore's group of files).
  void startSearchForFiles(std::string folder, std::vector<std::string> names);
  // The stub walk: every machine folder of the Wi-Fi base for a global search, else the key's folder.
  void performSearchUsingTempFolderStructure();
  // The walk's folder for the key of a search that is not global; nullopt when it would not lie below the
  // drive's Wi-Fi base.
  std::optional<std::string> stubRoot() const;
  // The search ends as a cancel: a walk stops at its next file, an index answer is not delivered.
  void cancelSearch();
  // The delegate calls it once it has read the results. A search closes the index (and lets its folder
  // go) as soon as it has read it, so nothing is left open here.
  void closeFileSearchDBQuery() {}

 private:
  template <typename Call>
  void tell(Call call);
  // Opens the index (as the profile's user) and runs the search on the queue; found entries or a failure.
  void runIndexSearch(bool dedupForm, bool requireDrive,
                      std::function<bool(LocalVDDatabaseWrapper&, std::vector<RestoreSearchEntry>&)> search);
  void indexFailed();

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::weak_ptr<LegacyLocalSearchDelegate> delegate_;
  std::string userName_;
  OperationProfile profile_;
  std::string drive_;
  bool isDedup_ = false;
  std::int32_t opType_ = 0;
  std::string root_ = "/";
  std::string key_;
  bool isFolderVersionRestore_ = false;
  std::int64_t folderVersion_ = 0;
  bool isLocalSearch_ = false;
  bool isGlobal_ = false;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> fileCount_{0};
  std::shared_ptr<WifiLayoutSearch> walk_;
};

}  // namespace velmor::daemon
