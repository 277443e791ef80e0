// What the older runner does with a due item: it checks the schedule switch, the account's plan, a local
// backup's index and destination, running interactive work, the battery and the account's login, sets up the job state and
// hands the item to the job start, or refuses it. A refused item is held (marked in progress at the end of
// the archive) where the refusal says so, its reason is traced and reported, and the after-schedule update
// gives it its next run. A protocol mismatch refuses the item like the others: the daemon keeps running.
// No prompt is shown (the root daemon has no window): a schedule always goes on. Runs on the runner's tick.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VelmorScheduleItem.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/OlderScheduleRunner.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

// The job start of a scheduled item: the item's set, loaded as its profile's user, goes to the older job
// driver. False when the job could not start.
class OlderJobStart {
 public:
  virtual ~OlderJobStart() = default;
  virtual bool start(const std::string& account, const std::string& userAtServer, const VelmorScheduleItem& item) = 0;
};

class OlderScheduleStartPath {
 public:
  using Item = VelmorScheduleItem;
  using Outcome = OlderScheduleRunner::Outcome;
  static constexpr int kDesktopNoticeTag = 2012;

  static constexpr std::string_view kDisabledTrace =
      "The Next schedule will not start AS User Disabled all the scheudle jobs.";
  static constexpr std::string_view kDisabledNotice =
      "Unable to continue the operation. Reason: You have disabled all scheduled jobs.";
  static constexpr std::string_view kReindexing =
      "Unable to perform scheduled local backup as database re-indexing is in progress.";
  static constexpr std::string_view kDestinationUnusable =
      "Unable to perform scheduled local backup as destination volume has been ejected or lack proper "
      "permissions. Please choose another volume.";
  static constexpr std::string_view kInteractiveBackup =
      "Schedule backup will be set to next frequency as an interactive backup is in progress.";
  static constexpr std::string_view kInteractiveRestore =
      "Schedule restore will be set to next frequency as an interactive backup is in progress.";
  static constexpr std::string_view kLowBattery = "Backup has been skipped due to low battery";
  static constexpr std::string_view kAccountCancelled =
      "Unable to perform the local backup operation.\nReason: Account '%@' has been canceled.";
  // An account switch older than this refreshes the quota again.
  static constexpr std::chrono::minutes kSwitchAge{31};
  // A due item that meets a running continuous backup starts this much later.
  static constexpr std::chrono::seconds kDelayedStart{10};

  // What the path asks of the daemon; every call has a harmless default.
  class Host {
   public:
    virtual ~Host() = default;
    virtual std::string consoleUserName() { return {}; }
    // The after-schedule update: held items get their next run, and mISScheduleBackup clears.
    virtual void postScheduleSettings() {}
    // The end-of-job report of a refused job of the item.
    virtual void sendNotificationReports(const std::string& /*text*/, const VelmorScheduleItem& /*item*/) {}
    // The account's desktop-notice details.
    virtual nlohmann::json desktopNotificationDetails(std::string_view /*account*/) { return nlohmann::json::object(); }
    virtual void sendToAllMonitors(const nlohmann::json& /*message*/, int /*tag*/) {}
    // No interactive backup of the job state's account runs in its application.
    virtual bool shouldExecuteBackup() { return true; }
    // The user registry holds that operation for the account.
    virtual bool doesOperationExistForUser(std::string_view /*operation*/, std::string_view /*account*/) {
      return false;
    }
    // The account's login is accepted (a local backup needs none).
    virtual bool isValidUser(std::string_view /*account*/) { return true; }
    // The internal battery is below the account's battery limit and not charged.
    virtual bool isBatteryLowForScheduledBackup(std::string_view /*account*/) { return false; }
    // A volume is mounted exactly at the path.
    virtual bool isVolume(const std::string& path);
    // One line of the scheduled-session log.
    virtual void logScheduledSession(std::string_view /*line*/) {}
    // Automatic sync is on for the account.
    virtual bool isAutosyncEnabledForUser(std::string_view /*account*/) { return false; }
    // The older account-status answer: 1 expired, 2 cancelled, 0 otherwise.
    virtual int isAccountExpiredForUser(std::string_view /*account*/) { return 0; }
    // The web site a user of an older version is sent to.
    virtual std::string siteHost() { return {}; }
    // The account's quota is used up (the older job path answers no, as its rule is empty).
    virtual bool isQuotaExceededforUser(std::string_view /*account*/) { return false; }
    // The quota refresh: queued on a global queue after an account switch, or run at once.
    virtual void refreshQuotaInBackground() {}
    virtual void refreshQuotaNow() {}
    // The sessions the account's user left open at logout leave the logout-state file; the last of them,
    // when there was one.
    virtual std::optional<std::string> takeLogoutSession(std::string_view /*velmorUserName*/) { return std::nullopt; }
    // The quota notice of the item's session, once per push of its account's items.
    virtual void writeQuotaExcededDetailsToLogSendnotification(const VelmorScheduleItem& /*item*/) {}
    // A scheduled run of the item's account failed with the message ("Login Failure").
    virtual void writeBackupFailureCountToFile(const VelmorScheduleItem& /*item*/, std::string_view /*message*/) {}
    // The failed-days notice of the item's account, when its failure record calls for it.
    virtual void checkBackupFailurNotification(const VelmorScheduleItem& /*item*/) {}
  };

