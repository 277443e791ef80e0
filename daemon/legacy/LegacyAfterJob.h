// What the older job writes after its files: the counts of its files in the daemon's session log, the job's
// session file and its summary, the exclusion note and the files a list could not carry. Stateless; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::daemon {

struct LegacyTransferCounts {
  bool restore = false;
  bool onlineBackup = true;
  bool continuous = false;
  bool underMaintenance = false;
  bool filesExcluded = false;  // the account's rules left files out
  int userType = 0;
  std::int64_t total = 0;
  std::int64_t successes = 0;
  std::int64_t failures = 0;
  std::int64_t inSync = 0;
  std::int64_t verificationFailed = 0;
  std::uint64_t backedUpSize = 0;
  std::vector<std::string> skippedFiles;
};

struct LegacyTransferCountLines {
  std::vector<std::string> daemonLog;
  std::vector<std::string> sessionFile;
  std::vector<std::string> summary;
  // The counts as corrected: successes within the total and without kept updates, failures as the
  // files neither stored nor in sync.
  std::int64_t successes = 0;
  std::int64_t failures = 0;
};

class LegacyAfterJob {
 public:
  static LegacyTransferCountLines logFileTransferCounts(const LegacyTransferCounts& counts);
};

}  // namespace velmor::daemon
