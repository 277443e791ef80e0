// The report at the end of an older job: once per job, the monitor of the job's profile is told how the
// job ended (a desktop notice whose text the first matching row of the job's facts chooses, or its counts),
// a second notice follows a lost connection, and the e-mail decision and its subject, addresses and text
// escaping are given. The desktop notice's account details come from the daemon. One object per driver;
// safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyHost;

// What the report knows of the job that ended.
struct LegacyNoticeFacts {
  bool restore = false;
  bool localBackup = false;
  bool cancelled = false;
  bool destinationNotFound = false;
  bool underMaintenance = false;
  bool cutoff = false;
  bool backupSetNil = false;
  bool unauthorized = false;
  bool quotaLimitStop = false;  // the job stopped at the account's quota limit
  bool diskEjected = false;
  bool lowBatteryStop = false;  // a scheduled backup the low battery stopped
  int backupType = 0;           // the schedule's: 1 a local backup
  std::string cutoffText;       // the cut-off time as "hh:mm:ss a"
  std::int64_t successes = 0;
  std::int64_t failures = 0;
  std::int64_t inSync = 0;
  std::int64_t total = 0;
  std::string nextScheduledItem;
  std::string sessionLogPath;
  std::string account;  // the account the daemon works for
};

class LegacyNotices {
 public:
  static constexpr std::string_view kAccountBlocked =
      "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.";
  static constexpr std::string_view kCancelled = " The scheduled backup has been cancelled.";
  static constexpr std::string_view kLowBatteryCancel =
      "Backup operation has been cancelled due to low battery";
  static constexpr std::string_view kNetworkError = "network Error";
  static constexpr int kTagDesktopNotification = 1;

  // The fields the desktop notice adds to the account's details; nullopt when no notice goes. everyMonitor:
  // the notice goes to every monitor, not only the profile's.
  struct Desktop {
    nlohmann::json fields = nlohmann::json::object();
    bool everyMonitor = false;
  };
  static std::optional<Desktop> desktopNotice(std::string_view status, const LegacyNoticeFacts& facts);

  // Whether the e-mail report is built: on (enabled) and for every job (mode 0), or for a failed or empty
  // job only (mode 1). operationStatus: 0 success, 1 success with failures, 2 failure.
  static bool emailWanted(int enabled, int mode, int operationStatus, bool diskEjected, std::int64_t total);
  // The report's subject. backupStatus is the session upload's status word ("Success", "Success*",
  // "Failure", "Cancelled" or "").
  static std::string subject(const LegacyNoticeFacts& facts, std::string_view accountName,
                             int operationStatus, std::string_view backupStatus);
  // "&" and "=" as their form escapes; nothing else changes.
  static std::string replcaeSpecialCharacters(std::string_view text);
  // The addresses with every ";" and blank made a ",".
  static std::string emailAddresses(std::string_view addresses);

  // The account's quota file (read, never written) with "TOTALQUOTASIZE" and "USEDQUOTASIZE" as numbers of
  // six decimals: scrambled texts turned back, a used value of 0 or less read as 0, both 0 without a file.
  static platform::PlistDict getQuotaDetailsOfNextScheduledUser(std::string_view account);
  // The text fields of a desktop notice: the message, the next run as a sentence for the schedule's
  // account, the account, the quota line and the scheduled time. totalMB and usedMB are the account's quota
  // figures; the next item comes from the schedule's items as of now.
  static platform::PlistDict notificationInfoForMessage(std::string_view message,
                                                        const std::vector<VelmorScheduleItem>& items,
                                                        std::string_view scheduleAccount, double totalMB,
                                                        double usedMB,
                                                        std::chrono::system_clock::time_point now);

  explicit LegacyNotices(LegacyHost& host);
  // A new job: its report may run once.
  void jobStarts();
  // The job's report for its status text: false when the report had already run for this job or the
  // status ends it after its first steps. desktopOn: the account's and the schedule's desktop switches.
  bool sendNotificationReports(std::string status, const LegacyNoticeFacts& facts, std::string_view profile,
                               bool desktopOn);

 private:
  LegacyHost& host_;
  std::mutex mutex_;
  bool sentOnce_ = false;
};

}  // namespace velmor::daemon
