// Finds files by name in the signed-in account, or in its trash, through the storage utility, page by page
// (at most 1,000 entries a page, each page starting after the ref id of the last entry before it), or in one
// run. Result lines become RemoteEntryRecord entries carrying every value the line has; folders are left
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

#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSSearchControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class ZTSSearchController : public VDCommandDelegate, public std::enable_shared_from_this<ZTSSearchController> {
 public:
  static constexpr std::int32_t kPageSize = 1000;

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

  // The first page of a paged search: page counters to 0, a fresh page folder, the page from ref id 0.
  void startPaginationSearch();
  // One page, from the entries after the ref id.
  void searchRow(std::int32_t refId);
  // The whole search in one run (earlier versions of a folder, or everything).
  void startSearch();
  // Stops the search; it then ends with searchDidCancel alone.
  void cancelSearch();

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

 private:
  ZTSSearchController() = default;
  void run(std::vector<std::string> arguments);
  void parseSearchOutput(const std::vector<std::string>& lines);
  void fail(const std::string& error);

  std::weak_ptr<ZTSSearchControllerDelegate> mDelegateObj_;
  std::string mVDSExecutorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string mRootPath_ = "/";
  std::string mSearchkey_;
  std::string mSearchFolderPath_;
  bool mSearchInTrash_ = false;
  bool isFolderVersionRestore_ = false;
  std::int64_t folderVersion_ = 0;
  std::vector<RemoteEntryRecord> mFileList_;
  std::atomic<bool> isRunning_{false};
  std::atomic<bool> mSearchWasCancelled_{false};
  std::int32_t mCurrentPageIndex_ = 0;
  std::int32_t mMaxPageIndex_ = 0;
  bool mSearchShouldContinue_ = false;
  std::string mTempSearchFolder_;
  std::unique_ptr<UtilityArguments> blocks_;
  VDCommandExcecuter mCommandExe_;
};

}  // namespace velmor::app
