// The older scheduled-job runner as the daemon runs it: the runner, its start path and the job start that
// hands a due item to the older job driver, with the daemon's answers to what they ask. The controller owns
// one and tells it when a job's after-schedule update is done; it is armed at start-up only when the
// settings name its tick (the tests do), as nothing in a running system starts the older runner.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VelmorScheduleItem.h"
#include "common/http/HttpRequest.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/LegacyEngineEnd.h"
#include "daemon/legacy/LegacyJobDriver.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/OlderAccountFields.h"
#include "daemon/legacy/SignedInAccountData.h"
#include "platform/Keychain.h"

namespace velmor::daemon {

class LegacyJobLogs;
class NoScheduledJobsReminder;
class OlderScheduleRunner;
class OlderScheduleStartPath;
class OlderScheduledJobStart;

class OlderScheduleBinding {
 public:
  // The settings key of the tick, in seconds; while it is unset the daemon leaves the runner unarmed.
  static constexpr const char* kTickSetting = "OlderSchedulerTickSeconds";
  struct Calls {
    std::function<bool(const LegacyBackupJob&)> backup;
    std::function<bool(const LegacyRestoreJob&)> restore;
    // An operation of the kind ("Backup", "Restore") already runs for the account elsewhere in the daemon.
    std::function<bool(std::string_view operation, std::string_view account)> operationExists;
    // The password of the account scripts of the signed-in account, when it is that account.
    std::function<std::optional<std::string>(const std::string& account)> scriptPassword;
    // Where the quota refresh sends its requests; empty: the proxy-aware HTTPS connection and the service
    // domain check.
    std::function<std::optional<std::string>(const HttpRequest&)> send;
    std::function<bool()> proxyGate;
    // Automatic sync is on for the account; empty: it is off.
    std::function<bool(std::string_view account)> autosyncEnabled;
    // Sends the no-scheduled-jobs notice of an account to the monitors; empty: no reminder runs.
    std::function<void(std::string_view account)> noScheduledJobsAlert;
    // The older account check of a scheduled login, run as the profile's user; empty: accepted.
    std::function<bool(OlderAccountFields&, const std::string& account, const std::string& profile)> validateAccount;
    // The logout-state sessions of an account go; empty: they stay.
    std::function<void(std::string_view velmorUserName)> removeSessionsOfVelmorUser;
    // Takes the account's logout-state sessions away and answers the last; empty: none.
    std::function<std::optional<std::string>(std::string_view velmorUserName)> takeLogoutSession;
    // The application runs for the profile; empty: it does not.
    std::function<bool(std::string_view profile)> applicationRunning;
    // The running continuous backup is cancelled; empty: nothing runs to cancel.
    std::function<void()> cancelContinuousBackup;
    // The failure record of the item's account shows its failed-days notice when it is due; empty: none.
    std::function<void(const VelmorScheduleItem& item)> checkBackupFailure;
    // Records a scheduled run's failure of the item's account ("Login Failure" counts); empty: none.
    std::function<void(const VelmorScheduleItem& item, std::string_view message)> recordBackupFailure;
    // The keychain of the profiles' passwords; empty: the users' own stores.
    std::shared_ptr<const platform::Keychain> keychain;
  };

  OlderScheduleBinding(LegacyJobPath& path, Calls calls);
  ~OlderScheduleBinding();

  // The tick every interval: the setting "OlderSchedulerTickSeconds" (1 to 3600; 30 when absent or not one).
  void start();
  void stop();
  // A job's after-schedule update is done: later ticks may start jobs again.
  void scheduleHandled();

  // The quota refresh of the job state's account, now (on the caller's thread) or on a global queue. The
  // work holds only its own copy of what it needs.
  void refreshQuota(bool now);

  static std::chrono::seconds tickInterval();

  // The scheduled job's account as its profile keeps it: the profile's own login details of the account,
  // read as that user, with the profile's keychain items first. Every field empty without them.
  SignedInAccountData::Record scheduledAccount(const std::string& profile, const std::string& velmorUser) const;
  // The job state's scheduled account is accepted by the older account check (step of the start path).
  bool isValidUser(std::string_view account);
  // The older product's answer on the job state's scheduled account: 1 expired, 2 cancelled, 0 otherwise.
  int isAccountExpiredForUser(std::string_view account);
  // The web site a user of an older version is sent to (the setting "ServiceWebSite").
  static std::string siteHost();
  static constexpr std::string_view kQuotaExceeded = LegacyEngineEnd::kQuotaExceeded;
  // The quota notice of a scheduled item: the scheduled-session log, the job's session log and summary,
  // and the report.
  void writeQuotaExcededDetailsToLogSendnotification(const VelmorScheduleItem& item);
  // The end-of-job report of a refused scheduled item: the session-log upload, the desktop notice and the
  // e-mail, once.
  void sendNotificationReports(const std::string& text, const VelmorScheduleItem& item);
  OlderScheduleRunner& runner() { return *runner_; }
  // Waits until the refusal reports' session-log uploads started so far have ended (tests).
  void waitForRefusalUploads();

 private:
  class RunnerHost;
  class StartHost;

  // The refused job's record joins the profile's day index, and its session log goes up with it.
  void uploadSessionLog(const std::string& text, const VelmorScheduleItem& item, const OperationProfile& profile);

  LegacyJobPath& path_;
  Calls calls_;
  std::unique_ptr<RunnerHost> runnerHost_;
  std::unique_ptr<StartHost> startHost_;
  std::unique_ptr<OlderScheduledJobStart> jobStart_;
  std::shared_ptr<NoScheduledJobsReminder> reminder_;
  std::unique_ptr<OlderScheduleRunner> runner_;
  std::unique_ptr<OlderScheduleStartPath> startPath_;
  // The refusal reports' uploads; made at the first one.
  std::unique_ptr<LegacyJobLogs> refusalLogs_;
};

}  // namespace velmor::daemon
