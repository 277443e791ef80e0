#include "daemon/legacy/LegacyUploadDispatch.h"

#include <thread>

#include "common/db/DataBaseController.h"
#include "common/db/FileDatabaseFileRecords.h"
#include "common/db/FileDatabaseProduction.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace upload_dispatch_detail {

std::uint64_t nonNegative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace upload_dispatch_detail

using upload_dispatch_detail::nonNegative;

LegacyUploadDispatch::LegacyUploadDispatch(velmor::DataBaseController& db, std::string profile,
                                           std::string backupType, int userType, LegacyUploadLists& lists,
                                           Hooks hooks)
    : db_(db),
      profile_(std::move(profile)),
      backupType_(std::move(backupType)),
      userType_(userType),
      lists_(lists),
      hooks_(std::move(hooks)) {
  if (!hooks_.wait) hooks_.wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void LegacyUploadDispatch::processChecksumData() {
  hooks_.trace(platform::format("SchBackup:Processing Checksum Data for profile: %@ \n", profile_));
  if (!hooks_.indexCheck()) {
    hooks_.trace("return from processChecksumData sch backup");
    return;
  }
  totals_ = {};
  if (hooks_.checksumPassStarted()) {
    while (!hooks_.stopped() && hooks_.checksumInsertionState() != kChecksumInsertionDone)
      hooks_.wait(std::chrono::seconds(2));
    if (hooks_.stopped()) return;
  }
  std::uint64_t count = 0;
  if (!hooks_.enumerationRunning() && hooks_.checksumInsertionState() == kChecksumInsertionDone) {
    // The whole set, the files backed up and those not yet, from one reading of the table.
    if (const auto figures = db_.counts().getCountsAndSizesForProfile(profile_, backupType_)) {
      count = nonNegative(figures->all.fileCount);
      totals_.totalBytes = nonNegative(figures->all.fileSize);
      totals_.backedUp = nonNegative(figures->synced.fileCount);
      totals_.notSynced = nonNegative(figures->notSynced.fileCount);
      totals_.notSyncedBytes = nonNegative(figures->notSynced.fileSize);
    }
    hooks_.trace(platform::format("Total Non-Sync File count and Size: %llu \n",
                                  static_cast<unsigned long long>(totals_.notSynced)));
    if (count == totals_.backedUp && !hooks_.enumerationRunning()) {
      totals_.totalFiles = count;
      totals_.allBackedUp = true;
      hooks_.cleanUpSection();
      return;
    }
  }
  totals_.totalFiles = count;
  if (userType_ == LegacyUploadLists::kUserTypeDedupChecksum) {
    totals_.totalFiles = count - std::min(count, totals_.backedUp);
    // The run's share of the set: the files an earlier run backed up are neither checked nor counted done.
    hooks_.sizeCalculated(totals_.totalFiles, totals_.notSyncedBytes);
    db_.checksums().updateConsideredInDkfileBasedOnBackupStatusForProfile(profile_, backupType_);
    db_.checksums().deleteRecordsFromChecksumForProfile(profile_, backupType_);
    if (hooks_.checksumUpload) hooks_.checksumUpload();
  } else if (userType_ == LegacyUploadLists::kUserTypeDedup) {
    fetchRecordsFromDBAndUploadForNonDedupUser();
  }
}

void LegacyUploadDispatch::pendingRules(bool emptyPage) {
  if (emptyPage) {
    if (pending_.empty()) return;
    if (pending_.size() < kPendingLimit) {
      lists_.writeBackupsetToOperationsFileForUpload(takePending(pending_.size()));
      return;
    }
  } else if (pending_.size() < kPendingLimit) {
    return;
  }
  // Large piles go out 2,000 at a time.
  while (pending_.size() >= (emptyPage ? kPendingWrite : kPendingLimit) && !hooks_.stopped()) {
    lists_.writeBackupsetToOperationsFileForUpload(takePending(kPendingWrite));
    if (emptyPage) break;
  }
}

std::vector<velmor::ChecksumFileRecord> LegacyUploadDispatch::takePending(std::size_t count) {
  const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(std::min(count, pending_.size()));
  std::vector<velmor::ChecksumFileRecord> head(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
  pending_.erase(pending_.begin(), end);
  return head;
}

void LegacyUploadDispatch::takeTotals() {
  const auto figures = db_.counts().getCountsAndSizesForProfile(profile_, backupType_);
  if (!figures) return;
  totals_.totalFiles = nonNegative(figures->all.fileCount);
  totals_.totalBytes = nonNegative(totals_.notSynced != 0 ? figures->notSynced.fileSize : figures->all.fileSize);
  hooks_.sizeCalculated(totals_.totalFiles, totals_.totalBytes);
}

void LegacyUploadDispatch::fetchRecordsFromDBAndUploadForNonDedupUser() {
  const bool nonSync = totals_.notSynced != 0;
  totals_.totalFiles = 0;
  totals_.totalBytes = 0;
  std::uint64_t rowOffset = 0;
  bool endSeen = false;
  while (true) {
    if (hooks_.stopped()) {
      hooks_.trace("The database-fed upload stops");
      return;
    }
    auto page = db_.counts().fetchConsideredFilesFromDBwithOffSet(rowOffset, profile_, backupType_, nonSync);
    if (page.allFiles.empty()) {
      pendingRules(true);
      if (!hooks_.enumerationRunning() && hooks_.checksumInsertionState() == kChecksumInsertionDone) {
        if (endSeen) break;
        endSeen = true;
      }
      hooks_.wait(std::chrono::seconds(1));
      continue;
    }
    ++totals_.pages;
    rowOffset = page.rowId;
    if (!hooks_.enumerationRunning() && !totals_.totalsAsked) {
      // Asked once: later pages no longer add to the totals.
      totals_.totalsAsked = true;
      takeTotals();
    } else if (!totals_.totalsAsked) {
      totals_.totalBytes += page.totalFileSize;
      totals_.totalFiles += page.allFiles.size();
      hooks_.runningTotals(totals_.totalFiles, totals_.totalBytes);
    }
    pending_.insert(pending_.end(), std::make_move_iterator(page.allFiles.begin()),
                    std::make_move_iterator(page.allFiles.end()));
    pendingRules(false);
    hooks_.wait(std::chrono::seconds(2));
  }
  if (!pending_.empty()) lists_.writeBackupsetToOperationsFileForUpload(takePending(pending_.size()));
  hooks_.trace("------Fetching files and creating file list completed : mFilesEnumerationDone set-----------");
  if (lists_.counters().nothingQueued) hooks_.cleanUpSection();
}

void LegacyUploadDispatch::fetchRecordsFromDBAndUploadForProductionUser() {
  hooks_.trace("fetchRecordsFromDBAndUpload : Normal user, new walk of the backup set over the kept database");
  // The kept rows are reconciled by the new walk: the database is not emptied.
  hooks_.restartEnumeration();
  totals_.totalFiles = 0;
  totals_.totalBytes = 0;
  std::uint64_t rowOffset = 0;
  bool endSeen = false;
  while (true) {
    if (hooks_.stopped()) return;
    const auto page = db_.production().fetchEnumeratedFilesFromDBwithOffSet(rowOffset, profile_, backupType_);
    if (page.allFiles.empty()) {
      pendingRules(true);
      if (hooks_.enumerationRunning()) {
        hooks_.wait(std::chrono::seconds(1));
        continue;
      }
      if (endSeen) break;
      endSeen = true;
      if (!totals_.totalsAsked) {
        totals_.totalsAsked = true;
        takeTotals();
      }
      hooks_.wait(std::chrono::seconds(1));
      continue;
    }
    ++totals_.pages;
    if (page.rowId) rowOffset = *page.rowId;
    if (!hooks_.enumerationRunning() && !totals_.totalsAsked) {
      totals_.totalsAsked = true;
      takeTotals();
    } else if (!totals_.totalsAsked) {
      totals_.totalBytes += page.totalFileSize.value_or(0);
      totals_.totalFiles += page.allFiles.size();
      hooks_.runningTotals(totals_.totalFiles, totals_.totalBytes);
    }
    for (const auto& [path, size] : page.allFiles) {
      velmor::ChecksumFileRecord record;
      record.filePath = path;
      record.fileSize = size;
      pending_.push_back(std::move(record));
    }
    pendingRules(false);
    hooks_.wait(std::chrono::seconds(2));
  }
  if (!pending_.empty()) lists_.writeBackupsetToOperationsFileForUpload(takePending(pending_.size()));
  if (lists_.counters().listed == 0) hooks_.cleanUpSection();
}

void LegacyUploadDispatch::fetchRecordsFromDBAndUpload() {
  totals_.totalFiles = 0;
  totals_.totalBytes = 0;
  std::uint64_t rowOffset = 0;
  const auto writeHead = [this](std::size_t count) {
    lists_.writeBackupsetToOperationsFileForUpload(takePending(count));
  };
  while (!hooks_.stopped()) {
    auto page = db_.fileRecords().fetchFilesFromDBwithOffSet(rowOffset, profile_, backupType_);
    if (page.allFiles.empty()) {
      if (!pending_.empty()) writeHead(std::min(pending_.size(), kMetadataWrite));
      const int state = hooks_.checksumInsertionState();
      if (!hooks_.enumerationRunning() && (state == kChecksumInsertionDone || state == 0)) break;
      // Nothing to read yet: a pause, not a spin.
      hooks_.wait(std::chrono::seconds(1));
      continue;
    }
    ++totals_.pages;
    rowOffset = page.rowId;
    if (hooks_.enumerationRunning() || totals_.totalsAsked) {
      if (!totals_.totalsAsked) {
        totals_.totalBytes += page.totalFileSize;
        totals_.totalFiles += page.allFiles.size();
        hooks_.runningTotals(totals_.totalFiles, totals_.totalBytes);
      }
    } else if (const auto set = db_.counts().getFileCountAndFileSizeForProfile(profile_, backupType_)) {
      const auto synced = db_.counts().getSyncCountAndFileSizeForProfile(profile_, backupType_);
      const std::uint64_t syncedBytes = synced ? nonNegative(synced->fileSize) : 0;
      totals_.totalFiles = nonNegative(set->fileCount);
      totals_.totalBytes = nonNegative(set->fileSize) - std::min(nonNegative(set->fileSize), syncedBytes);
      totals_.totalsAsked = true;
      hooks_.sizeCalculated(totals_.totalFiles, totals_.totalBytes);
    }
    if (!hooks_.metadataCheck) break;
    const auto result = hooks_.metadataCheck(page.allFiles);
    if (!result.ran) {
      totals_.failed += page.allFiles.size();
      hooks_.trace("The date check of a page failed; its files are counted as failed");
      continue;
    }
    totals_.failed += result.unsendable.size();
    for (const auto& held : result.answer.held) lists_.countInSync(held);
    pending_.insert(pending_.end(), result.answer.toUpload.begin(), result.answer.toUpload.end());
    while (pending_.size() >= kMetadataWrite) writeHead(kMetadataWrite);
  }
  // A stopped run's end is the stop's.
  if (hooks_.stopped()) return;
  if (!pending_.empty()) lists_.writeBackupsetToOperationsFileForUpload(takePending(pending_.size()));
  const auto counters = lists_.counters();
  if (counters.listed == counters.inSync) hooks_.cleanUpSection();
}

}  // namespace velmor::daemon
