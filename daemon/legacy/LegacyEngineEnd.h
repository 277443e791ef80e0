// The older in-controller job's end rules: how long an engine waits before its next retry, the end state a
// job reaches once both engines are idle and its lists are done, and each end state's texts. Stateless;
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

enum class LegacyEndState {
  normal,      // the lists are done
  stopped,     // an account-level failure, maintenance or a stop of the job ended it early
  cutoff,      // a scheduled backup reached its cut-off
  connection,  // both engines used up their retries
  stopping,    // one engine used up its retries while the other still retried
  failure,     // the end decision itself failed
  encryption,  // the server refused the account's encryption key
  cleared,     // the job cannot go on (an engine's list is gone)
  ejected,     // a local backup's destination volume is gone
};

struct LegacyEndInput {
  bool stopped = false;
  bool cutoff = false;
  int retryCountOne = 0;
  int retryCountTwo = 0;
  bool retryFlagOne = false;
  bool retryFlagTwo = false;
};

struct LegacyEndTexts {
  std::string log;      // the daemon session log's line
  std::string session;  // the job's session file line
  std::string summary;  // the job's summary file line (none for a continuous backup)
};

// What the closing of a job knows when it chooses the text of its notification report.
struct LegacyOutcomeInput {
  bool restore = false;
  int retryCountOne = 0;
  int retryCountTwo = 0;
  std::int64_t totalFiles = 0;
  std::int64_t successes = 0;
  std::int64_t inSync = 0;
  int failures = 0;
  bool encryptionFailed = false;
  bool underMaintenance = false;
  bool unauthorized = false;
  bool cancelled = false;
  bool cutoff = false;
  bool restoreLocationMissing = false;
  // The storage utility said a backup's files went over the account's quota.
  bool quotaExceeded = false;
};

class LegacyEngineEnd {
 public:
  // The notification report of a local backup whose destination volume is gone.
  static constexpr std::string_view kVolumeGone =
      "Unable to perform scheduled local backup as destination volume has been ejected or lack proper "
      "permissions. Please choose another volume.";
  // The report, and the session log's and summary's line, of a backup that went over its quota.
  static constexpr std::string_view kQuotaExceeded =
      "You have exceeded the allocated quota limit. For further backups you have to upgrade your account.";
  // An engine is retried while its count is below this.
  static constexpr int kRetryLimit = 21;
  // A count of this or more on both engines is a lost connection.
  static constexpr int kConnectionCount = 20;

  // The wait before the retry whose number (1, 2, ...) is given.
  static std::chrono::seconds retryDelay(int newCount);
  // When one engine starts its first retry while the other has 10 or more, the other's count drops to 5.
  static int otherCountOnFirstRetry(int otherCount);
  static LegacyEndState choose(const LegacyEndInput& input);
  // The texts of an end state. reason is a stopped job's own reason; failures counts the files that
  // failed (a normal end with failures writes no success line); cutoffTime is shown as given.
  static LegacyEndTexts texts(LegacyEndState state, bool restore, std::string_view reason = {}, int failures = 0,
                              std::string_view cutoffTime = {});
  // The text of the job's notification report; nullopt when the job sends none (its retries ran out with
  // files left). "  " (two blanks) is the report of a job with failures: the failure upload has gone. A
  // backup over its quota reports that (its maintenance, when the account is under maintenance too).
  static std::optional<std::string> report(const LegacyOutcomeInput& input);
};

}  // namespace velmor::daemon
