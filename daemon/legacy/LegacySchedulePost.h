// Around an older job's end and its requests: whether the proxy needs credentials (and which), and how the
// job fared against the account's tolerance of failed files. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
};

}  // namespace velmor::daemon
