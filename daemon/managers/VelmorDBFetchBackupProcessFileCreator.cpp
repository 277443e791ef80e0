/*
 * Drives one paging loop that turns database rows into numbered engine input files. Records are
 * read from rowOffset_ onwards, collected in backupArray_, cut into slices and spread over four
 * lists, and each list that is written takes the next file number. While the enumeration runs, the
 * totals grow page by page; once it has ended, counts taken from the database replace them. The
 * delegate supplies the operation's model and receives totals, in-sync records, errors and the
 * completion, so it must be set before the loop starts. The count of non-sync files must be set by
 * then too, because it steers both the dedup page query and the reported size.
 */
#include "daemon/managers/VelmorDBFetchBackupProcessFileCreator.h"

#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <mutex>

#include "common/db/DataBaseController.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/managers/OnlineListBalance.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace dbfetch {

constexpr int kStorageService = 0;
// The split writes out its four open flags and their test by hand, so this number cannot change
// alone. Four lists of 1000 entries hold exactly one full slice of 4000.
constexpr std::size_t kListsPerSlice = 4;
constexpr std::size_t kEntriesPerList = VelmorOperationProcessesFilesCreator::kMaximumPathsPerList;

}  // namespace dbfetch

VelmorDBFetchBackupProcessFileCreator::VelmorDBFetchBackupProcessFileCreator(
    std::shared_ptr<DBFetchEnumerationSource> source, std::shared_ptr<platform::Clock> clock, Waits waits)
    : source_(std::move(source)), clock_(clock ? std::move(clock) : platform::Clock::real()), waits_(waits) {}

VelmorDBFetchBackupProcessFileCreator::~VelmorDBFetchBackupProcessFileCreator() = default;

std::shared_ptr<VelmorOperationDataModel> VelmorDBFetchBackupProcessFileCreator::model() const {
  return delegate() ? delegate()->operationData() : nullptr;
}

// Without a model the result is -1, which belongs to neither account kind and is therefore refused
// by startProcessFileCreation.
int VelmorDBFetchBackupProcessFileCreator::serverType() const {
  const auto data = model();
  return data ? data->serverType() : -1;
}

// Types 1 and 2 both name a dedup account, as the registry counts them.
bool VelmorDBFetchBackupProcessFileCreator::isDedup() const {
  const int type = serverType();
  return type == 1 || type == 2;
}

void VelmorDBFetchBackupProcessFileCreator::trace(std::string_view text) { writeTraceWithString(text, true); }

// Blocks the calling thread until the clock fires the callback. The mutex is taken only after
// callAt, so a clock that fires at once does not deadlock, and the flag keeps that early wake-up
// from being lost. Notifying under the mutex matters because the callback uses locals of this
// frame: the waiter cannot return and destroy them while notify_all is still running. A state
// change does not cut the wait short; the loop sees it afterwards.
void VelmorDBFetchBackupProcessFileCreator::sleepFor(std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable woke;
  bool fired = false;
  clock_->callAt(clock_->now() + duration, [&] {
    std::lock_guard lock(mutex);
    fired = true;
    woke.notify_all();
  });
  std::unique_lock lock(mutex);
  woke.wait(lock, [&] { return fired; });
}

void VelmorDBFetchBackupProcessFileCreator::stopProcessFileCreation() {
  VelmorOperationProcessesFilesCreator::stopProcessFileCreation();
  trace("Stop process file creation for DB fetch backup");
}

// Without a database the details set earlier stay as they are.
void VelmorDBFetchBackupProcessFileCreator::fetchSyncStatusForMissingFiles() {
  const auto db = source_ ? source_->dbControllerForUser(userName(), profileName()) : nullptr;
  if (!db) return;
  const std::vector<std::string> missing = missingFileBackupsetContent();
  std::vector<nlohmann::json> details;
  for (const auto& status : db->fileRecords().getSyncStatusForMissingFilePaths(missing, profileName(), kBackupType)) {
    details.push_back({{"FILE_PATH", status.filePath}, {"BACKUP_STATUS", status.backupStatus}});
  }
  setMissingSyncFileBackupsetContentDetails(details);
  trace("Fetching sync status of missing files " + printablePathList(missing));
}

