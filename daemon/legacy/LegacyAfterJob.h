// What the older job writes after its files: the counts of its files in the daemon's session log, the job's
// session file and its summary, the exclusion note and the files a list could not carry. Stateless; any
// thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class PowerActions;
}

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
  // A backup's throttle while the machine is in use and while it is not, when the account's throttle is
  // on, and the value the job ran with.
  std::optional<std::pair<std::string, std::string>> throttle;
  std::string currentThrottle;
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

struct OperationProfile;

class LegacyAfterJob {
 public:
  static constexpr std::string_view kShutdownLine =
      "You have selected full power shutdown option, now Mac is shutting down.";
  // The last this many characters of a log file that the reports read.
  static constexpr std::size_t kLogTailLength = 204'800;

  static LegacyTransferCountLines logFileTransferCounts(const LegacyTransferCounts& counts);

  // Whether the account's own preferences ask to power the machine off after a scheduled job
  // ("PowerAfterScheduledJob "), read as the profile's user would have them.
  static bool powerAfterScheduledJob(const OperationProfile& profile, std::string_view account);
  // The power-off after a job: only when asked for and no continuous backup runs; the line is written first
  // and the machine powered off for the job's user (refused while another user is active; never a halt).
  // True when the power-off was asked for.
  static bool checkForSystemShutdown(bool powerAfter, bool continuous, platform::PowerActions* actions, uid_t jobUser,
                                     const std::function<void(const std::string& line)>& writeLine);
  // The end of a UTF-8 text file (its last kLogTailLength characters); "" when it cannot be read.
  static std::string getUTT8StringFromFile(const std::string& path);
  // The restored items the restore set named directly in the restore location, and everything below them,
  // become the job's user's (the group stays). The walk holds each folder open and changes its entries
  // through it, following no link, so a folder swapped for a link while it runs leads nowhere else. Names
  // that are no single entry ("", ".", "..", holding "/") are passed over. The number of items changed.
  static std::size_t changeRestoreLocationPermission(const std::string& location,
                                                     const std::vector<std::string>& selectedNames, uid_t owner);
  // A job is running: a restore, or a backup that runs.
  static bool isJobsInProgress(bool isRestore, bool isBackupRunning) { return isRestore || isBackupRunning; }
};

}  // namespace velmor::daemon
