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

#include "common/http/HttpRequest.h"
#include "daemon/legacy/LegacyJobDriver.h"
#include "daemon/legacy/LegacyJobPath.h"

namespace velmor::daemon {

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
  OlderScheduleRunner& runner() { return *runner_; }

 private:
  class RunnerHost;
  class StartHost;

  LegacyJobPath& path_;
  Calls calls_;
  std::unique_ptr<RunnerHost> runnerHost_;
  std::unique_ptr<StartHost> startHost_;
  std::unique_ptr<OlderScheduledJobStart> jobStart_;
  std::shared_ptr<NoScheduledJobsReminder> reminder_;
  std::unique_ptr<OlderScheduleRunner> runner_;
  std::unique_ptr<OlderScheduleStartPath> startPath_;
};

}  // namespace velmor::daemon
