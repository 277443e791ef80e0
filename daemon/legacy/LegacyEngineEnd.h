// The older in-controller job's end rules: how long an engine waits before its next retry, the end state a
// job reaches once both engines are idle and its lists are done, and each end state's texts. Stateless;
// any thread.
#pragma once

#include <chrono>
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
};

class LegacyEngineEnd {
 public:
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
};

}  // namespace velmor::daemon
