/*
 * Takes file changes from a queue into the account's file database, working on one serial queue.
 * updateCDP appends to changes_ or, for a moved folder, to folderMoveChanges_. Each tick swaps
 * changes_ out as one batch, keeps a copy in tempChanges_, and either merges the batch into the
 * main table or parks it, as parkingMode decides. Parked rows are merged later, type by type, by
 * performCDPOperationOnBackupOrEnumerationCompletion. The copy lets putBatchBack restore a batch
 * that failed or was cut short. A reset raises resetCount_ before anything else, which holds ticks
 * off until its own blocks have run.
 */
#include "daemon/dedup/DedupCdpMerge.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "common/apphelpers/FolderEnumerator.h"
#include "common/db/DataBaseController.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/dedup/DedupChecksumPass.h"
#include "daemon/dedup/DedupEnumerationHost.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace {

// Takes off one slash at most: "/a/" gives "/a", while "/" stays as it is, since an empty path
// would name nothing.
std::string withoutFinalSlash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "MM-dd-yyyy HH:mm:ss" local time of a stored date.
std::string lmdText(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return DKUtility::convertDateFormatToGMT(std::to_string(seconds));
}

// The numbers are the update types by which the parked rows are fetched again later. Whatever is
// not 0 to 3 reads as "Delete", so a caller must have dropped unknown types before, as tick does.
const char* typeText(int type) {
  switch (type) {
    case 0:
      return "Creation";
    case 1:
      return "Rename";
    case 2:
      return "Parent_Rename";
    case 3:
      return "Content_Modified";
    default:
      return "Delete";
  }
}

}  // namespace

DedupCdpMerge::DedupCdpMerge(DedupFileEnumeration& owner)
    : owner_(owner), cdpEventsQueue_(platform::DispatchQueue::serial("cdpEventsQueue")) {}

DedupCdpMerge::~DedupCdpMerge() {
  // The timer goes first so that no new tick is queued behind the drain below. The last reference
  // to the owner can be dropped by a tick itself, which puts this destructor on the events queue;
  // waiting for that queue there would deadlock.
  cancelTimer();
  // Blocks queued on the events queue use this object and its owner: let them finish first.
  if (!cdpEventsQueue_->isCurrent()) cdpEventsQueue_->sync([] {});
}

// The character after the folder must be a slash, so "/a/bc" is not below "/a/b" although the text
// matches. An empty folder holds nothing, and "/" needs its own case because no second slash
// follows it.
bool DedupCdpMerge::isAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return !path.empty() && path.front() == '/';
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// Entries are matched against the original path but applied to the result so far. With "/a" to
// "/x" and then "/a/b" to "/x/c", the path "/a/b" first becomes "/x/b"; the second entry equals
// the original path, so the result is "/x/c".
std::string DedupCdpMerge::mapThroughRenames(const std::string& path,
                                             const std::vector<std::pair<std::string, std::string>>& renames) {
  std::string result = path;
  for (const auto& [from, to] : renames) {
    if (!isAtOrBelow(path, from)) continue;
    if (path == from) {
      result = to;
    } else if (isAtOrBelow(result, from)) {
      // Only the leading folder is renamed: the same text deeper in the path is another folder.
      result = to + result.substr(from.size());
    }
  }
  return result;
}

// "/a/b" to "/a/c" gives 1; "/a/b" to "/d/b" and "/a/b" to "/d/c" both give 2, as the folder
// differs.
int DedupCdpMerge::renameKind(const std::string& from, const std::string& to) {
  const bool sameFolder = platform::Paths::parent(from) == platform::Paths::parent(to);
  const bool otherName = platform::Paths::lastComponent(from) != platform::Paths::lastComponent(to);
  return sameFolder && otherName ? 1 : 2;
}

// The locks of the two groups of lists are taken one after the other and not nested, here and in
// the other methods, so there is no lock order to keep.
void DedupCdpMerge::resetForFullWalk() {
  {
    std::lock_guard lock(changesMutex_);
    changes_.clear();
    tempChanges_.clear();
  }
  std::lock_guard lock(movesMutex_);
  folderMoveChanges_.clear();
  movedDuringBackup_.clear();
}