  // The refusal of an account whose login was not accepted, from the last login's output and the account
  // state: its trace (and session) text and its report text.
  struct LoginRefusal {
    std::string trace;
    std::string report;
  };
  // expired: the account-status answer (0 none, 1 expired, 2 cancelled).
  static LoginRefusal loginRefusal(const std::optional<std::string>& loginText, int expired, const std::string& account,
                                   const std::string& siteHost);
  // Removes from the archive every item whose owner label names the user's account (the part before ": "),
  // in one locked update. False when the archive could not be written.
  static bool removeScheduleItemForUser(const std::string& archivePath, const std::string& user);
  // The plan rule's text for an online backup: nullopt when the plan allows it.
  static std::optional<std::string> planRefusal(std::string_view planType, std::string_view accessType);
  // The mode line of a scheduled job's session log.
  static std::string modeLine(bool restore, bool autosync);
  // The block a scheduled backup skipped for a low battery leaves in its session log, with the local time.
  static std::string lowBatteryBlock(std::chrono::system_clock::time_point now);

  OlderScheduleStartPath(LegacyJobPath& path, OlderScheduleRunner& runner, Host& host, OlderJobStart& start);

  // The runner's start path.
  Outcome operator()(Item& item, const std::string& account, OlderWorkingList& list, std::size_t position);
  // The last account switch was 31 or more whole minutes ago.
  bool isGreaterThan30Min() const { return isGreaterThan30Min_; }

 private:
  bool schedulesDisabled() const;
  bool desktopNoticesAllowed(const std::string& account) const;
  // The plan rule's text for the item: only an online backup is bound by the account's plan.
  std::optional<std::string> planRefusalFor(const Item& item, const std::string& account) const;
  // file: the local-destination file's path, when its key is configured.
  bool localDestinationUsable(const Item& item, const std::string& account, std::string& file);
  void hold(OlderWorkingList& list, std::size_t position, bool setAccount);
  void refuse(const std::string& text, const Item& item, bool report);
  // A new session log of the job in the item's profile's own folder, as that user; its path becomes
  // mSessionFilePath. False (traced) when it cannot be made.
  bool openSessionLog(const Item& item, const std::string& account, LegacyBackupSessionFiles& files);
  // A new session log of the refused job in the item's profile's own folder, as that user, with its header
  // lines and the reason in its summary; its path becomes mSessionFilePath.
  void refusalSessionLog(const Item& item, const std::string& account, const std::string& summary);
  // The session the account's user left open at logout continues as the job's session log, unless a
  // continuous backup's session is the one open; only a file of the item's profile's session-log folder.
  // True when it was taken.
  bool continueLogoutSession(const Item& item, const std::string& account);
  // The job's session log: the continued logout session, else a new one. False when there is neither.
  bool jobSessionLog(const Item& item, const std::string& account, LegacyBackupSessionFiles& files);
  // The quota rule: the account's passed items move on, in the archive and in the tick's list from the
  // position on; the logged-on line, the notice and the logged-out line once; the scheduler state "0".
  void applyQuotaRule(const Item& item, const std::string& account, OlderWorkingList& list, std::size_t position);
  void startLater(const std::string& account, const Item& item);
  // No restart of a backup is pending and the host lets a scheduled backup go.
  bool shouldExecuteBackup();

  std::string lastUser_;
  std::optional<std::chrono::steady_clock::time_point> previousJobExecutedTime_;
  bool isQuotaExceededDisplayOnce_ = false;
  bool isGreaterThan30Min_ = false;
  // This start continued the session its account's user left open at logout.
  bool logoutSessionTaken_ = false;

  LegacyJobPath& path_;
  OlderScheduleRunner& runner_;
  Host& host_;
  OlderJobStart& start_;
};

}  // namespace velmor::daemon
