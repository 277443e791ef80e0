// How the older in-controller driver reads its engines' error text: the streamed text of a running engine
// and the error file of a finished one become one decision (an account-level failure, a stop of the job, a
// retry of the engine, or per-file reasons) with the flags the text sets, classified by substring tests
// whose first match decides; and the message table, the bracketed path of a line and the kept-update test.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

struct LegacyErrorInput {
  std::string text;
  bool storageService = false;  // else an rsync account
  int terminationStatus = 0;    // the engine's: 0 while it runs
  bool backupCancelled = false;
  bool restore = false;
  // State the job already holds.
  bool quotaExceeded = false;
  bool underMaintenance = false;
  // Put in place of the engine's own name in the text.
  std::string executablePath;
};

enum class LegacyErrorOutcome {
  none,              // nothing to do with the text
  encryptionFailure, // the key was rejected: the application is told
  accountFailure,    // an account-level failure ends the job
  stopJob,           // maintenance or an unauthorized user: the job ends through its clean-up
  retry,             // the engine runs its list again
  perFile,           // per-file reasons
};

struct LegacyErrorDecision {
  LegacyErrorOutcome outcome = LegacyErrorOutcome::none;
  std::string whole;    // the text with the engine's name replaced
  std::string trimmed;  // without line ends at its ends, cut at the summary separator
  bool quotaExceeded = false;
  bool underMaintenance = false;
  bool unauthorized = false;
  bool specialErrorOnAccountMove = false;
  bool cleanUp = false;               // the job's clean-up is to run
  bool destinationNotFound = false;   // a restore's destination folder could not be made
  bool keepsFailedVerification = false;  // the text goes to the engine's error string
};

class LegacyErrorClassifier {
 public:
  static constexpr std::string_view kSummarySeparator = "vdzts error: some files could not be transferred";

  // A running engine's text.
  static LegacyErrorDecision classifyStreamed(const LegacyErrorInput& input);
  // A finished engine's error file.
  static LegacyErrorDecision classifyErrorFile(const LegacyErrorInput& input);

  // Whether the text tells of an account-level failure.
  static bool isAccountFailure(std::string_view text);
  // The message of a text, by the first matching row; the text itself when none matches.
  static std::string getErrorDescription(std::string_view text);
  // The text strictly between the first opening and the last closing character ("[" and "]", or the
  // delimiter for both); nullopt when either is missing or they leave no range.
  static std::optional<std::string> PathInBack(std::string_view text, std::optional<char> delimiter = std::nullopt);
};

}  // namespace velmor::daemon