void DedupCdpMerge::startTimer(const std::weak_ptr<DedupFileEnumeration>& self) {
  std::lock_guard lock(timerMutex_);
  // cancelTimer leaves timer_ set, so a cancelled tick is not started again by a second call.
  if (timer_) return;
  shouldStartChecksum_.store(false);
  owner_.checksum().resetRetryCounter();
  timer_ = std::make_unique<platform::DispatchTimer>(cdpEventsQueue_, owner_.options().clock);
  // The handler holds a weak reference: a tick that comes after the owner is gone does nothing,
  // and one that has begun keeps the owner until it returns.
  timer_->setEventHandler([self] {
    if (auto owner = self.lock()) owner->cdp().tick();
  });
  timer_->setTimer(owner_.options().cdpTimerStartDelay, owner_.options().cdpTickInterval);
  timer_->resume();
}

void DedupCdpMerge::cancelTimer() {
  std::lock_guard lock(timerMutex_);
  if (timer_) timer_->cancel();
}

// A synchronous call from the queue to itself would wait forever, so a block already on it runs
// directly.
void DedupCdpMerge::onEventsQueue(const std::function<void()>& block) {
  if (cdpEventsQueue_->isCurrent())
    block();
  else
    cdpEventsQueue_->sync(block);
}

void DedupCdpMerge::updateCDP(const CDPChangeRecord& record) {
  if (record.type == "FolderMove") {
    if (!record.newPath || record.newPath->empty()) return;
    std::lock_guard lock(movesMutex_);
    folderMoveChanges_.push_back(*record.newPath);
    return;
  }
  // Folder moves are kept even after a stop, since they returned above; other changes are dropped
  // from then on.
  if (owner_.stopEnum()) return;
  std::lock_guard lock(changesMutex_);
  changes_.push_back(record);
}

std::vector<CDPChangeRecord> DedupCdpMerge::pendingChanges() const {
  std::lock_guard lock(changesMutex_);
  return changes_;
}

std::vector<std::string> DedupCdpMerge::folderMoveChanges() const {
  std::lock_guard lock(movesMutex_);
  return folderMoveChanges_;
}

std::vector<std::string> DedupCdpMerge::movedDuringBackup() const {
  std::lock_guard lock(movesMutex_);
  return movedDuringBackup_;
}

std::vector<std::string> DedupCdpMerge::takeFolderMoveChanges() {
  std::lock_guard lock(movesMutex_);
  std::vector<std::string> taken;
  taken.swap(folderMoveChanges_);
  return taken;
}

// Drops what is still queued, but not the batch copy in tempChanges_ or the folders in
// movedDuringBackup_; resetForFullWalk clears those too.
void DedupCdpMerge::dropChanges() {
  {
    std::lock_guard lock(changesMutex_);
    changes_.clear();
  }
  std::lock_guard lock(movesMutex_);
  folderMoveChanges_.clear();
}

bool DedupCdpMerge::parkingMode() const {
  return owner_.isOnlineBackupRunning() || owner_.isEnumerationProgress() ||
         owner_.checksumCreationStatus() == DedupChecksumPass::kNotStarted;
}

// Exact match only: a path below an item of the set does not count as the item.
bool DedupCdpMerge::isItemOfSet(const std::string& path) const {
  const auto set = owner_.backupSetForEnumeration();
  return std::find(set.begin(), set.end(), path) != set.end();
}

void DedupCdpMerge::pushSizeDetailsIfItem(const std::string& path) {
  if (!isItemOfSet(path)) return;
  if (auto host = owner_.host())
    host->updateBackupSetSizeDetails(1, owner_.userName(), owner_.profileName(), nlohmann::json::object());
}

// The older batch goes in front, so that changes to one path are replayed in the order they came:
// a batch of A and B with C queued since gives A, B, C. With no batch copy this does nothing, so a
// second call is harmless.
void DedupCdpMerge::putBatchBack() {
  std::lock_guard lock(changesMutex_);
  if (tempChanges_.empty()) return;
  std::vector<CDPChangeRecord> merged = std::move(tempChanges_);
  merged.insert(merged.end(), changes_.begin(), changes_.end());
  changes_ = std::move(merged);
  tempChanges_.clear();
}

