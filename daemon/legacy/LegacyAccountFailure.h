// The older driver's account-level failures: the cancelled, expired or blocked account, the password
// mismatch, the device the service no longer knows and the rejected encryption key. Each gives the one
// message the job ends with, the failed-file count it adds, and the notices the clients get: the
// application of the account is told of a rejected key or an unknown device, the monitor of the schedule's
// profile shows a password mismatch when desktop notices are on. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/legacy/LegacyHost.h"

namespace velmor::daemon {

class LegacyAccountFailure {
 public:
  enum class Kind { cancelled, expired, blocked, passwordMismatch, invalidDevice, encryptionRejected };
  enum class Job { onlineBackup, localBackup, restore };
  static constexpr int kTagApplication = 100;
  static constexpr int kTagDesktopNotification = 1;

  struct Failure {
    Kind kind = Kind::cancelled;
    std::string message;
    // One more failed file (a password mismatch).
    int addedFailures = 0;
    // The desktop notice's error text (a password mismatch), and its kind of job.
    std::optional<std::string> desktopError;
    std::string scheduledType;
    bool passwordMismatch = false;
  };

  // The failure a text tells of; nullopt when it tells of none.
  static std::optional<Failure> classify(std::string_view text, std::string_view account, bool continuousBackup,
                                         Job job);
  // The clients' notices of the failure.
  static void tell(LegacyHost& host, const Failure& failure, std::string_view account,
                   std::string_view scheduleProfile, bool desktopNotices);
};

}  // namespace velmor::daemon
