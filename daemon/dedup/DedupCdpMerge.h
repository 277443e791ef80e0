// Brings continuous-protection changes of a dedup account into its file database: queues the changes it
// is handed, merges them every tick (on "cdpEventsQueue"), parks them in cdp_temp while a backup, a walk or
// the first checksum pass is due, merges the parked ones when that work ends, re-walks folders that moved
// or whose volume came back, re-evaluates exclusions under renamed folders, and asks for a backup when
// something worth backing up was merged. Owned by one DedupFileEnumeration; every call is safe from any
// thread (the lists have their own locks, the flags are atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/db/FileRecordEntries.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace velmor::daemon {

class DedupFileEnumeration;

// One change as continuous protection reports it: "Type" ("Creation", "Content_Modified", "Rename",
// "Delete" or "FolderMove") and its data; a data without "filePath" has none.
struct CDPChangeRecord {
  std::string type;
  std::optional<std::string> filePath;
  std::optional<std::string> newPath;
  std::string lmd;  // "MM-dd-yyyy HH:mm:ss"
  std::int64_t fileSize = 0;
  bool isFolder = false;
  std::string backUpType = "Online";
};

class DedupCdpMerge {
 public:
  // Requires: the owner outlives the merge (it owns it).
  explicit DedupCdpMerge(DedupFileEnumeration& owner);
  ~DedupCdpMerge();
  DedupCdpMerge(const DedupCdpMerge&) = delete;
  DedupCdpMerge& operator=(const DedupCdpMerge&) = delete;

  // At the start of a full walk of a dedup account: fresh change lists.
  void resetForFullWalk();
  // Starts the tick (once per enumerator); `self` keeps the owner alive for each tick.
  void startTimer(const std::weak_ptr<DedupFileEnumeration>& self);
  void cancelTimer();

  // One change: a folder move is queued for a re-walk, anything else for the next tick.
  void updateCDP(const CDPChangeRecord& record);
  // One tick (also called by tests directly).
  void tick();
  // The parked changes, after a backup, a walk or a checksum pass.
  void performCDPOperationOnBackupOrEnumerationCompletion();
  // Items left the backup set: their queued changes go.
  void resetFileFatcher(const std::vector<std::string>& backupSet, const std::vector<std::string>& deletedPaths);
  // Marks the rows under renamed folders excluded or not, page by page.
  void updateExcludeFiledForNewFolderNames(const std::vector<std::string>& folders);

  // The rename map applied to one original path: each entry whose old path holds the original path (on
  // component boundaries) replaces the leading old path of the result by its new one, in map order.
  static std::string mapThroughRenames(const std::string& path,
                                       const std::vector<std::pair<std::string, std::string>>& renames);
  // 1 when a rename keeps the folder and changes the name, else 2.
  static int renameKind(const std::string& from, const std::string& to);
  // The path is the folder or lies below it.
  static bool isAtOrBelow(const std::string& path, const std::string& folder);

  bool isMergeCDPIntoMainTableIsInProgress() const { return isMergeInProgress_.load(); }
  bool shouldStartChecksumCalculationAfterCDP() const { return shouldStartChecksum_.load(); }
  void setShouldStartChecksumCalculationAfterCDP(bool value) { shouldStartChecksum_.store(value); }
  void setStopExcludeUpdate(bool value) { stopExcludeUpdate_.store(value); }
  std::int64_t isResetFileWatcher() const { return resetCount_.load(); }

  // Copies of the lists, for the owner and tests.
  std::vector<CDPChangeRecord> pendingChanges() const;
  std::vector<std::string> folderMoveChanges() const;
  std::vector<std::string> movedDuringBackup() const;
  // Takes the folders to re-walk, emptying the list.
  std::vector<std::string> takeFolderMoveChanges();
  void dropChanges();
  // Runs the block on "cdpEventsQueue" and waits (at once when already there).
  void onEventsQueue(const std::function<void()>& block);

 private:
  // Whether the database may not be changed now.
  bool parkingMode() const;
  void putBatchBack();
  void pushSizeDetailsIfItem(const std::string& path);
  bool isItemOfSet(const std::string& path) const;

  DedupFileEnumeration& owner_;
  std::shared_ptr<platform::DispatchQueue> cdpEventsQueue_;
  std::unique_ptr<platform::DispatchTimer> timer_;
  std::mutex timerMutex_;

  mutable std::mutex changesMutex_;  // CDPChanges and tempCDPChanges
  std::vector<CDPChangeRecord> changes_;
  std::vector<CDPChangeRecord> tempChanges_;

  mutable std::mutex movesMutex_;  // folderMoveChanges and the folders moved during a backup
  std::vector<std::string> folderMoveChanges_;
  std::vector<std::string> movedDuringBackup_;

  std::atomic<std::int64_t> resetCount_{0};
  std::atomic<bool> isMergeInProgress_{false};
  std::atomic<bool> shouldStartChecksum_{false};
  std::atomic<bool> stopExcludeUpdate_{false};
};

}  // namespace velmor::daemon
