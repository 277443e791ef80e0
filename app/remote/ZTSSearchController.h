// Finds files by name in the signed-in account, or in its trash, through the storage utility, page by page
// (at most 1,000 entries a page, each page starting after the ref id of the last entry before it), or in one
// run; or on the destination drive, through its device database (by key, or by stored name for the
// contents of a folder, one item or sets of files), falling back to the device's plain folder structure
// for a screen that can show that the database could not be read. Result lines become RemoteEntryRecord entries carrying every value the line has; folders are left
// out. The pages shown are kept in page files so that going back asks the service nothing. Every message
// reaches the delegate on the main queue: start, entries as they are read, then exactly one of success,
// failure or cancel. Made with create() and kept in a shared_ptr; dropping it stops its run. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/remote/DeviceDatabaseQuery.h"
#include "app/remote/DeviceFolderSearch.h"
#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSSearchControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class ZTSSearchController : public VDCommandDelegate,
                           public DeviceDatabaseQueryDelegate,
                           public std::enable_shared_from_this<ZTSSearchController> {
 public:
  static constexpr std::int32_t kPageSize = 1000;
  static constexpr const char* kDriveMissing =
      "Destination volume has been ejected or lack proper permissions. Please choose another volume.";
  // Device searches: the contents of a folder by stored name, one item by stored name; any other value
  // searches by key.
  static constexpr std::int32_t kFolderContents = 1;
  static constexpr std::int32_t kOneItem = 2;

  static std::shared_ptr<ZTSSearchController> create();
  ~ZTSSearchController() override;

  void setDelegate(std::weak_ptr<ZTSSearchControllerDelegate> delegate) { mDelegateObj_ = std::move(delegate); }
  void setExecutorPath(std::string path) { mVDSExecutorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  void setPathRoot(std::string root) { mRootPath_ = std::move(root); }
  const std::string& rootPath() const { return mRootPath_; }
  void setSearchKey(std::string key) { mSearchkey_ = std::move(key); }
  const std::string& searchKey() const { return mSearchkey_; }
  // The key of a device search: every "*" becomes the database's wildcard "%".
  void setLocalSearchKey(std::string_view key);
  void setMSearchInTrash(bool inTrash) { mSearchInTrash_ = inTrash; }
  void setIsFolderVersionRestore(bool folderVersions) { isFolderVersionRestore_ = folderVersions; }
  void setFolderVersion(std::int64_t version) { folderVersion_ = version; }
  void setOpType(std::int32_t type) { opType_ = type; }
  // A folder-structure search over every computer folder rather than the one the key names.
  void setMIsGlobalSearch(bool global) { mIsGlobalSearch_ = global; }

  // The first page of a paged search: page counters to 0, a fresh page folder, the page from ref id 0.
  void startPaginationSearch();
  // One page, from the entries after the ref id.
  void searchRow(std::int32_t refId);
  // The whole search in one run (earlier versions of a folder, or everything).
  void startSearch();
  // Stops the search; it then ends with searchDidCancel alone.
  void cancelSearch();

  // The device search the op type names, under the root (and with the key of setLocalSearchKey). A
  // missing drive fails with kDriveMissing.
  void startLocalSearch();
  // The stored names of sets of files, every folder of the set.
  void startSearchForFiles(const DeviceDatabaseQuery::FileSet& files);
  // The stored names of the files directly in each folder, on the drive's database without a device part.
  void startSearchForFolders(const std::vector<std::string>& folders);
  // The local restore's look-up on the drive's database without a device part: by op type as
  // startLocalSearch, a folder's contents at setFolderVersion when setIsFolderVersionRestore is set.
  void startSearchForLocalRestore();
  // The folder-structure search of the key (a device path unless global).
  void performSearchUsingTempFolderStructure();
  // Drops the device database of the last device search.
  void closeFileSearchDBQuery();

  bool isRunning() const { return isRunning_.load(); }
  bool searchWasCancelled() const { return mSearchWasCancelled_.load(); }
  const std::string& searchFolderPath() const { return mSearchFolderPath_; }
  const std::vector<RemoteEntryRecord>& fileList() const { return mFileList_; }
  const VDCommandExcecuter& commandExecuter() const { return mCommandExe_; }

  std::vector<std::string> searchArguments(const UtilityArguments& blocks, std::int32_t refId) const;
  std::vector<std::string> wholeSearchArguments(const UtilityArguments& blocks) const;
  // Entries of the result lines that carry an fname not ending in "/", with "FileName", "VersionInfo",
  // "FileSize", "FileModificationDate", "ThumbnailStatus", "InTrash" and "RefId" as far as the line has them.
  static std::vector<RemoteEntryRecord> entriesFromLines(const std::vector<std::string>& lines);

  // --- Page files ("Operation/Search" in the user's folder; page n is "search_<n>") ---
  std::int32_t mCurrentPageIndex() const { return mCurrentPageIndex_; }
  void setMCurrentPageIndex(std::int32_t index) { mCurrentPageIndex_ = index; }
  std::int32_t mMaxPageIndex() const { return mMaxPageIndex_; }
  void setMMaxPageIndex(std::int32_t index) { mMaxPageIndex_ = index; }
  bool mSearchShouldContinue() const { return mSearchShouldContinue_; }
  void setMSearchShouldContinue(bool shouldContinue) { mSearchShouldContinue_ = shouldContinue; }
  const std::string& mTempSearchFolder() const { return mTempSearchFolder_; }

  void createTempSearchFolder();
  void deleteTempSearchFolder();
  static std::string getFileNameFromIndex(std::int32_t index);
  std::string getAbsFileNameFromIndex(std::int32_t index) const;
  // The number after the first "_" of a page file's name; -1 without one.
  static std::int32_t getIndexFromFilename(std::string_view name);
  // Removes the pages index to mMaxPageIndex; nothing for an index above it.
  void deletePageFromIndex(std::int32_t index);
  // Writes the current page (owner-only) as the entries from the ref id; false for no entries or a failed
  // write.
  bool dumpSearchInfoFile(const std::vector<RemoteEntryRecord>& entries, std::int64_t withRefId) const;
  // Page n's ref id and entries; nullopt when it is missing or holds no page.
  std::optional<std::pair<std::int64_t, std::vector<RemoteEntryRecord>>> loadArchivedFile(std::int32_t index) const;
  // A whole page has arrived: it is stored as the current page and another may follow when it is full.
  bool storePage(const std::vector<RemoteEntryRecord>& entries, std::int64_t fromRefId);

  void ztsTaskFinished(VDCommandExcecuter& runner) override;
  void readOutPut(VDCommandExcecuter& runner) override;
  void queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery& query) override;
  void queryFailedWithError(const std::string& error, DeviceDatabaseQuery& query) override;

 private:
  ZTSSearchController() = default;
  void run(std::vector<std::string> arguments);
  void parseSearchOutput(const std::vector<std::string>& lines);
  void fail(const std::string& error);
  void openDeviceQuery(bool withDevicePart = true);
  void endFolderSearch();

  std::weak_ptr<ZTSSearchControllerDelegate> mDelegateObj_;
  std::string mVDSExecutorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string mRootPath_ = "/";
  std::string mSearchkey_;
  std::string mSearchFolderPath_;
  bool mSearchInTrash_ = false;
  bool isFolderVersionRestore_ = false;
  std::int64_t folderVersion_ = 0;
  std::int32_t opType_ = 0;
  bool mIsGlobalSearch_ = false;
  bool mIsLocalSearch_ = false;
  std::vector<RemoteEntryRecord> mFileList_;
  std::atomic<bool> isRunning_{false};
  std::atomic<bool> mSearchWasCancelled_{false};
  std::int32_t mCurrentPageIndex_ = 0;
  std::int32_t mMaxPageIndex_ = 0;
  bool mSearchShouldContinue_ = false;
  std::string mTempSearchFolder_;
  std::unique_ptr<UtilityArguments> blocks_;
  std::shared_ptr<DeviceDatabaseQuery> fileSearchDbQuery_;
  std::shared_ptr<DeviceFolderSearch> folderSearch_;
  VDCommandExcecuter mCommandExe_;
};

}  // namespace velmor::app
