#include "daemon/legacy/OlderScheduleBinding.h"

#include <cstdlib>

#include "common/foundation/AccountNames.h"
#include "common/foundation/ScheduleArchive.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "daemon/legacy/LegacyAccountLoader.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyEmailReport.h"
#include "daemon/legacy/LegacyJobLogs.h"
#include "daemon/legacy/LegacyJobRecord.h"
#include "daemon/legacy/LegacyNotices.h"
#include "daemon/legacy/OlderAccountStatus.h"
#include "daemon/legacy/OlderApplicationStatus.h"
#include "daemon/scheduler/ScheduleAccountScript.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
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
  explicit RunnerHost(OlderScheduleBinding& owner) : owner_(owner) {}
  std::string consoleUserName() override { return DKUtility::currentConsoleUserName().value_or(""); }
  // The start-missed settings of the label's account, from its profile's own notification settings.
  std::optional<platform::PlistDict> notificationDetails(std::string_view username) override {
    const auto cut = username.find(": ");
    if (cut == std::string_view::npos) return std::nullopt;
    const std::string account(username.substr(0, cut));
    const auto profile = OperationProfile::forName(std::string(username.substr(cut + 2)));
    if (!profile || !isValidAccountName(account)) return std::nullopt;
    return LegacyEmailReport::notificationDetailsForUser(*profile, account);
  }
  void removeSessionsOfVelmorUser(std::string_view velmorUserName) override {
    if (owner_.calls_.removeSessionsOfVelmorUser) owner_.calls_.removeSessionsOfVelmorUser(velmorUserName);
  }
  void cancelContinuousBackup() override {
    if (owner_.calls_.cancelContinuousBackup) owner_.calls_.cancelContinuousBackup();
  }
  void checkBackupFailurNotification(const VelmorScheduleItem& item) override {
    if (owner_.calls_.checkBackupFailure) owner_.calls_.checkBackupFailure(item);
  }

 private:
  OlderScheduleBinding& owner_;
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
  // An interactive backup of the job state's account in its profile's running application holds it.
  bool shouldExecuteBackup() override {
    const LegacyJobState state = owner_.path_.state();
    return OlderApplicationStatus::shouldExecuteBackupForUser(state.gVelmorUserName, [&] {
      return owner_.calls_.applicationRunning && owner_.calls_.applicationRunning(state.jobProfile);
    });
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
  bool isValidUser(std::string_view account) override { return owner_.isValidUser(account); }
  std::optional<std::string> takeLogoutSession(std::string_view velmorUser) override {
    if (!owner_.calls_.takeLogoutSession) return std::nullopt;
    return owner_.calls_.takeLogoutSession(velmorUser);
  }
  int isAccountExpiredForUser(std::string_view account) override { return owner_.isAccountExpiredForUser(account); }
  std::string siteHost() override { return OlderScheduleBinding::siteHost(); }
  void sendNotificationReports(const std::string& text, const VelmorScheduleItem& item) override {
    owner_.sendNotificationReports(text, item);
  }
  void writeQuotaExcededDetailsToLogSendnotification(const VelmorScheduleItem& item) override {
    owner_.writeQuotaExcededDetailsToLogSendnotification(item);
  }
  void writeBackupFailureCountToFile(const VelmorScheduleItem& item, std::string_view message) override {
    if (owner_.calls_.recordBackupFailure) owner_.calls_.recordBackupFailure(item, message);
  }
  void checkBackupFailurNotification(const VelmorScheduleItem& item) override {
    if (owner_.calls_.checkBackupFailure) owner_.calls_.checkBackupFailure(item);
  }
  void refreshQuotaInBackground() override { owner_.refreshQuota(false); }
  void refreshQuotaNow() override { owner_.refreshQuota(true); }

 private:
  OlderScheduleBinding& owner_;
};

