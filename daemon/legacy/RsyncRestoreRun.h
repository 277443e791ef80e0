// The run of an older rsync restore: the tunnel (required), the set's files grouped by their server folder
// into lists whose first line is that folder, and each folder listed on the server through the tunnel
// (one RSyncSearchController each, all at once) with its files dealt into lists below the snapshot label.
// Lists hold at most 950 names; an item whose name could leave its folder or break a list is refused and
// counted as failed. The run counts its listings: it ends only after the last one, and a failed listing
// writes "Error: <folder> <text>" to the session log and counts one failed file. The start and the list
// writing run on the manager's run thread and the listings' own serial queue; engine starts are handed to
// the main queue and waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/legacy/RSyncSearchController.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class RsyncOperationManager;

// One item of a restore set: "Folder" or "File" (other types are left out), its server path and size.
struct RsyncRestoreItem {
  std::string type;
  std::string name;
  std::uint64_t size = 0;
};

class RsyncRestoreRun final : public RSyncSearchControllerDelegate,
                              public std::enable_shared_from_this<RsyncRestoreRun> {
 public:
  static constexpr std::size_t kBatch = 1901;
  static constexpr std::string_view kNoItems =
      "[Failed to continue the Restore operation. Reason: There are no files to restore]";
  static constexpr std::string_view kNoList =
      "Unable to get the filelist due to following reasons:\n1. Empty folder(s) selected for restore.\n2. "
      "Intermittent internet connection.";

  static constexpr std::string_view kUnsafeName = "Reason: The name cannot be restored on this machine.";

  explicit RsyncRestoreRun(RsyncOperationManager& manager);
  ~RsyncRestoreRun() override;

  void setItems(std::vector<RsyncRestoreItem> items) { items_ = std::move(items); }
  void ExecuteRestore();
  // Cancels every listing.
  void stop();
  int runningListings() const { return listings_.load(); }

  // Selected files, grouped by server folder (each list one folder's files, the folder its first line).
  void writeRestoreFiles(const std::vector<std::string>& paths);
  // Paths of one listing, dealt alternately into two lists with the parent line.
  void writeRestoreSet(const std::vector<std::string>& paths, const std::string& parent);
  bool writeRestoreSetList(const std::vector<std::string>& names, const std::string& parent, int engine);

  // ---- operations no caller uses: counting, and the listing through the storage utility ----
  // Counts the paths into the manager's total (no list is written) and marks the list generation done.
  void writeRestoreObjectsToFile(const std::vector<std::string>& paths);
  // Counts the files of the set (folders walked with the profile's rights, the source folder's prefix
  // removed for a relative run) and their bytes; names with a carriage return are left out and kept as
  // excluded. An empty count fails the run with "No Files to backup".
  void writeBackupsetObjectsToFile(const std::vector<std::string>& paths);
  // The backup list writer, without its end-of-walk failure.
  void writeRestoreSetToOperationFiles(const std::vector<std::string>& paths);
  // The account's files below "Lib6/" on the server through the storage utility, path to size. The
  // password and the key reach it as files of the profile's user; a "try later" answer is asked again
  // after 120 s (three runs in all); any error text gives an empty result and the text in error.
  std::map<std::string, std::string> remoteRestoreEnumeratorAtPathZTS(std::optional<std::string>& error);
  std::vector<std::string> remoteListingArguments(const std::string& passwordFile,
                                                  const std::string& keyFile) const;

  void searchDidReceiveData(const std::vector<RSyncListedFile>& files,
                            RSyncSearchController& controller) override;
  void searchDidFinishSuccessfully(RSyncSearchController& controller) override;
  void searchDidFailWithError(const std::string& error, RSyncSearchController& controller) override;
  void searchDidCancel(RSyncSearchController& controller) override;

 private:
  std::vector<std::string> takeSelected();
  // An item whose server name has a "." or ".." component, NUL, CR or LF: one failed file, reported.
  void refuseItem(const std::string& name);
  void listingEnded();

  RsyncOperationManager& m_;
  std::vector<RsyncRestoreItem> items_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::mutex lock_;
  std::vector<std::string> selected_;
  std::vector<std::shared_ptr<RSyncSearchController>> controllers_;
  std::atomic<int> listings_{0};
};

}  // namespace velmor::daemon