void DedupCdpMerge::tick() {
  try {
    if (resetCount_.load() > 0) return;
    if (owner_.stopEnum()) {
      cancelTimer();
      return;
    }
    // Decided once for the tick, so that a batch goes wholly to the main table or wholly to the
    // parked rows even if a backup starts meanwhile.
    const bool parking = parkingMode();

    std::vector<std::string> moves;
    {
      std::lock_guard lock(movesMutex_);
      moves = folderMoveChanges_;
    }
    if (!moves.empty()) {
      if (!parking && !owner_.isCDPEnumerationRunning()) {
        std::string joined;
        for (const auto& folder : moves) joined += (joined.empty() ? "" : ", ") + folder;
        owner_.setIsCDPEnumerationRunning(true);
        owner_.trace(platform::format("Starting reenumeration of folders moved %@ during cdp: %@\n", joined,
                                      owner_.userName()));
        shouldStartChecksum_.store(true);
        owner_.startEnumeration();
        owner_.setIsCDPEnumerationRunning(false);
      } else {
        // The live list is moved over, not the copy taken above, so a folder queued in between is
        // not lost when the list is cleared.
        std::lock_guard lock(movesMutex_);
        movedDuringBackup_.insert(movedDuringBackup_.end(), folderMoveChanges_.begin(), folderMoveChanges_.end());
        folderMoveChanges_.clear();
      }
    }

    std::vector<CDPChangeRecord> batch;
    {
      // Taking the batch and keeping its copy happen under one lock, so another thread never sees
      // the changes missing from both lists. A reset or stop that arrived since the tick began
      // leaves changes_ untouched.
      std::lock_guard lock(changesMutex_);
      if (resetCount_.load() == 0 && !owner_.stopEnum()) batch.swap(changes_);
      tempChanges_.clear();
      if (batch.empty()) return;
      tempChanges_ = batch;
    }

    std::vector<CdpLiveEntry> direct;
    std::vector<CdpChange> parked;
    std::vector<std::string> renamedFolders;
    bool somethingToBackUp = false;
    int nonDelete = 0;
    bool cut = false;
    for (const auto& record : batch) {
      if (resetCount_.load() > 0) {
        cut = true;
        break;
      }
      if (owner_.stopEnum()) {
        cancelTimer();
        cut = true;
        break;
      }
      if (!record.filePath) continue;
      if (velmor::FolderEnumerator::isAlias(*record.filePath) ||
          (record.newPath && velmor::FolderEnumerator::isAlias(*record.newPath)))
        continue;
      CdpChange data;
      data.filePath = *record.filePath;
      data.newPath = record.newPath.value_or("");
      data.lmd = record.lmd;
      data.fileSize = record.fileSize;
      data.isFolder = record.isFolder;
      int type = -1;
      if (record.type == "Rename") {
        type = renameKind(data.filePath, data.newPath);
        if (record.isFolder) {
          data.isExcluded = owner_.shouldExcludeFromEnumerationForFolder(data.newPath);
          renamedFolders.push_back(data.newPath);
          // The backup set may still hold the old name of a renamed item or already the new one,
          // so whichever matches triggers the size update.
          if (isItemOfSet(data.filePath))
            pushSizeDetailsIfItem(data.filePath);
          else
            pushSizeDetailsIfItem(data.newPath);
        } else {
          data.isExcluded = owner_.isPathExcluded(data.newPath);
        }
      } else if (record.type == "Creation") {
        if (data.filePath.empty()) continue;
        type = 0;
        data.isExcluded = owner_.isPathExcluded(data.filePath);
        if (!parking) pushSizeDetailsIfItem(data.filePath);
      } else if (record.type == "Delete") {
        type = 4;
        pushSizeDetailsIfItem(data.filePath);
      } else if (record.type == "Content_Modified") {
        type = 3;
        data.isExcluded = owner_.isPathExcluded(data.filePath);
      } else {
        continue;
      }
      if (parking) {
        data.type = typeText(type);
        parked.push_back(std::move(data));
      } else {
        if (!data.isExcluded) somethingToBackUp = true;
        if (type != 4) ++nonDelete;
        direct.push_back(CdpLiveEntry{type, std::move(data)});
      }
    }
    if (cut || owner_.stopEnum() || resetCount_.load() > 0) return;  // the batch stays for a put-back

    auto db = owner_.fileDatabase();
    bool merged = true;
    if (!parking && !direct.empty()) {
      isMergeInProgress_.store(true);
      // A missing database counts as a failed merge, so the batch is put back and not lost.
      merged = db && db->cdpChanges().mergeCdpChangesIntoMainDbForFileDetails(direct, owner_.profileName(),
                                                                             owner_.backupType());
      if (merged) shouldStartChecksum_.store(true);
      isMergeInProgress_.store(false);
    } else if (parking && !parked.empty()) {
      merged = db && db->cdpChanges().updateCDPChangesDuringBackupWithDetails(parked, owner_.profileName(),
                                                                             owner_.backupType());
    }
    if (!merged) {
      // Nothing of the batch reached the database: it goes back in front for the next tick.
      owner_.trace("CDP merge failed; its changes are kept for the next tick");
      putBatchBack();
      return;
    }
    {
      // From here on the batch is in the database. Clearing its copy keeps the exception handler
      // below, or a later reset, from queuing the same changes twice.
      std::lock_guard lock(changesMutex_);
      tempChanges_.clear();
    }
    if (owner_.stopEnum()) {
      cancelTimer();
      return;
    }
    // Rows are looked up by the new folder names, so this has to follow the merge of the renames.
    if (!parking && !renamedFolders.empty()) updateExcludeFiledForNewFolderNames(renamedFolders);
    // A batch of deletions alone, or one whose changes are all excluded, asks for no backup.
    if (!parking && somethingToBackUp && nonDelete > 0) owner_.startBackupWhenEnumerationCompleted(true);
  } catch (const std::exception& error) {
    owner_.trace(platform::format("CDP timer exception : %@", std::string(error.what())));
    putBatchBack();
  }
}