OlderScheduleBinding::OlderScheduleBinding(LegacyJobPath& path, Calls calls)
    : path_(path), calls_(std::move(calls)) {
  runnerHost_ = std::make_unique<RunnerHost>(*this);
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
  return std::chrono::seconds(Settings::shared().wholeNumber(kTickSetting, 30, 1, 3600));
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

SignedInAccountData::Record OlderScheduleBinding::scheduledAccount(const std::string& profileName,
                                                                  const std::string& velmorUser) const {
  if (!isValidAccountName(velmorUser)) return {};
  const auto profile = OperationProfile::forName(profileName);
  if (!profile || profile->home.empty()) return {};
  const std::string file = OperationAdmission::loginDetailsPath(profile->home, velmorUser);
  if (file.empty()) return {};
  const auto details = ProfileFileReader::readPropertyList(*profile, file, ProfileFileReader::Owners::UserOnly);
  if (!details || !details->asDict()) return {};
  SignedInAccountData::Sources sources;
  sources.consoleUserName = [name = profile->name] { return name; };
  sources.keychain = calls_.keychain;
  SignedInAccountData::Record record = SignedInAccountData::load(*details->asDict(), sources);
  // The details name the account they are kept under.
  if (record.gVelmorUserName != velmorUser) return {};
  return record;
}

bool OlderScheduleBinding::isValidUser(std::string_view account) {
  if (!calls_.validateAccount) return true;
  const LegacyJobState state = path_.state();
  const SignedInAccountData::Record kept = scheduledAccount(state.jobProfile, state.scheduleAccount);
  OlderAccountFields fields;
  fields.guserName = std::string(account);
  fields.gVelmorUserName = state.scheduleAccount;
  fields.currentdunmeerUserName = std::string(account);
  fields.gServerName = kept.gServerName;
  fields.gUserAtServer = kept.gUserAtServer;
  fields.gQuotaServerName = state.gQuotaServerName;
  fields.gPasswordString = kept.gPasswordString;
  fields.scriptPassword = kept.scriptPassword;
  fields.mIsZTSUser = state.mIsZTSUser;
  fields.mIsUseSSL = ScheduleAccountScript::isUsingSSL();
  return calls_.validateAccount(fields, std::string(account), state.jobProfile);
}

int OlderScheduleBinding::isAccountExpiredForUser(std::string_view account) {
  const LegacyJobState state = path_.state();
  const SignedInAccountData::Record kept = scheduledAccount(state.jobProfile, state.scheduleAccount);
  OlderAccountStatus::Host host;
  host.send = calls_.send;
  host.proxyGate = calls_.proxyGate;
  return OlderAccountStatus(std::move(host)).isAccountExpiredForUser(std::string(account), kept.gPasswordString);
}

std::string OlderScheduleBinding::siteHost() { return Settings::shared().text("ServiceWebSite", ""); }

void OlderScheduleBinding::sendNotificationReports(const std::string& text, const VelmorScheduleItem& item) {
  const auto profile = OperationProfile::forName(item.profileName());
  if (!profile) return;
  LegacyNoticeFacts facts;
  facts.restore = item.scheduleType() == 1;
  facts.localBackup = !facts.restore && item.backupType() == 1;
  facts.backupType = static_cast<int>(item.backupType());
  facts.account = item.velmorUserName();
  facts.sessionLogPath = runner_->fields().mSessionFilePath;
  if (const auto settings = ConfiguredPath::forKey("SchedulerSettingsFile"))
    if (const auto entries = ScheduleArchive::read(*settings))
      if (const auto next = ScheduleNoticeTexts::nextScheduledItem(ScheduleArchive::items(*entries),
                                                                   path_.clock()->systemNow()))
        facts.nextScheduledItem = next->scheduleTimeString();
  // A refusal's session log goes up with its record, as a job's does at its end (two blanks: no upload).
  if (text != "  ") uploadSessionLog(text, item, *profile);
  // Each refusal is a job of its own: its report runs once.
  LegacyNotices notices(path_.host());
  notices.jobStarts();
  if (!notices.sendNotificationReports(text, facts, profile->name, item.displayDesktopNotification())) return;
  LegacyEmailReport::Job mail;
  mail.facts = facts;
  mail.profile = *profile;
  mail.status = text;
  mail.operationStatus = 2;
  mail.userType = path_.host().accountTypeOfUser(facts.account);
  mail.scheduleTime = item.scheduleTime();
  LegacyEmailReport::send(mail, LegacyEmailReport::notificationDetailsForUser(*profile, facts.account),
                          [](const std::string&) {});
}

void OlderScheduleBinding::writeQuotaExcededDetailsToLogSendnotification(const VelmorScheduleItem& item) {
  const std::string text(kQuotaExceeded);
  DKBackupProgressLogger::progressLogger().logDaemonSession(text, true);
  // The job's session log and its summary, when it has one of the profile's own.
  const auto profile = OperationProfile::forName(item.profileName());
  const std::string sessionLogPath = runner_->fields().mSessionFilePath;
  const auto logs = profile ? ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}) : std::nullopt;
  LegacyBackupSessionFiles session;
  if (!sessionLogPath.empty() && logs && session.attach(*profile, *logs, sessionLogPath)) {
    session.sessionLine(text);
    session.summaryLine(text);
    session.flush();
  }
  sendNotificationReports(text, item);
}