// An empty page leaves the offset where it was, so the next round asks again from the same place
// and finds rows added meanwhile.
std::vector<velmor::ChecksumFileRecord> VelmorDBFetchBackupProcessFileCreator::fetchFileListFromDBWithOffSet(
    std::uint64_t offset, velmor::DataBaseController& db, std::uint64_t* nextOffset, std::uint64_t* pageSize) {
  std::vector<velmor::ChecksumFileRecord> records;
  *nextOffset = offset;
  *pageSize = 0;
  // These records carry only path and size. That is enough, since the split reads neither status
  // nor checksum for a storage-service account.
  if (serverType() == dbfetch::kStorageService) {
    auto page = db.production().fetchEnumeratedFilesFromDBwithOffSet(offset, profileName(), kBackupType);
    for (auto& [path, size] : page.allFiles) {
      velmor::ChecksumFileRecord record;
      record.filePath = std::move(path);
      record.fileSize = size;
      records.push_back(std::move(record));
    }
    if (page.rowId) *nextOffset = *page.rowId;
    *pageSize = page.totalFileSize.value_or(0);
  } else if (isDedup()) {
    auto page = db.counts().fetchConsideredFilesFromDBwithOffSet(offset, profileName(), kBackupType,
                                                                 nonSyncFileCount_ != 0);
    records = std::move(page.allFiles);
    // The row id of an empty page is ignored; taking it over could move the offset away from the
    // last row really read.
    if (!records.empty()) *nextOffset = page.rowId;
    *pageSize = page.totalFileSize;
  }
  return records;
}

// A missing model ends the run as well, and a non-zero error code does so even while the state
// still says running. Paused is not an exit; the loop waits that state out.
bool VelmorDBFetchBackupProcessFileCreator::shouldExitBackup() {
  const auto data = model();
  if (!data) return true;
  const int state = data->operationCurrentState();
  const int error = data->operationErrorCode();
  const bool exit = state == VelmorOperationDataModel::kStateCancelled ||
                    state == VelmorOperationDataModel::kStateFailed ||
                    state == VelmorOperationDataModel::kStateCompleted || error != 0;
  if (exit) {
    trace(platform::format("should Exit Backup OperationCurrentState = %d |mErrorCode = %d ", state, error));
  }
  return exit;
}

bool VelmorDBFetchBackupProcessFileCreator::isEnumerationInProgress() {
  return source_ && source_->isEnumerationInProgressForUser(userName(), profileName(), kBackupType);
}

bool VelmorDBFetchBackupProcessFileCreator::isCheckSumCreationComplete() {
  return source_ && source_->isChecksumInsertionInProgressForUser(userName(), profileName(), kBackupType) ==
                        DBFetchEnumerationSource::kChecksumComplete;
}

bool VelmorDBFetchBackupProcessFileCreator::isMergeCdpInProgress() {
  const bool merging = source_ && source_->isMergeCDPIntoMainTableIsInProgress(profileName(), kBackupType);
  if (merging) trace("cdp merge into main table is in progress");
  return merging;
}

// A dedup account needs all three answers because its rows can still change after the enumeration:
// the checksum pass and the merge both have to be over before an empty page can mean the end.
bool VelmorDBFetchBackupProcessFileCreator::isEnumerationChecksumComplete() {
  if (serverType() == dbfetch::kStorageService) return !isEnumerationInProgress();
  if (isDedup()) return !isEnumerationInProgress() && isCheckSumCreationComplete() && !isMergeCdpInProgress();
  return false;
}

void VelmorDBFetchBackupProcessFileCreator::getTotalFileCountFromDB() {
  const auto db = source_ ? source_->dbControllerForUser(userName(), profileName()) : nullptr;
  if (!db) return;
  const int empty = db->counts().getEmptyChecksumTotalFileCountForProfile(profileName(), kBackupType);
  const int withChecksum = db->counts().getChecksumTotalFileCountForProfile(profileName(), kBackupType);
  // The clamp turns a negative count into 0; cast directly, -1 would become the largest 64-bit
  // number.
  totalFilesWithConsideredValue0_ = empty > 0 ? static_cast<std::uint64_t>(empty) : 0;
  totalFilesWithConsideredValue1_ = withChecksum > 0 ? static_cast<std::uint64_t>(withChecksum) : 0;
}

void VelmorDBFetchBackupProcessFileCreator::updateExtraDataKeysDuringEnumeration() {
  if (!source_ || !delegate()) return;
  if (source_->didExclude(profileName(), kBackupType)) {
    delegate()->updateOperationExtraDataWithKey("EDExcludeDuringEnumeration");
  }
  if (source_->hasEjectedVolumes(profileName(), kBackupType)) {
    delegate()->updateOperationExtraDataWithKey("EDEjectedDriveDuringEnumeration");
  }
}

