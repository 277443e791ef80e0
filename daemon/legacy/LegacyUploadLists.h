// The list files of the older database-fed upload and the progress of a file that needs no transfer. A
// run's writer takes pages of upload records: a dedup account's record already backed up (type 2, status 0)
// counts as in sync at once; every other one becomes a line of the next list file, the odd ones of a call
// for engine one and the even ones for engine two, and the first list of each engine starts it. A name
// holding a line feed or carriage return would split into two lines: it is never listed, and is reported
// and counted as skipped. Route-neutral: the run gives its paths and engine starts as hooks. One object per
// run; safe to call from any thread (its counters are guarded).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/db/FileDatabaseRecords.h"

namespace velmor::daemon {

class LegacyUploadLists {
 public:
  using Record = velmor::ChecksumFileRecord;
  static constexpr std::string_view kSyncFile = "[Sync File]";
  static constexpr std::string_view kFullBackup = "[Full Backup]";
  static constexpr int kUserTypeStorage = 0;
  static constexpr int kUserTypeDedupChecksum = 1;
  static constexpr int kUserTypeDedup = 2;

  struct Hooks {
    std::function<bool()> cancelled = [] { return false; };
    // The list file of that number (nullopt: none can be named).
    std::function<std::optional<std::string>(std::uint64_t number)> listPath;
    // Starts the engine (1 or 2) with its first list file; returns when it has been started.
    std::function<void(int engine, const std::string& path)> fireEngine = [](int, const std::string&) {};
    // A record counted as in sync ("[Sync File]").
    std::function<void(const Record&)> synced = [](const Record&) {};
    std::function<void(std::string_view)> warn = [](std::string_view) {};
    // When set, the run writes and starts each list itself (its own numbering and engine starts); listPath
    // and fireEngine are then unused.
    std::function<void(const std::vector<std::string>& lines, int engine)> writeList;
  };

  struct Counters {
    std::uint64_t listed = 0;        // totaFileCount
    std::uint64_t inSync = 0;        // fileInSyncCount
    std::uint64_t syncedBytes = 0;   // mTotalSyncSize
    std::uint64_t queuedBytes = 0;   // mTotalBytes (type 2)
    std::uint64_t skipped = 0;       // names that cannot be listed
    std::uint64_t nextList = 0;      // mBackupsetFileCount
    bool nothingQueued = true;       // fileExists
    bool engine1Started = false;
    bool engine2Started = false;
  };

  LegacyUploadLists(int userType, Hooks hooks);

  // Lists the records (nothing once the run is cancelled; the records looked at before stay counted).
  void writeBackupsetToOperationsFileForUpload(const std::vector<Record>& records);
  // Counts an already-known in-sync file (the checks' "SUCCESS" answers) the way the writer does.
  void countInSync(const Record& record);
  Counters counters() const;

  // "path:checksum$time$size$fileSeek$folderSeek$fullPathSeek" (time and size 20 digits).
  static std::string recordLine(const Record& record);
  // The line of a list file: the record line for a dedup record with a checksum, else the bare path.
  static std::string listLine(const Record& record, int userType);
  static bool isListable(std::string_view path);

  // The progress of a file that needs no transfer.
  struct ProgressFacts {
    std::string path;
    std::uint64_t size = 0;
    std::string transferMode;
    std::uint64_t transferred = 0;  // engines' bytes + linked bytes + in-sync bytes
    std::uint64_t total = 0;        // the run's total size
    std::int64_t elapsedSeconds = 1;
    std::int64_t pausedSeconds = 0;
    std::string userName;
    bool progressStarted = false;
    std::int64_t completedFiles = 0;  // in sync + succeeded
    std::int64_t totalFiles = 0;      // mTotalFileCount
    std::int64_t listedFiles = 0;     // totaFileCount
    bool localBackup = false;
  };
  // The "data" of the progress message. No transfer rate is given: nothing was transferred.
  static nlohmann::json synchedFileProgress(const ProgressFacts& facts);

 private:
  void writeList(const std::vector<std::string>& lines, int engine);

  const int userType_;
  const Hooks hooks_;
  mutable std::mutex mutex_;
  Counters counters_;
};

}  // namespace velmor::daemon