void OlderScheduleBinding::uploadSessionLog(const std::string& text, const VelmorScheduleItem& item,
                                            const OperationProfile& profile) {
  const bool restore = item.scheduleType() == 1;
  const bool local = !restore && item.backupType() == 1;
  const std::string account = item.velmorUserName();
  const auto trace = [](const std::string& line) {
    DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true);
  };
  LegacyAccountLoader::Loaded loaded;
  std::string why;
  // A local backup's log stays on the machine; an online job's goes up with the account's own credentials.
  const bool accountLoaded =
      LegacyAccountLoader::load(loaded, profile, account, restore ? LegacyKind::restore : LegacyKind::online,
                                path_.host(), &why);
  const auto now = path_.clock()->systemNow();
  const std::string sessionLogPath = runner_->fields().mSessionFilePath;
  LegacyBackupSessionFiles session;
  const auto logsFolder = ConfiguredPath::forKey("SessionLogsFolderPath", {profile.home});
  const bool attached = !sessionLogPath.empty() && logsFolder && session.attach(profile, *logsFolder, sessionLogPath);

  LegacyJobRecord::Facts facts = LegacyJobRecord::factsOfJob(account, now);
  facts.finalMessage = text;
  facts.restore = restore;
  facts.local = local;
  facts.operationStatus = 2;
  if (attached) facts.sessionFileName = platform::Paths::lastComponent(sessionLogPath);
  const LegacyJobRecord::Record record = LegacyJobRecord::build(facts, now);

  LegacyJobLogs::Job job;
  job.profile = profile;
  job.account = account;
  job.user = loaded.user;
  job.subAccount = loaded.user.isSubAccount();
  job.executable = DKLocalizedString(loaded.isZTSUser ? "ExecuterPathZTS" : "ExecuterPath");
  job.restore = restore;
  job.local = local;
  job.finalMessage = text;
  job.sessionLogPath = attached ? session.sessionLogPath() : std::string();
  job.startText = DKUtility::getSessionLogTime(now);
  if (!refusalLogs_) refusalLogs_ = std::make_unique<LegacyJobLogs>(path_.host(), path_.clock());
  LegacyJobLogs& logs = *refusalLogs_;
  if (!local && !accountLoaded) {
    // No credentials of the account: the record stays in the profile's day index only.
    trace("The session log of the refused job of " + account + " is not uploaded: " + why);
    logs.appendXmlSessionLogToLogXML(record, job, LegacyJobLogs::details(record, job), attached ? &session : nullptr);
    return;
  }
  logs.uploadSessionLog(record, job, attached ? &session : nullptr);
}

void OlderScheduleBinding::waitForRefusalUploads() {
  if (refusalLogs_) refusalLogs_->waitForUploads();
}

void OlderScheduleBinding::start() { runner_->start(tickInterval()); }

void OlderScheduleBinding::stop() {
  if (runner_) runner_->stop();
}

void OlderScheduleBinding::scheduleHandled() { runner_->scheduleHandled(); }

}  // namespace velmor::daemon
