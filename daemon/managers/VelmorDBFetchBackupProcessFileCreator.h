// Writes the engine input lists of a database-fed online backup: pages through the account's file database
// (4000 records a page), and in slices of at most 4000 records splits them over four lists balanced by the
// files' sizes on disk, each written and announced at 1000 entries. A storage-service account (server type
// 0) lists plain paths; a dedup account (types 1 and 2) lists checksum lines of the files still to back up
// and counts those in sync. It keeps the manager's totals up to date and ends on the second empty page that
// finds the enumeration (and for dedup accounts the checksum pass and merge) complete.
// Owned by its manager; runs on the operation's thread except stopProcessFileCreation (any thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/FileDatabaseRecords.h"
#include "daemon/managers/DBFetchEnumerationSource.h"
#include "daemon/managers/VelmorOperationProcessesFilesCreator.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class VelmorDBFetchBackupProcessFileCreator final : public VelmorOperationProcessesFilesCreator {
 public:
  static constexpr std::string_view kBackupType = "Online";
  static constexpr std::size_t kSliceSize = 4000;

  // The waits of the paging loop; tests run them on a fake clock.
  struct Waits {
    std::chrono::milliseconds afterPage{std::chrono::seconds(2)};
    std::chrono::milliseconds afterEmptyPage{std::chrono::seconds(1)};
    std::chrono::milliseconds pausedRound{std::chrono::seconds(2)};
  };

  static Waits defaultWaits() { return Waits{}; }

  // The source answers for the database and the enumeration; it outlives the run.
  explicit VelmorDBFetchBackupProcessFileCreator(std::shared_ptr<DBFetchEnumerationSource> source,
                                                 std::shared_ptr<platform::Clock> clock = platform::Clock::real(),
                                                 Waits waits = defaultWaits());
  ~VelmorDBFetchBackupProcessFileCreator() override;

  std::uint64_t nonSyncFileCount() const { return nonSyncFileCount_; }
  void setNonSyncFileCount(std::uint64_t count) { nonSyncFileCount_ = count; }
  std::uint64_t rowOffset() const { return rowOffset_; }
  std::uint64_t totalFilesFetchFromDB() const { return totalFilesFetchFromDB_; }
  std::uint64_t totalFilesWithConsideredValue0() const { return totalFilesWithConsideredValue0_; }
  std::uint64_t totalFilesWithConsideredValue1() const { return totalFilesWithConsideredValue1_; }

  // The paging loop; returns when it finished (the manager told) or ended on shouldExitBackup.
  // Requires: delegate, names and work folder are set.
  void startProcessFileCreation() override;
  void stopProcessFileCreation() override;
  // The database's backed-up state of the backup-set files found missing before the run.
  void fetchSyncStatusForMissingFiles();

  // The page at the offset for the account's kind; an empty page for any other kind.
  std::vector<velmor::ChecksumFileRecord> fetchFileListFromDBWithOffSet(std::uint64_t offset,
                                                                       velmor::DataBaseController& db,
                                                                       std::uint64_t* nextOffset,
                                                                       std::uint64_t* pageSize);
  bool shouldExitBackup();
  bool isEnumerationInProgress();
  bool isCheckSumCreationComplete();
  bool isMergeCdpInProgress();
  bool isEnumerationChecksumComplete();
  void getTotalFileCountFromDB();
  void updateExtraDataKeysDuringEnumeration();

  // The split of one slice (at most 4000 records) over four lists.
  void splitFileListWithFilesArray(const std::vector<velmor::ChecksumFileRecord>& records);
  // The checksum line of a dedup record: "path:checksum$time$size$fileSeek$folderSeek$fullPathSeek".
  static std::string createFilePathWithChecksumValue(const velmor::ChecksumFileRecord& record);
  // The stored local "MM-dd-yyyy HH:mm:ss" as decimal seconds since 1970; "0" when unreadable.
  static std::optional<std::string> convertDateFormatToUnix(const std::optional<std::string>& text);

 private:
  std::shared_ptr<VelmorOperationDataModel> model() const;
  int serverType() const;
  bool isDedup() const;
  void trace(std::string_view text);
  void sleepFor(std::chrono::milliseconds duration);
  std::uint64_t sizeOnDisk(const std::string& path) const;
  bool writeList(std::vector<std::string>& list);
  void startBackupForThresholdArray();
  void updateFileCountsFetched(velmor::DataBaseController& db);
  void updateProgressForZTS(velmor::DataBaseController& db);
  void updateFileCountOnEnumerationCompleteForNonDedup(velmor::DataBaseController& db);
  void updateFileCountOnEnumerationCompleteForZTS(velmor::DataBaseController& db);
  void reportTotals();
  void failUnknownServerType(int type);

  const std::shared_ptr<DBFetchEnumerationSource> source_;
  const std::shared_ptr<platform::Clock> clock_;
  const Waits waits_;
  std::uint64_t nonSyncFileCount_ = 0;
  std::uint64_t rowOffset_ = 0;
  std::vector<velmor::ChecksumFileRecord> backupArray_;
  std::uint64_t totalFilesFetchFromDB_ = 0;
  std::uint64_t totalFilesWithConsideredValue0_ = 0;
  std::uint64_t totalFilesWithConsideredValue1_ = 0;
};

}  // namespace velmor::daemon