std::optional<std::string> VelmorDBFetchBackupProcessFileCreator::convertDateFormatToUnix(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return velmor::DKUtility::convertDateFormatToUnix(*text);
}

// Path "/a/b.txt", checksum "c1", time 1700000000, size 1234 and seek ids 5, 6 and 7 give
// "/a/b.txt:c1$00000000001700000000$00000000000000001234$5$6$7".
std::string VelmorDBFetchBackupProcessFileCreator::createFilePathWithChecksumValue(
    const velmor::ChecksumFileRecord& record) {
  // Numbers are zero-padded in front to 20 characters; a field already 20 long stays as it is.
  constexpr std::size_t kWidth = 20;
  const std::string time = std::to_string(velmor::DKUtility::unixSecondsOfDateFormat(record.fileLmd));
  const std::string size = std::to_string(record.fileSize);
  std::string line;
  // The 6 counts the separators: one colon and five dollar signs.
  line.reserve(record.filePath.size() + record.checksumValue.size() + 2 * kWidth + record.fileSeekId.size() +
               record.folderSeekId.size() + record.fullPathSeekId.size() + 6);
  const auto appendPadded = [&](const std::string& digits) {
    // The comparison guards the unsigned subtraction, which would wrap round for a field longer
    // than 20.
    if (digits.size() < kWidth) line.append(kWidth - digits.size(), '0');
    line.append(digits);
  };
  line.append(record.filePath).append(1, ':').append(record.checksumValue).append(1, '$');
  appendPadded(time);
  line.append(1, '$');
  appendPadded(size);
  line.append(1, '$').append(record.fileSeekId).append(1, '$').append(record.folderSeekId).append(1, '$');
  line.append(record.fullPathSeekId);
  return line;
}

// The size the file has now, read with the profile user's rights; 0 when it is missing or unreadable.
std::uint64_t VelmorDBFetchBackupProcessFileCreator::sizeOnDisk(const std::string& path) const {
  const auto user = profileUser();
  if (!user) return 0;
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return 0;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// Returns false only when the write failed, which makes the split give up. The list is emptied in
// either case. The file number advances only after a real write, so a list that left nothing to
// write leaves no gap in the numbering.
bool VelmorDBFetchBackupProcessFileCreator::writeList(std::vector<std::string>& list) {
  if (list.empty()) return true;
  const std::uint64_t index = processFilesCreatedCount();
  const ListWrite result = writeFileForEngineWithFileList(list, index, kEngineFileName);
  list.clear();
  if (result == ListWrite::written) setProcessFilesCreatedCount(index + 1);
  return result == ListWrite::written || result == ListWrite::nothingToWrite;
}

// Every record goes to one list, is left out, or is reported as in sync. A list is written as soon
// as it is full and then stays closed for the rest of the slice, so one slice yields at most four
// files.
void VelmorDBFetchBackupProcessFileCreator::splitFileListWithFilesArray(
    const std::vector<velmor::ChecksumFileRecord>& records) {
  std::array<std::vector<std::string>, dbfetch::kListsPerSlice> lists;
  std::array<std::uint64_t, dbfetch::kListsPerSlice> totals{};
  std::array<bool, dbfetch::kListsPerSlice> open{true, true, true, true};
  const bool storageService = serverType() == dbfetch::kStorageService;
  for (const auto& record : records) {
    if (shouldStopProcessFilesCreation()) return;  // the lists are dropped unwritten
    std::string entry;
    if (!storageService) {
      // A record without a status counts as 1, still to be backed up. Only an explicit 0 is
      // reported as in sync and kept off the lists.
      if (record.backupStatus.value_or(1) == 0) {
        if (delegate()) delegate()->updateSyncFilesCount(record);
        continue;
      }
      // A dedup line cannot be built without a checksum, so such a record is neither listed nor
      // counted as in sync.
      if (record.checksumValue.empty()) continue;
      entry = createFilePathWithChecksumValue(record);
    } else {
      entry = record.filePath;
    }
    if (entry.empty()) continue;
    // All four lists are closed only after 4000 entries, so this takes a 4001st record in one
    // slice. The test also keeps chooseBalancedList from being asked when no list is open.
    if (!open[0] && !open[1] && !open[2] && !open[3]) {
      trace(platform::format(
          "SHOULD NOT HAPPEN EVER shouldConsiderSet1 %d shouldConsiderSet2 %d shouldConsiderSet3 %d "
          "shouldConsiderSet4 %d | filesList1TotalSize %llu filesList2TotalSize %llu filesList3TotalSize %llu "
          "filesList4TotalSize %llu",
          0, 0, 0, 0, static_cast<unsigned long long>(totals[0]), static_cast<unsigned long long>(totals[1]),
          static_cast<unsigned long long>(totals[2]), static_cast<unsigned long long>(totals[3])));
      continue;
    }
    const std::size_t k = chooseBalancedList(totals, open);
    lists[k].push_back(std::move(entry));
    // The size on disk is used here, not the one in the record, and it is added after the choice,
    // so it influences only the records that follow.
    totals[k] += sizeOnDisk(record.filePath);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (lists[i].size() < dbfetch::kEntriesPerList) continue;
      // A failed write abandons the rest of the slice, including what the other lists have
      // gathered.
      if (!writeList(lists[i])) return;
      totals[i] = 0;
      open[i] = false;
    }
  }
  if (shouldStopProcessFilesCreation()) return;
  // Writes the partly filled lists. Those already written are empty by now and pass through
  // writeList without using a number.
  for (auto& list : lists) {
    if (!writeList(list)) return;
  }
}