void DedupCdpMerge::performCDPOperationOnBackupOrEnumerationCompletion() {
  if (owner_.stopEnum()) return;
  auto db = owner_.fileDatabase();
  if (!db) return;
  owner_.trace(platform::format("Perform CDP Operation On Enumeration/Backup Completion for user: %@\n",
                                owner_.userName()));
  const std::string profile = owner_.profileName();
  const std::string backupType = owner_.backupType();
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> renamedFolders;
  std::vector<std::string> mappedFolders;
  bool somethingToBackUp = false;
  int nonDelete = 0;
  std::size_t rowsRead = 0;
  // The order matters: creations (0) come before the renames (1 and 2) that may concern them, then
  // content changes (3), and deletions (4) last.
  for (int type = 0; type <= 4 && !owner_.stopEnum(); ++type) {
    const auto rows = db->cdpChanges().fetchCdp_tempDataForUpdateType(type, profile, backupType);
    if (type <= 3) nonDelete += static_cast<int>(rows.size());
    std::vector<CdpChange> details;
    for (const auto& row : rows) {
      if (owner_.stopEnum()) break;
      CdpChange change;
      // A parked row marks a folder by its final slash: "/a/b/" is the folder "/a/b", and "/a/b"
      // is a file.
      change.isFolder = row.path.size() > 1 && row.path.back() == '/';
      change.filePath = withoutFinalSlash(row.path);
      change.isExcluded = owner_.isPathExcluded(change.filePath);
      if (!change.isExcluded) somethingToBackUp = true;
      change.lmd = lmdText(row.lmd);
      change.fileSize = row.size;
      if (type == 1 || type == 2) {
        change.newPath = change.isFolder ? withoutFinalSlash(row.updatedName) : row.updatedName;
        if (change.isFolder) {
          renamedFolders.push_back(change.newPath);
          renames.emplace_back(change.filePath, change.newPath);
        }
      }
      details.push_back(std::move(change));
    }
    rowsRead += rows.size();
    if (rows.empty() || owner_.stopEnum()) continue;
    if (type == 3) {
      // A content change parked during a backup may be of a file the table has not seen yet.
      db->cdpChanges().mergeCdpChangesIntoDbWithUpdateType(0, details, {}, profile, backupType);
      db->cdpChanges().mergeCdpChangesIntoDbWithUpdateType(3, details, rows, profile, backupType);
      continue;
    }
    if (type == 1 || type == 2) {
      for (const auto& folder : movedDuringBackup()) mappedFolders.push_back(mapThroughRenames(folder, renames));
    }
    db->cdpChanges().mergeCdpChangesIntoDbWithUpdateType(type, details, rows, profile, backupType);
  }
  if (rowsRead > 0) shouldStartChecksum_.store(true);
  if (!renamedFolders.empty() && !owner_.stopEnum()) updateExcludeFiledForNewFolderNames(renamedFolders);
  // With no parked renames nothing was mapped, and the folders are re-walked under the names they
  // were reported with.
  if (mappedFolders.empty()) mappedFolders = movedDuringBackup();
  if (!mappedFolders.empty() && !owner_.stopEnum()) {
    std::string joined;
    for (const auto& folder : mappedFolders) joined += (joined.empty() ? "" : ", ") + folder;
    {
      std::lock_guard lock(movesMutex_);
      // Back in this list, the folders are picked up by a later tick, which starts the walk once
      // nothing forces parking.
      folderMoveChanges_.insert(folderMoveChanges_.end(), mappedFolders.begin(), mappedFolders.end());
    }
    owner_.trace(platform::format("Adding folders for enumeration moved during backup: %@\n for User : %@", joined,
                                  owner_.userName()));
  }
  {
    std::lock_guard lock(movesMutex_);
    movedDuringBackup_.clear();
  }
  if (somethingToBackUp && nonDelete > 0 && !owner_.stopEnum()) owner_.startBackupWhenEnumerationCompleted(true);
  db->cdpChanges().removeCdpAllTempRecordsForProfileName(profile, backupType);
}

