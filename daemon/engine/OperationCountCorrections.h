// The corrections of an operation's counters at its end: backup-set files found missing before a backup's
// run (some of them counted as in sync by the file database) become failures, and a considered count that
// exceeds what the engines accounted for is booked as unexpected failures, for restores as for backups.
// Pure functions over the counters; the caller holds whatever lock guards them.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daemon/engine/VelmorCoreOperationStatsModel.h"

namespace velmor::daemon {

class OperationCountCorrections {
 public:
  using Trace = std::function<void(const std::string&)>;

  // Books the missing files: each database row of status 0 (counted in sync) becomes a failure and a
  // special error; rows of any other status take their path off the list. Then the missing files not
  // covered by rows (all of them for a storage-service account) are added to the considered, failure and
  // special-error counts. Answers the paths that get an error record: every missing path for a
  // storage-service account, else those left on the list.
  static std::vector<std::string> bookMissingFiles(VelmorCoreOperationStatsModel& stats,
                                                   const std::vector<std::string>& missingFiles,
                                                   const std::vector<nlohmann::json>& missingSyncRows,
                                                   bool storageServiceAccount, const Trace& trace);

  // Considered against success + sync + failure: a surplus is added to the failures; either difference
  // raises the mismatch flag.
  static void checkForFailureCountMismatch(VelmorCoreOperationStatsModel& stats, const Trace& trace);

  // A restore's considered count is of the files it found; items it refused and empty folders are failures
  // it never counted. So only a surplus of considered files (files no engine accounted for) is booked, as
  // unexpected failures with the mismatch flag.
  static void checkRestoreForUnaccountedFiles(VelmorCoreOperationStatsModel& stats, const Trace& trace);
};

}  // namespace velmor::daemon