// Moves at most one slice from the front of the buffer, then erases the moved-from records. The
// slice has left the buffer before it is split, so records dropped by the split are not tried
// again.
void VelmorDBFetchBackupProcessFileCreator::startBackupForThresholdArray() {
  const auto end = backupArray_.begin() + static_cast<std::ptrdiff_t>(std::min(kSliceSize, backupArray_.size()));
  std::vector<velmor::ChecksumFileRecord> slice(std::make_move_iterator(backupArray_.begin()),
                                                std::make_move_iterator(end));
  backupArray_.erase(backupArray_.begin(), end);
  splitFileListWithFilesArray(slice);
}

void VelmorDBFetchBackupProcessFileCreator::reportTotals() {
  if (!delegate()) return;
  delegate()->updateFileCountAndShowPercentage({totalFilesConsidered(), totalFileSizeConsidered()});
}

// When the database has no totals, the previous ones stay and are reported again.
void VelmorDBFetchBackupProcessFileCreator::updateProgressForZTS(velmor::DataBaseController& db) {
  if (const auto totals = db.counts().getFileCountAndFileSizeForProfile(profileName(), kBackupType)) {
    setTotalFilesConsidered(static_cast<std::uint64_t>(std::max<std::int64_t>(totals->fileCount, 0)));
    setTotalFileSizeConsidered(static_cast<std::uint64_t>(std::max<std::int64_t>(totals->fileSize, 0)));
  }
  reportTotals();
}

// The file count covers the whole backup set, while the size covers only the non-sync files if
// there are any. With 100 files of 10 GB, 5 of them non-sync with 1 GB, the report says 100 files
// and 1 GB; with no non-sync files it says 10 GB.
void VelmorDBFetchBackupProcessFileCreator::updateFileCountOnEnumerationCompleteForNonDedup(
    velmor::DataBaseController& db) {
  std::optional<velmor::FileCountAndSize> nonSync;
  if (nonSyncFileCount_ != 0) nonSync = db.counts().getNonSyncCountAndFileSizeForProfile(profileName(), kBackupType);
  if (const auto totals = db.counts().getFileCountAndFileSizeForProfile(profileName(), kBackupType)) {
    setTotalFilesConsidered(static_cast<std::uint64_t>(std::max<std::int64_t>(totals->fileCount, 0)));
    const std::int64_t size = nonSync ? nonSync->fileSize : totals->fileSize;
    setTotalFileSizeConsidered(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)));
  }
  reportTotals();
}

// The counts run on the loop's own thread: the totals they set are final, so the loop adds nothing after.
void VelmorDBFetchBackupProcessFileCreator::updateFileCountsFetched(velmor::DataBaseController& db) {
  if (serverType() == dbfetch::kStorageService) {
    updateProgressForZTS(db);
  } else if (isDedup()) {
    updateFileCountOnEnumerationCompleteForNonDedup(db);
  }
}

// The source answers the questions about exclusions and ejected volumes before it is told to
// remove the enumeration controller.
void VelmorDBFetchBackupProcessFileCreator::updateFileCountOnEnumerationCompleteForZTS(
    velmor::DataBaseController& db) {
  updateProgressForZTS(db);
  updateExtraDataKeysDuringEnumeration();
  if (source_) source_->removeEnumerationControllerForProfile(profileName(), kBackupType);
}

