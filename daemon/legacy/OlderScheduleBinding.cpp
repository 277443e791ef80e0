#include "daemon/legacy/OlderScheduleBinding.h"

#include <cstdlib>

#include "daemon/engine/ConfiguredPath.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacySchedulePost.h"
#include "daemon/legacy/NoScheduledJobsReminder.h"
#include "daemon/legacy/OlderQuotaRefresh.h"
#include "platform/DispatchQueue.h"
#include "daemon/legacy/OlderScheduleRunner.h"
#include "daemon/legacy/OlderScheduleStartPath.h"
#include "daemon/legacy/OlderScheduledJobStart.h"

namespace velmor::daemon {

class OlderScheduleBinding::RunnerHost : public OlderScheduleRunner::Host {
 public:
  std::string consoleUserName() override { return DKUtility::currentConsoleUserName().value_or(""); }
};

class OlderScheduleBinding::StartHost : public OlderScheduleStartPath::Host {
 public:
  explicit StartHost(OlderScheduleBinding& owner) : owner_(owner) {}
  std::string consoleUserName() override { return DKUtility::currentConsoleUserName().value_or(""); }
  // A refused or unstartable item: its after-schedule update, then later ticks may start jobs again.
  void postScheduleSettings() override {
    LegacySchedulePost::PostFacts post;
    post.consoleUser = consoleUserName();
    if (const auto settings = ConfiguredPath::forKey("SchedulerSettingsFile"))
      LegacySchedulePost::postScheduleSettings(*settings, post, owner_.path_.clock()->systemNow());
    owner_.scheduleHandled();
  }
  bool doesOperationExistForUser(std::string_view operation, std::string_view account) override {
    return owner_.calls_.operationExists && owner_.calls_.operationExists(operation, account);
  }
  nlohmann::json desktopNotificationDetails(std::string_view account) override {
    return owner_.path_.host().desktopNotificationDetails(account);
  }
  void sendToAllMonitors(const nlohmann::json& message, int tag) override {
    owner_.path_.host().sendToAllMonitors(message, tag);
  }
  bool isBatteryLowForScheduledBackup(std::string_view account) override {
    return owner_.path_.host().isBatteryLowForScheduledBackup(account);
  }
  void logScheduledSession(std::string_view line) override {
    DKBackupProgressLogger::progressLogger().logDaemonSession(std::string(line), true);
  }
  bool isAutosyncEnabledForUser(std::string_view account) override {
    return owner_.calls_.autosyncEnabled && owner_.calls_.autosyncEnabled(account);
  }
  void refreshQuotaInBackground() override { owner_.refreshQuota(false); }
  void refreshQuotaNow() override { owner_.refreshQuota(true); }

 private:
  OlderScheduleBinding& owner_;
};

OlderScheduleBinding::OlderScheduleBinding(LegacyJobPath& path, Calls calls)
    : path_(path), calls_(std::move(calls)) {
  runnerHost_ = std::make_unique<RunnerHost>();
  startHost_ = std::make_unique<StartHost>(*this);
  jobStart_ = std::make_unique<OlderScheduledJobStart>(
      [this](const LegacyBackupJob& job) { return calls_.backup && calls_.backup(job); },
      [this](const LegacyRestoreJob& job) { return calls_.restore && calls_.restore(job); });
  if (calls_.noScheduledJobsAlert) {
    NoScheduledJobsReminder::Host reminder;
    reminder.displayNoScheduledJobsAlert = calls_.noScheduledJobsAlert;
    reminder.consoleUserName = [] { return DKUtility::currentConsoleUserName().value_or(""); };
    reminder_ = std::make_shared<NoScheduledJobsReminder>(std::move(reminder), path_.clock());
  }
  runner_ = std::make_unique<OlderScheduleRunner>(
      path_, *runnerHost_,
      [this](VelmorScheduleItem& item, const std::string& account, OlderWorkingList& list, std::size_t at) {
        return (*startPath_)(item, account, list, at);
      },
      reminder_);
  startPath_ = std::make_unique<OlderScheduleStartPath>(path_, *runner_, *startHost_, *jobStart_);
}

OlderScheduleBinding::~OlderScheduleBinding() { stop(); }

std::chrono::seconds OlderScheduleBinding::tickInterval() {
  const std::string text = Settings::shared().text(kTickSetting, "30");
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end != '\0' || seconds < 1 || seconds > 3600) return std::chrono::seconds(30);
  return std::chrono::seconds(seconds);
}

void OlderScheduleBinding::refreshQuota(bool now) {
  const LegacyJobState state = path_.state();
  OlderQuotaRefresh::Account account;
  account.gVelmorUserName = state.gVelmorUserName;
  account.guserName = state.guserName;
  account.gQuotaServerName = state.gQuotaServerName;
  if (account.gVelmorUserName.empty()) return;
  std::optional<std::string> password =
      calls_.scriptPassword ? calls_.scriptPassword(account.gVelmorUserName) : std::nullopt;
  if (password) account.gPasswordString = *password;
  OlderQuotaRefresh::Host host;
  host.send = calls_.send;
  host.proxyGate = calls_.proxyGate;
  host.trace = [](const std::string& line) { DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true); };
  host.accountPassword = [password](const std::string&) { return password; };
  host.accountScriptHost = Settings::shared().text("AccountScriptHost", "");
  auto refresh = std::make_shared<OlderQuotaRefresh>(std::move(host), std::move(account));
  const auto work = [refresh] {
    try {
      refresh->checkAndUpdateTotalQuota();
    } catch (const std::exception& e) {
      DKBackupProgressLogger::progressLogger().logScheduleTrace(std::string("The quota refresh failed: ") + e.what(),
                                                                true);
    }
  };
  if (now)
    work();
  else
    platform::DispatchQueue::global()->async(work);
}

void OlderScheduleBinding::start() { runner_->start(tickInterval()); }

void OlderScheduleBinding::stop() {
  if (runner_) runner_->stop();
}

void OlderScheduleBinding::scheduleHandled() { runner_->scheduleHandled(); }

}  // namespace velmor::daemon
