/*
 * Turns a critical code into its user-facing text, and the run's error flags into the one outcome
 * to report. outcome falls back on codeDescription only when none of the flags it tests is set, so
 * the order of its lines decides which of several errors is shown.
 */
#include "daemon/legacy/ZTSErrorState.h"

namespace velmor::daemon {

std::string_view ZTSErrorState::codeDescription(std::int32_t code) {
  switch (code) {
    case kAccountEnded: return "Error: Account has been cancelled or expired";
    case kVerificationFailed: return "Reason: update retained";
    case kProtocolMismatch: return "Error: Protocol version mismatch.";
    case kMaintenance: return "Account is under maintenance.";
    case kPasswordMismatch: return "Error: Password Mismatch";
    case kBlocked: return "Error: Account has been blocked.";
    case kDeviceUnknown: return "\nUnable to perform backup operation.\nReason: Failed to get the device information";
    case kWrongKey: return "\nUnable to perform backup operation. \nReason : encryption verification failed";
    default: return {};
  }
}

std::optional<ZTSErrorState::Outcome> ZTSErrorState::outcome() const {
  if (spaceFull) return Outcome{false, "No space left on device"};
  if (blocked) return Outcome{false, "Account has been blocked"};
  // With blocked set as well, the line above has already returned and the run does not end as over
  // quota.
  if (quotaExceeded) return Outcome{true, "Quota Exceeded"};
  if (maintenance) return Outcome{false, "Account is under maintenance"};
  if (wrongKey) return Outcome{false, std::string(kWrongKeyMessage)};
  if (unauthorized) return Outcome{false, "Unexpected error"};
  // A critical error already told keeps its report; a code set only by the parses is told here.
  if (errorCode != 0) return Outcome{false, std::string(codeDescription(errorCode))};
  return std::nullopt;
}

}  // namespace velmor::daemon
