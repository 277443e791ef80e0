// The e-mail report at the end of an older job: whether the account's notification settings ask for one,
// its text and subject, and its post to the account web service's notification script (HTTPS, every form
// value percent-encoded, the proxy's credentials as the proxy settings give them, never traced). An
// administrator's block is honoured; a sent report is noted in the daemon's logs and the job's session log.
// Stateless; safe from any thread (the post blocks its caller until the service answers).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/LegacyNotices.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyEmailReport {
 public:
  // The notification script and the setting naming its host: the storage service's for this product, the
  // older product's otherwise.
  struct Script {
    const char* hostSetting;
    const char* path;
  };
  static constexpr Script kServiceScript{"AccountWebServiceHost", "/sc/cgi-bin/Notify_email_velmor"};
  static constexpr Script kOlderScript{"OlderAccountWebServiceHost", "/cgi-bin/Notify_email"};
  static constexpr Script scriptFor(bool velmorApplication) {
    return velmorApplication ? kServiceScript : kOlderScript;
  }
  static constexpr std::string_view kErrorLogStatus =
      " completed, one or more files could not be backed up. Please check the log file";

  // What the report says of the job.
  struct Job {
    LegacyNoticeFacts facts;
    OperationProfile profile;
    // The report's status text and the job record's status word.
    std::string status;
    std::string backupStatus;
    // 0 success, 1 success with failures within the tolerance, 2 failure.
    int operationStatus = 0;
    // The account's type (0 is the one whose trash may count as already present).
    int userType = 3;
    // The time the schedule's item was due ("scheduled at").
    std::chrono::system_clock::time_point scheduleTime;
    // The daemon runs as this product: the storage service's script takes the report.
    bool velmorApplication = true;
    std::uint64_t backedUpBytes = 0;
    std::vector<std::string> ejectedVolumes;
    // The machine powers off after this job, as the account asked.
    bool shuttingDown = false;
  };

  // The e-mail switch, mode and addresses of the job's kind in the account's notification settings.
  struct Choice {
    int enabled = 0;
    int mode = 0;
    std::string addresses;
  };
  static Choice choiceFor(const platform::PlistDict& settings, bool restore, bool localBackup);

  // The mail's text, from the greeting to the closing lines.
  static std::string mailText(const Job& job);

  // Decides, builds and posts the report for the account's settings (nullopt: none kept). Answers the
  // line "Email notification has been sent to: <addresses>\n" when the service took it; that line also goes
  // to the daemon's trace and session logs and to sessionLine.
  static std::optional<std::string> send(const Job& job, const std::optional<platform::PlistDict>& settings,
                                         const std::function<void(const std::string&)>& sessionLine = {});

  // The account's notification settings in the profile's own home, read as that user; nullopt without.
  static std::optional<platform::PlistDict> notificationDetailsForUser(const OperationProfile& profile,
                                                                       std::string_view account);
  // The administrator blocks the account's reports (its e-mail and its desktop notices).
  static bool blockedByAdministrator(std::string_view account);
};

}  // namespace velmor::daemon
