// How an older operation tells the daemon's web-console sessions and the console itself that it ended: the
// in-process notice "logOperationStatus" (a backup's status code, a sub-account restore's last activity)
// and the final state in the computer's backup-status channel of the console. The push goes through the
// dashboard pusher (verified TLS, the exact form body); a failed push leaves the item in the account's
// root-only pending file. Called on the daemon's main thread; the push itself runs on a queue and keeps
// what it needs alive until it ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyKind.h"

namespace velmor::daemon {

class LegacyStatusNotices {
 public:
  static constexpr const char* kNotificationName = "logOperationStatus";

  LegacyStatusNotices(LegacyKindFacts kind, std::string account, std::string profile, bool isSubAccount);

  // "<outcome>_<kind>": outcome 1 for a failure, 2 for a success flag with a cancel text, else 0.
  static std::string statusCode(LegacyKind kind, const std::optional<std::string>& error, bool isSuccess);

  void sendBackupStatusNotificationWithErrorString(const std::optional<std::string>& error, bool isSuccess) const;
  // Sub-accounts only.
  void sendLastActivityStatusNotificationWithErrorString(const std::optional<std::string>& error) const;
  // outcome 0 success, 1 failure, 2 cancelled. Nothing without a console link or its session token.
  void stopInProgressChannelWithStatus(int outcome, LegacyHost& host) const;
  // A backup starts: the channel shows it running. A failed push is not kept.
  void startInProgressChannel(LegacyHost& host) const;

 private:
  void pushProgress(int progress, int outcome, LegacyHost& host) const;

  LegacyKindFacts kind_;
  std::string account_;
  std::string profile_;
  bool isSubAccount_;
};

}  // namespace velmor::daemon
