// The daily cleanup of one account of one profile: the cleanup table's rows below the backup set are
// examined (a file seen missing is dated, one seen again returns to "NA", one missing for the set number
// of whole days is chosen), and for a storage-service account also the older record database; within the
// percentage limit the chosen files are deleted on the server in numbered lists, the highest first, each
// list's confirmed deletions leaving the records before the next runs; above the limit nothing is deleted
// and the session says why. Only what the storage utility confirms is logged "Deleted" and leaves the
// records. A file counts as missing only when the presence test says so (its volume mounted, "no such
// file"); a row it cannot tell about is left exactly as it is. The run's session text goes to a file of the
// "Archive Cleanup" folder of the profile's session logs, its record to the day's log index, and the log is
// uploaded once when the run ends. Holds only its services; run() on the caller's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/FileRecordEntries.h"
#include "daemon/console/AutosyncPass.h"
#include "daemon/console/CleanupLogIndex.h"
#include "daemon/console/StorageUtilityDeletion.h"
#include "platform/ProfileFiles.h"

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class PeriodicCleanupRun {
 public:
  // A list of more names than this is split; the lists before the last hold kListPart names.
  static constexpr std::size_t kListLimit = 5000;
  static constexpr std::size_t kListPart = 4999;
  // Paths examined are appended to the count file this many at a time.
  static constexpr std::size_t kCountBatch = 5000;

  struct Account {
    std::string name;
    std::string profileName;
    platform::ProfileFiles::Profile profile;
    // 1 or 2 deduplicating, 0 the storage service, 3 the older kind.
    int type = 1;
    // The account's folder of this computer on the server (storage-service accounts); no leading "/".
    std::string machineFolder;
    // Folders end with "/".
    std::vector<std::string> backupSet;
    long long numberOfDays = 0;
    long long percentage = 0;
    // The account's file database for this profile; nullptr: no cleanup table to examine or update.
    std::shared_ptr<velmor::DataBaseController> database;
    // The run's count file of examined paths, in a folder of root's own; empty: none can be made.
    std::string countFile;
    // Storage-service and older accounts: the folder of the older record database (<name>.dk in it).
    std::string recordFolder;
    // The profile's session-log folder; empty: no session file and no index record.
    std::string sessionLogsFolder;
  };

  struct Services {
    AutosyncPass::Presence presence;
    AutosyncPass::Now now;
    // Runs the storage utility over delete list `index` (the names as written in it).
    std::function<StorageUtilityDeletion::Outcome(const std::vector<std::string>& names, std::size_t index)>
        deleteList;
    // Uploads the run's record with its operation messages; may be empty.
    std::function<void(const CleanupLogIndex::Entry& entry, const std::vector<std::string>& operationMessages,
                       std::chrono::system_clock::time_point end)>
        uploadLog;
    // Trims the daemon's oversized trace files before a run; may be empty.
    std::function<void()> trimTraces;
    std::function<void(const std::string&)> trace;
    // The daemon's session log (the run's opening, its deleted files, a skip); may be empty.
    std::function<void(const std::string& line, bool flush)> sessionLog;
  };

  struct Result {
    std::vector<std::string> chosen;  // server paths, each once
    long long examined = 0;           // distinct paths examined
    double share = 0;
    bool skipped = false;                  // above the percentage limit: nothing deleted
    std::vector<std::size_t> listsRun;     // in the order run
    std::vector<std::string> deleted;      // what the utility confirmed gone, as it named it
    std::string status;                    // "Success" or "Failure"; empty when nothing was chosen
    std::optional<std::string> sessionFile;
    std::string sessionText;
    std::vector<std::string> operationMessages;
  };

  // What one row's look gives.
  enum class Decision { nothing, markPresent, markMissingNow, choose };

  explicit PeriodicCleanupRun(Services services);

  Result run(const Account& input) const;

  // The table's rule for a row: its SYNC_DATE (absent, empty, "NA" or a date text), what the presence test
  // says of its file, and the days a file must be missing. A date text that cannot be read is dated anew.
  static Decision decide(const std::optional<std::string>& syncDate, LocalPathPresence::State state,
                         std::chrono::system_clock::time_point now, long long numberOfDays);
  // The names split into delete lists: 4,999 while more than 5,000 remain, then the rest.
  static std::vector<std::vector<std::string>> deleteLists(const std::vector<std::string>& names);
  // The cleanup table's path of a name the utility reported deleted: without the machine folder for a
  // storage-service account, without the first folder (the device's) for a deduplicating one, as it stands
  // for the older kind.
  static std::string tablePath(const std::string& reported, int type, const std::string& machineFolder);
  // Queues the removal of table paths from the account's cleanup table; a storage-service account's rows of
  // the machine folder mpcName only.
  static void removeFromCleanupTable(velmor::DataBaseController& database, int type, const std::string& profile,
                                     std::vector<std::string> tablePaths, const std::string& mpcName);

 private:
  struct Count;
  void examineTable(const Account& account, std::chrono::system_clock::time_point now, Count& count,
                    Result& result) const;
  void examineRecords(const Account& account, Count& count, Result& result) const;
  void deleteChosen(const Account& account, const std::vector<std::string>& deletable, Result& result) const;
  void recordDeletions(const Account& account, const std::vector<std::string>& deleted) const;
  void finish(const Account& account, std::chrono::system_clock::time_point start, long long files,
              Result& result) const;
  void note(Result& result, const std::string& line) const;
  void trace(const std::string& line) const;

  Services services_;
};

}  // namespace velmor::daemon
