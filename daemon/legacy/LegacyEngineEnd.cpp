#include "daemon/legacy/LegacyEngineEnd.h"

namespace velmor::daemon {

std::chrono::seconds LegacyEngineEnd::retryDelay(int newCount) {
  return std::chrono::seconds(newCount >= 7 && newCount <= 19 ? 120 : 10);
}

int LegacyEngineEnd::otherCountOnFirstRetry(int otherCount) { return otherCount >= 10 ? 5 : otherCount; }

LegacyEndState LegacyEngineEnd::choose(const LegacyEndInput& in) {
  if (in.stopped) return LegacyEndState::stopped;
  if (!in.cutoff && in.retryCountOne >= kConnectionCount && in.retryCountTwo >= kConnectionCount)
    return LegacyEndState::connection;
  if (in.cutoff) return LegacyEndState::cutoff;
  if (!in.retryFlagOne && !in.retryFlagTwo) return LegacyEndState::normal;
  return LegacyEndState::stopping;
}

LegacyEndTexts LegacyEngineEnd::texts(LegacyEndState state, bool restore, std::string_view reason, int failures,
                                      std::string_view cutoffTime) {
  const std::string connection = restore
                                     ? "Unable to continue restore operation. Reason: Connection to the server failed. Try later."
                                     : "Unable to continue backup operation. Reason: Connection to the server failed. Try later.";
  switch (state) {
    case LegacyEndState::normal: {
      if (failures > 0) return {};
      const std::string line = restore ? "Restore completed successfully" : "Backup completed successfully";
      return {line, "\n" + line};
    }
    case LegacyEndState::stopped:
      return {std::string(reason), std::string(reason)};
    case LegacyEndState::cutoff: {
      const std::string line = " Backup stopped due to cut-off time (" + std::string(cutoffTime) + ") set by you";
      return {line, line};
    }
    case LegacyEndState::connection:
    case LegacyEndState::stopping:
      return {connection, connection};
    case LegacyEndState::failure: {
      const std::string line = std::string("Unable to continue ") + (restore ? "restore" : "backup") +
                               " operation. Reason: " + std::string(reason);
      return {line, line};
    }
  }
  return {};
}

}  // namespace velmor::daemon
