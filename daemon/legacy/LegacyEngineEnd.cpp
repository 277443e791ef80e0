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
      return {line, line,
              "Backup stopped due to cut-off time (" + std::string(cutoffTime) +
                  ") set by you. Click here to edit the cut-off time.\n"};
    }
    case LegacyEndState::connection:
    case LegacyEndState::stopping:
      return {connection, connection, connection};
    case LegacyEndState::cleared: {
      const std::string line = std::string("Unable to continue ") + (restore ? "restore" : "backup") +
                               " operation. Verify the log information above for more details.";
      return {line, line};
    }
    case LegacyEndState::encryption: {
      const std::string line = "\n[Unable to continue the backup operation. Reason : encryption verification failed]";
      return {"Encryption verification failed", line, line};
    }
    case LegacyEndState::ejected:
      return {"Error : device is not conected.", "",
              "\nBackup failed since the selected disk for local backup was ejected. Kindly load the disk again to "
              "continue backups.\n"};
    case LegacyEndState::failure: {
      const std::string line = std::string("Unable to continue ") + (restore ? "restore" : "backup") +
                               " operation. Reason: " + std::string(reason);
      return {line, line};
    }
  }
  return {};
}

std::optional<std::string> LegacyEngineEnd::report(const LegacyOutcomeInput& in) {
  const bool accountedFor = in.totalFiles == in.successes + in.inSync;
  if (in.retryCountOne >= kConnectionCount && in.retryCountTwo >= kConnectionCount && !accountedFor)
    return std::nullopt;
  if (in.quotaExceeded && !in.restore)
    return in.underMaintenance ? "Backup operation stopped. Reason: Account is under maintenance"
                               : std::string(kQuotaExceeded);
  if (in.failures == 0 || in.totalFiles == 0) {
    if (in.encryptionFailed) return "encryption verification failed";
    // A restore stopped for its account's state reports nothing.
    if (in.underMaintenance)
      return in.restore ? std::nullopt : std::optional<std::string>("Backup operation stopped. Reason: Account is under maintenance");
    if (in.unauthorized)
      return in.restore ? std::nullopt
                        : std::optional<std::string>("Unable to continue the backup operation. Reason : Unexpected error. ");
    if (in.cancelled) return in.restore ? " The scheduled restore has been cancelled." : " The scheduled backup has been cancelled.";
    if (in.cutoff) return "Backup stopped due to cut-off time";
    if (in.totalFiles > 0) return "Completed Successfully";
    return "\nUnable to perform the Backup operation. \nReason : There are no files to backup";
  }
  if (in.restore && in.restoreLocationMissing)
    return "Unable to perform the Restore operation, Reason: Restore location does not exist.";
  if (in.encryptionFailed) return "encryption verification failed";
  return "  ";
}

}  // namespace velmor::daemon
