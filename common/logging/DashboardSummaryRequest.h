// The backup summary form posted to the account web service's summary script, once the proxy gate allows
// it. Every value is percent-encoded. Stateless; safe to call from any thread (it blocks until the
// request ends).
#pragma once

#include <cstdint>
#include <string>

namespace velmor {

struct DashboardSummary {
  std::string userName;
  std::string password;
  std::int64_t deviceType = 0;
  std::string backupStatus;
  std::int64_t backupType = 2;
  std::string backupQuota;
  std::string backupDate;
  std::string deviceName;
  std::int64_t fileCount = 0;
  std::int64_t successCount = 0;
  std::int64_t failureCount = 0;
  std::int64_t existingCount = 0;
};

class DashboardSummaryRequest {
 public:
  // Machine setting naming the host (and optional port) of the account web service.
  static constexpr const char* kHostSetting = "AccountWebServiceHost";
  static constexpr const char* kScriptName = "dunmeer_backup_summary.cgi";

  // The form body: "username=...&password=...&device_type=..." with every value percent-encoded.
  static std::string body(const DashboardSummary& summary);
  // Posts the summary; true when the service accepted it. Refused by the proxy gate, without a host
  // setting, or on an HTTP failure: false, with a trace line.
  static bool send(const DashboardSummary& summary);
};

}  // namespace velmor
