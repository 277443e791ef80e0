// Renames stored items of the account in place with one storage-utility run over a list of old and new
// paths; an image's or a video's thumbnails kept beside it are renamed in the same run and never reported.
// Each renamed or refused item and the batch's one outcome reach the delegate on the main queue, the reply
// read in slices of 100 lines so a long reply never holds the main thread; renameDiDFinish always comes
// last. A path holding a line break is never written into the list: it is refused as that item's failure.
// Made with create() and kept in a shared_ptr; one batch at a time; dropping it stops its run and removes
// its list. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/remote/RunListFile.h"
#include "app/remote/UtilityArguments.h"
#include "app/remote/VDRenameControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

// One requested rename: the full remote paths before and after it.
struct RenameRequestItem {
  std::string OriginalPath;
  std::string RenamedPath;
};

class VDRenameController : public VDCommandDelegate, public std::enable_shared_from_this<VDRenameController> {
 public:
  static constexpr std::size_t kLinesPerSlice = 100;
  // The list files' name prefix in the user's run folder.
  static constexpr const char* kListPrefix = "VelmorRenameList";
  static constexpr const char* kLineBreakRefusal = "The name cannot hold a line break.";

  static std::shared_ptr<VDRenameController> create();
  ~VDRenameController() override;

  void setDelegate(std::weak_ptr<VDRenameControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  void setDeviceId(std::string id) { deviceId_ = std::move(id); }
  const std::string& deviceId() const { return deviceId_; }
  bool isRunning() const { return isRunning_.load(); }
  void setRunningState(bool running) { isRunning_ = running; }
  // The current batch's list file; empty until a batch is built.
  std::string renameFileListPath() const { return listFile_ ? listFile_->path() : std::string(); }

  // The list lines of the items, in order: each item's "--O="/"--N=" pair, then one pair per thumbnail
  // ("_THINT", "_THSML", "_THTIN", and "_THVID" for videos) of an image or a video. Items whose paths
  // break lines are left out and returned in refused.
  static std::vector<std::string> renameListLines(const std::vector<RenameRequestItem>& items,
                                                  std::vector<RenameRequestItem>* refused = nullptr);

  // Builds the list and starts the batch; an empty request (or one whose list is empty) starts nothing,
  // unless items were refused, which then end a batch of their own.
  void startRenameWithPaths(const std::vector<RenameRequestItem>& items);
  // Starts the batch over the current list.
  void startRename();
  // Renames one item without a list; the delegate hears the outcome only with withDelegation.
  void executeRename(const std::string& oldPath, const std::string& withNewPath, bool withDelegation);

  std::vector<std::string> batchArguments(const UtilityArguments& blocks) const;
  std::vector<std::string> singleArguments(const UtilityArguments& blocks, const std::string& oldPath,
                                           const std::string& newPath) const;

  void ztsTaskFinished(VDCommandExcecuter& runner) override;

 private:
  VDRenameController() = default;
  void parseSlice();
  void endBatch();
  // The batch failed before or without a reply to read.
  void fail(const std::string& text);
  std::shared_ptr<VDRenameControllerDelegate> delegate() const { return delegate_.lock(); }

  std::weak_ptr<VDRenameControllerDelegate> delegate_;
  std::string executorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string deviceId_;
  std::atomic<bool> isRunning_{false};
  bool delegated_ = true;
  std::optional<RunListFile> listFile_;
  std::vector<RenameRequestItem> refused_;
  std::unique_ptr<UtilityArguments> blocks_;
  // The reply being read and where the reading stands.
  std::vector<std::string> replyLines_;
  std::size_t nextLine_ = 0;
  bool batchFailed_ = false;
  bool parsedAny_ = false;
  bool endedBadly_ = false;
  std::string errorText_;
  std::string collectedErrors_;
  std::unique_ptr<VDCommandExcecuter> runner_;
};

}  // namespace velmor::app
