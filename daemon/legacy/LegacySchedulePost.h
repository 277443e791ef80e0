// Around an older job's end and its requests: whether the proxy needs credentials (and which), how the job
// fared against the account's tolerance of failed files, and how the schedule moves on after a scheduled
// job. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::daemon {

struct OperationProfile;

class LegacySchedulePost {
 public:
  // The tolerated share of failed files, in percent, when the account sets none.
  static constexpr std::int64_t kDefaultTolerance = 5;

  struct ProxyCredentials {
    std::string userName;
    std::string password;
  };
  // The proxy's user name and clear password when a proxy is on, needs them and a password is kept;
  // nullopt otherwise. path: the shared proxy settings file.
  static std::optional<ProxyCredentials> isProxyEnabled(const std::string& path);

  // 0 the job succeeded, 1 some files failed within the tolerance, 2 the job failed.
  static int FindOperationStatus(bool connectionError, std::int64_t failures, std::int64_t successes,
                                 std::int64_t tolerance);
  // The account's "NotifyFaiulreValue" from the profile's own settings, read as that user; the default
  // when it has none.
  static std::int64_t failureTolerance(const OperationProfile& profile, std::string_view account);

  // What the schedule's move after a job knows of it.
  struct PostFacts {
    // The job was cancelled, or its account is under maintenance.
    bool cancelled = false;
    bool underMaintenance = false;
    // An account that failed its check: its waiting items move on too.
    std::optional<std::string> invalidAccount;
    // The item's time had passed when the job started: the next run keeps that time of day.
    std::optional<std::chrono::system_clock::time_point> oldScheduleTime;
    std::string consoleUser;
    // A scheduled job that a change of its backup set cancelled: its item goes back into the archive after
    // the finished items left (the caller gives it only for an account type other than 0). An item that
    // names no account is never written.
    std::optional<VelmorScheduleItem> putBack;
  };
  // The item that ran (in progress) gets its status and next run by its own repeat rule (its frequency
  // never changes), the waiting items of an invalid account move on, and finished one-time items leave;
  // all in one locked change of the archive at path. The moved item's new state, when there was one.
  static std::optional<VelmorScheduleItem> postScheduleSettings(const std::string& path,
                                                                const PostFacts& facts,
                                                                std::chrono::system_clock::time_point now);
};

}  // namespace velmor::daemon
