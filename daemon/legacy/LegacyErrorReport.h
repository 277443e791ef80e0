// The older job's end-of-job error report: the error text both engines produced during the job becomes
// session-log lines and counts of failed files, and the folders the walk could not open are reported.
// The text is consumed by the caller once, so a second report of the same job counts nothing again.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::daemon {

struct LegacyErrorReportInput {
  std::string engineOne;  // the engines' error text gathered during the job
  std::string engineTwo;
  bool onlineBackup = true;     // else a restore (or a local backup)
  bool storageService = true;   // else an rsync account
  int accountType = 0;
  std::vector<std::string> permissionDenied;  // folders the walk could not open
  std::string time;                           // the session time of the report
  // The size of a local file, for the text of a file too large for its drive.
  std::function<std::optional<std::uint64_t>(const std::string& path)> fileSize;
};

struct LegacyErrorReportResult {
  int failures = 0;
  int verificationFailed = 0;
  std::int64_t tempCount = 0;  // files the totals may be corrected by
  bool errorInTransfer = false;
  std::vector<std::string> daemonLog;    // the daemon session log's lines
  std::vector<std::string> sessionFile;  // the job's session file's lines
  std::vector<std::string> errorsFile;   // the job's session-errors file's lines
};

class LegacyErrorReport {
 public:
  static LegacyErrorReportResult report(const LegacyErrorReportInput& input);
};

}  // namespace velmor::daemon
