// The start of the older database-fed upload and its paging through the file database: the server's index
// check first, then the backup set's totals; a set whose files are all backed up ends the run at once;
// otherwise a checksum account (type 1) uploads by content (LegacyChecksumUpload) and a dedup account
// (type 2) pages through its considered files, listing them for the engines in writes of 2,000 while 8,000
// or more wait. The file database is never emptied here. Route-neutral: the index check, the enumeration's
// state, the waits and the end are hooks. One object per run; used on the run's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "daemon/legacy/LegacyChecksumUpload.h"
#include "daemon/legacy/LegacyUploadLists.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class LegacyUploadDispatch {
 public:
  static constexpr std::size_t kPendingLimit = 8000;
  static constexpr std::size_t kPendingWrite = 2000;
  static constexpr int kChecksumInsertionDone = 2;
  static constexpr std::size_t kMetadataWrite = 1900;  // twice the list size of 950

  struct Hooks {
    // The server's index check: false when it ended the run.
    std::function<bool()> indexCheck = [] { return true; };
    std::function<bool()> enumerationRunning = [] { return false; };
    // The enumeration started a checksum pass for this backup.
    std::function<bool()> checksumPassStarted = [] { return false; };
    // 1 while the enumeration inserts checksums, 2 when done, 0 when none runs.
    std::function<int()> checksumInsertionState = [] { return kChecksumInsertionDone; };
    // The run stops (cancelled, maintenance, quota, retries used up).
    std::function<bool()> stopped = [] { return false; };
    // Waits that long, or less when the run stops.
    std::function<void(std::chrono::milliseconds)> wait;
    // The run ends without (further) transfers.
    std::function<void()> cleanUpSection = [] {};
    // The checksum account's upload (type 1), after the considered marks were reset.
    std::function<LegacyChecksumUpload::Outcome()> checksumUpload;
    // The run's totals changed ("SizeCalculated").
    std::function<void(std::uint64_t files, std::uint64_t bytes)> sizeCalculated = [](std::uint64_t, std::uint64_t) {};
    // The totals of the pages read while the walk still runs: the run's totals so far (no "SizeCalculated").
    std::function<void(std::uint64_t files, std::uint64_t bytes)> runningTotals = [](std::uint64_t, std::uint64_t) {};
    std::function<void(std::string_view)> trace = [](std::string_view) {};
    // The date check of a page ("--mdt-check"), for the metadata loop.
    std::function<LegacySyncChecks::Result(const std::vector<velmor::ChecksumFileRecord>&)> metadataCheck;
    // The production loop's new walk of the backup set; it reconciles the kept file database.
    std::function<void()> restartEnumeration = [] {};
  };

  struct Totals {
    std::uint64_t totalFiles = 0;   // mTotalFileCount
    std::uint64_t totalBytes = 0;   // mTotalSizeForDedupUser
    std::uint64_t backedUp = 0;     // successFileCount
    std::uint64_t notSynced = 0;    // nonSyncFileCount
    std::uint64_t notSyncedBytes = 0;
    bool totalsAsked = false;
    bool allBackedUp = false;
    int pages = 0;
    std::uint64_t failed = 0;  // files that could not be checked
  };

  LegacyUploadDispatch(velmor::DataBaseController& db, std::string profile, std::string backupType, int userType,
                       LegacyUploadLists& lists, Hooks hooks);

  // The dispatcher; the engines (or cleanUpSection) finish the run.
  void processChecksumData();
  // The paging loop of a dedup account over its considered files.
  void fetchRecordsFromDBAndUploadForNonDedupUser();
  // A production account's loop: a new walk of the set, then its files page by page (bare paths).
  void fetchRecordsFromDBAndUploadForProductionUser();
  // The loop that sends each page through the date check and lists what the server lacks.
  void fetchRecordsFromDBAndUpload();

  const Totals& totals() const { return totals_; }

 private:
  void pendingRules(bool emptyPage);
  void takeTotals();
  // Moves the first count pending records (fewer when fewer wait) out of the pile.
  std::vector<velmor::ChecksumFileRecord> takePending(std::size_t count);

  velmor::DataBaseController& db_;
  const std::string profile_;
  const std::string backupType_;
  const int userType_;
  LegacyUploadLists& lists_;
  Hooks hooks_;
  Totals totals_;
  std::deque<velmor::ChecksumFileRecord> pending_;  // taken from the front, added at the back
};

}  // namespace velmor::daemon
