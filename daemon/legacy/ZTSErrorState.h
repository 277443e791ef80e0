// The error classes an older storage-service run can end in, as its error handlers find them: account under
// maintenance, blocked, destination full, unauthorized, quota over limit, wrong key or password, and the
// critical code of the run. The end of the run reads the one outcome they give, in a fixed order. A plain
// value; the manager guards it with its counters lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class ZTSErrorState {
 public:
  // Critical codes of a run; 0 = none.
  static constexpr std::int32_t kAccountEnded = 1001;
  static constexpr std::int32_t kVerificationFailed = 1002;
  static constexpr std::int32_t kProtocolMismatch = 1003;
  static constexpr std::int32_t kMaintenance = 1004;
  static constexpr std::int32_t kPasswordMismatch = 1005;
  static constexpr std::int32_t kBlocked = 1006;
  static constexpr std::int32_t kDeviceUnknown = 1007;
  static constexpr std::int32_t kWrongKey = 1008;

  static constexpr std::string_view kWrongKeyMessage =
      "[Unable to continue the backup operation. Reason : encryption verification failed]";

  // How a run with these classes ends: a failure with its text, or the over-quota outcome.
  struct Outcome {
    bool overQuota = false;
    std::string message;
    bool operator==(const Outcome&) const = default;
  };

  bool maintenance = false;
  bool blocked = false;
  bool spaceFull = false;
  bool unauthorized = false;
  bool quotaExceeded = false;
  bool wrongKey = false;
  bool wrongPassword = false;
  // The delegate has been told of a critical error: later critical texts are swallowed.
  bool criticalReported = false;
  std::int32_t errorCode = 0;
  std::int64_t networkErrorCount = 0;

  // The outcome these classes give, first class first; nullopt when none is set. A code that no handler
  // reported on its own gives its description, so a run with one never ends silently.
  std::optional<Outcome> outcome() const;
  // Whether the engines must stop now: the run cannot go on (quota, maintenance, full, blocked, unauthorized).
  bool stopsEngines() const { return maintenance || quotaExceeded || spaceFull || blocked || unauthorized; }
  // The user-facing text of a critical code; empty for 0 and unknown codes.
  static std::string_view codeDescription(std::int32_t code);
};

}  // namespace velmor::daemon
