// Turns the restore set of one restore into the storage utility's input lists: files chosen one by one in
// an online restore are listed at once; every chosen folder, and every item of a restore from a local
// device, is first expanded by the restore search, whose results are listed as they arrive (at 2,000
// pending paths and when a search ends), one search at a time. Each list begins with the root its paths
// are relative to. Its delegate, the restore manager, hears of each list, of items that cannot be restored
// and, exactly once, of the end.
// Threads: the manager sets it up and starts it from the operation's thread; the work, the searches and
// their reports all run on the restore's serial queue; stop is safe from any thread. Made in a shared_ptr
// (the search holds it weakly as its delegate).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/VDSupportFileManager.h"
#include "common/foundation/VelmorUserData.h"
#include "common/http/ProxyController.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/managers/RestoreListSplitter.h"
#include "daemon/managers/RestoreSearch.h"
#include "daemon/managers/RestoreSetEntry.h"
#include "daemon/managers/VelmorOperationProcessesFilesCreator.h"
#include "daemon/managers/VelmorSearchControllerDelegateProtocol.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class VelmorRestoreProcessesFilesCreator final
    : public VelmorOperationProcessesFilesCreator,
      public VelmorSearchControllerDelegateProtocol,
      public std::enable_shared_from_this<VelmorRestoreProcessesFilesCreator> {
 public:
  static constexpr std::string_view kNoFilesError = "Reason: There are no files to restore";
  static constexpr std::string_view kUnableToConnectError = "Reason: Unable to connect to server.";
  static constexpr std::string_view kOutsideFolderReason =
      "Reason: The item does not lie in the folder being restored.";
  // Paths gathered from a search before they are listed while it still runs.
  static constexpr std::size_t kPendingBatch = 2000;

  // Makes the restore's search for the account, reporting on the queue.
  using SearchMaker = std::function<std::shared_ptr<RestoreSearch>(
      std::shared_ptr<const VelmorUserData> user, std::shared_ptr<platform::DispatchQueue> queue)>;
  // The restore's search controller behind the search, its delays on the clock (nullptr: the real one).
  static SearchMaker controllerSearchMaker(std::shared_ptr<platform::Clock> clock = nullptr);

  // queue: the restore's serial queue. makeSearch empty: controllerSearchMaker().
  VelmorRestoreProcessesFilesCreator(std::shared_ptr<platform::DispatchQueue> queue, SearchMaker makeSearch);
  ~VelmorRestoreProcessesFilesCreator() override;

  // --- Set by the manager before the start ---
  void setAccount(std::shared_ptr<const VelmorUserData> account) { account_ = std::move(account); }
  void setSupportFileManager(std::shared_ptr<const VDSupportFileManager> files) { files_ = std::move(files); }
  void setProxyObject(std::optional<ProxyController> proxy) { proxy_ = std::move(proxy); }
  // The profile whose files the restore set is read from.
  void setOperationProfile(std::optional<OperationProfile> profile) { profile_ = std::move(profile); }
  // The utility the searches run.
  void setCluPath(std::string path) { cluPath_ = std::move(path); }
  const std::string& cluPath() const { return cluPath_; }
  // Version restores: the version to go back to.
  void setVersionForRestore(std::int64_t version) { versionForRestore_ = version; }
  std::int64_t versionForRestore() const { return versionForRestore_; }
  void setSnapShotEndDate(std::string date) { snapShotEndDate_ = std::move(date); }
  // A restore-set size file of the restore's own, read in place of the account's shared one.
  void setRestoreSetSizeFilePath(std::optional<std::string> path) { restoreSetSizePath_ = std::move(path); }
  // The set: the request's "restoreSetSize" array when given, else the restore-set size file. The request's
  // "restoreSetDictionary" is not read. Requires: the delegate and the profile are set.
  void setRestorSetWithFetchedDetailsOrFiles(const nlohmann::json& dictionary,
                                             const std::optional<nlohmann::json>& forFilesSizes);
  // The restore-set size file of the restore's kind.
  std::string getRestoreSetSizeFilePath() const;

  // --- What the set came to (read after loading) ---
  const std::vector<std::string>& folderRestoreSet() const { return folderRestoreSet_; }
  const std::vector<std::string>& fileRestoreSet() const { return fileRestoreSet_; }
  // A local restore's files, grouped by parent folder: (parent, names in sorted order).
  using FileGroup = std::pair<std::string, std::vector<std::string>>;
  const std::vector<FileGroup>& fileGroups() const { return fileGroups_; }
  // Consecutive sorted paths with the same parent form one group; no group from an empty list.
  static std::vector<FileGroup> getParentFolderFileDictWithFileArray(std::vector<std::string> paths);

  // --- Running ---
  void startProcessFileCreation() override;
  // No list is written after this returns; a running search is cancelled, and the creation ends.
  void stopProcessFileCreation() override;

  // --- The search's reports (on the restore's queue) ---
  void searchDidStart(VelmorRestoreSearchController& controller) override;
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& data,
                            VelmorRestoreSearchController& withObject) override;
  void searchDidRefuseItem(const VelmorOperationErrorDataModel& error,
                           VelmorRestoreSearchController& controller) override;
  void searchDidFinishSuccessfully(VelmorRestoreSearchController& controller) override;
  void searchDidFailWithError(std::string_view error, VelmorRestoreSearchController& controller) override;
  void searchDidCancel(VelmorRestoreSearchController& controller) override;
  std::int32_t operationDetailedType() override;
  std::string snapShotEndDate() override { return snapShotEndDate_; }

  // Paths found and not yet listed.
  std::size_t pendingPathCount() const;

 private:
  struct Kind {
    std::int32_t operationType = -1;
    std::int32_t detailedType = -1;
    std::int32_t serverType = 0;
  };
  Kind kind() const;
  bool isLocal() const { return kind().operationType == 3; }
  bool isRsync() const { return kind().serverType == 3; }
  bool isVersionRestore() const;
  bool isSingleFileVersionRestore() const;

  void loadEntries(std::vector<RestoreSetEntry> entries);
  std::optional<platform::PlistValue> readRestoreSetSizeFile();

  // On the queue.
  void beginCreation();
  void startSingleFileVersionRestore();
  void startOnlineRestoreForFilesAndSearchForFilteredFolders();
  void startFirstFolderSearch();
  void startSearchForLocalRestore();
  bool startNextItem();
  void startFolderSearch(const std::string& folder);
  void startFileGroupSearch(const FileGroup& group);
  void startLocalFolderSearch(const std::string& folder, std::string_view key);
  void setSearchObjectForRestoreWithPath(const std::string& path, const std::string& searchKey);
  void parseSearchDataForOnlineRestoreWithData(const std::vector<RestoreSearchEntry>& data);
  void parseSearchDataForLocalRestoreWithData(const std::vector<RestoreSearchEntry>& data);
  // The found path with its version suffix when the restore goes back to a version; nullopt (error
  // reported) when that version has no name.
  std::optional<std::string> versionedPath(const std::string& path, const RestoreSearchEntry& entry);
  void addFound(const std::string& path, const RestoreSearchEntry& entry);
  void flushPending();
  void splitFileListWithFilesArray(const std::vector<std::string>& paths, bool noParent);
  void completeCreation();
  void finishSearch();
  void reportItemError(const VelmorOperationErrorDataModel& error);
  void reportItemError(std::string_view name, std::string_view reason);
  void trace(std::string_view text) { writeTraceWithString(text, true); }
  // The reports, whichever search sent them.
  void onData(const std::vector<RestoreSearchEntry>& data);
  void onFinished();
  void onFailed(std::string_view error);
  void onCancelled();

  const std::shared_ptr<platform::DispatchQueue> queue_;
  const SearchMaker makeSearch_;

  std::shared_ptr<const VelmorUserData> account_;
  std::shared_ptr<const VDSupportFileManager> files_;
  std::optional<ProxyController> proxy_;
  std::optional<OperationProfile> profile_;
  std::string cluPath_;
  std::int64_t versionForRestore_ = 0;
  std::string snapShotEndDate_;
  std::optional<std::string> restoreSetSizePath_;

  // The set (fileRestoreSet_ handed over under the lock).
  std::vector<std::string> folderRestoreSet_;
  std::vector<std::string> fileRestoreSet_;
  std::vector<FileGroup> fileGroups_;

  // On the queue.
  std::shared_ptr<RestoreSearch> searchController_;
  std::int64_t currentFolderRestoreSetIndex_ = -1;
  std::int64_t currentFileRestoreSetIndex_ = -1;
  std::string currentPathForSearch_;
  bool isSearchRunning_ = false;
  // A search was started and has not ended yet.
  bool searchInFlight_ = false;

  mutable std::mutex mLockforSearchedFile_;
  std::vector<std::string> searchedFilePath_;

  // The end was reported (a completion, or an error that ends the lists).
  std::atomic<bool> completed_{false};
};

}  // namespace velmor::daemon