// The error reaches the manager through the delegate; the paging loop is never entered and no
// completion follows.
void VelmorDBFetchBackupProcessFileCreator::failUnknownServerType(int type) {
  const std::string text = platform::format("Backup from the file database cannot run for server type %d", type);
  trace(text);
  VelmorOperationErrorDataModel error;
  error.setFailureType(OperationFailureType::critical);
  error.setErrorDescription(text);
  if (delegate()) delegate()->didEncounterFileErrorFileListCreationWithDetails(error);
}

void VelmorDBFetchBackupProcessFileCreator::startProcessFileCreation() {
  trace("Start process file creation for DB Fetch type backup Process");
  // No page exists for another kind of account: the loop would never end.
  const int type = serverType();
  if (type != dbfetch::kStorageService && !isDedup()) {
    failUnknownServerType(type);
    return;
  }
  const auto db = source_ ? source_->dbControllerForUser(userName(), profileName()) : nullptr;
  // Only this counter restarts. rowOffset_ keeps its value, so a second call on the same object
  // continues after the last row read.
  totalFilesFetchFromDB_ = 0;
  bool countsFinal = false;
  // A page is read before completion is checked, so the last rows may arrive between the two.
  // After completion is first seen, one more empty read is needed to prove that nothing was left
  // behind.
  bool completeSeen = false;
  // Early exits go through here: they drop the buffered records and do not report completion to
  // the delegate.
  const auto end = [&] { backupArray_.clear(); };
  if (shouldExitBackup()) return end();
  while (true) {
    while (model() && model()->operationCurrentState() == VelmorOperationDataModel::kStatePaused) {
      sleepFor(waits_.pausedRound);
    }
    std::uint64_t next = rowOffset_;
    std::uint64_t pageSize = 0;
    std::vector<velmor::ChecksumFileRecord> page;
    if (db) page = fetchFileListFromDBWithOffSet(rowOffset_, *db, &next, &pageSize);
    totalFilesFetchFromDB_ += page.size();
    if (!page.empty()) {
      rowOffset_ = next;
      // Two pages of 4000 read during the enumeration show 8000 files. If the database then counts
      // 20000, that figure replaces the sum, and adding later pages would count their files twice.
      if (!isEnumerationInProgress() && !countsFinal) {
        updateFileCountsFetched(*db);
        countsFinal = true;
      } else if (!countsFinal) {
        setTotalFileSizeConsidered(totalFileSizeConsidered() + pageSize);
        setTotalFilesConsidered(totalFilesConsidered() + page.size());
      }
      backupArray_.insert(backupArray_.end(), std::make_move_iterator(page.begin()),
                          std::make_move_iterator(page.end()));
      // Only full slices leave here. With 4500 records buffered, 4000 go out and 500 wait for the
      // next page.
      while (backupArray_.size() >= kSliceSize) {
        if (shouldExitBackup()) return end();
        startBackupForThresholdArray();
      }
      sleepFor(waits_.afterPage);
    } else {
      // An empty page flushes the remainder, so a few files do not wait for a full slice. One call
      // is enough, since the loop above leaves fewer than 4000 records.
      if (!backupArray_.empty()) startBackupForThresholdArray();
      if (isEnumerationChecksumComplete()) {
        if (completeSeen) break;
        completeSeen = true;
      }
      sleepFor(waits_.afterEmptyPage);
    }
    if (shouldExitBackup()) return end();
  }
  // Reached without final counts when no page with records came after the enumeration had ended,
  // for example for an empty backup set. A dedup account keeps its running sums in that case.
  if (!countsFinal && serverType() == dbfetch::kStorageService && db) updateFileCountOnEnumerationCompleteForZTS(*db);
  trace("File list creation is complete at this part");
  const auto data = model();
  // An error recorded by now suppresses the completion. Otherwise the extra data keys and
  // considered counts are set first, so that the delegate finds them in place when it is told.
  if (data && data->operationErrorCode() == 0) {
    while (!backupArray_.empty()) startBackupForThresholdArray();
    trace("------Fetching files and creating file list completed -----------");
    updateExtraDataKeysDuringEnumeration();
    getTotalFileCountFromDB();
    if (delegate()) delegate()->didCompleteFileListCreationWithDetails(std::nullopt);
  }
  backupArray_.clear();
}

}  // namespace velmor::daemon