void DedupCdpMerge::resetFileFatcher(const std::vector<std::string>& backupSet,
                                     const std::vector<std::string>& deletedPaths) {
  // Raised before the wait below, so that a tick now running cuts its batch short. The synchronous
  // block then waits for that tick and puts the batch back, and only after that can the queued
  // changes be filtered. It is a count, not a flag, so that overlapping resets hold ticks off
  // until the last one is done.
  ++resetCount_;
  owner_.setBackupSetForEnumeration(backupSet);
  onEventsQueue([this] {
    if (!owner_.stopEnum()) putBatchBack();
  });
  cdpEventsQueue_->async([this, deletedPaths] {
    for (const auto& removed : deletedPaths) {
      if (owner_.stopEnum()) break;
      std::lock_guard lock(changesMutex_);
      // Only the changes of that item (its path or one below it, old or new name) go.
      std::erase_if(changes_, [&](const CDPChangeRecord& record) {
        return (record.filePath && isAtOrBelow(*record.filePath, removed)) ||
               (record.newPath && isAtOrBelow(*record.newPath, removed));
      });
    }
    // Reached after a stop as well, because the loop is left by break; otherwise ticks would stay
    // held off.
    --resetCount_;
  });
}

void DedupCdpMerge::updateExcludeFiledForNewFolderNames(const std::vector<std::string>& folders) {
  stopExcludeUpdate_.store(false);
  auto db = owner_.fileDatabase();
  if (!db) return;
  for (const auto& folder : folders) {
    std::int64_t offset = 0;
    while (!owner_.stopEnum() && !stopExcludeUpdate_.load()) {
      // Pages continue after the last row id seen, not after a number of rows, so updating rows
      // between pages does not shift the next one.
      const ExclusionPage page =
          db->fileRecords().fetchFilesFromDBForCDPExclude(offset, owner_.profileName(), owner_.backupType(), folder);
      if (page.entries.empty() || !page.lastRowId) break;
      std::vector<std::pair<std::string, int>> changes;
      for (const auto& [path, stored] : page.entries) {
        const bool excluded = owner_.isPathExcluded(path);
        // Only rows whose state differs are written. A row stored as 0 that is now excluded
        // becomes 1, and any non-zero row no longer excluded becomes 0.
        if (!excluded && stored != 0) changes.emplace_back(path, 0);
        if (excluded && stored == 0) changes.emplace_back(path, 1);
      }
      if (!changes.empty())
        db->fileRecords().updateExcludeStateinDBForFilePaths(std::move(changes), owner_.profileName(),
                                                             owner_.backupType());
      owner_.sleepFor(owner_.options().excludePageWait);
      offset = *page.lastRowId;
    }
  }
}

}  // namespace velmor::daemon
