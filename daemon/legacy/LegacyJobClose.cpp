#include "daemon/legacy/LegacyJobClose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/SchedulerStateFile.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "daemon/legacy/LegacyAfterJob.h"
#include "daemon/legacy/LegacyErrorReport.h"
#include "daemon/legacy/LegacyEmailReport.h"
#include "daemon/legacy/JobEndMessage.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/legacy/LegacyJobDefaults.h"
#include "daemon/legacy/LegacyJobLogs.h"
#include "daemon/legacy/LegacySchedulePost.h"
#include "daemon/legacy/LegacyXattrRestore.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Bundle.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"

#include "daemon/legacy/LegacyJobDriver.h"

namespace velmor::daemon {

using namespace legacy_driver_detail;
using Json = nlohmann::json;

int LegacyJobClose::reportErrors(Run& run) {
  LegacyErrorReportInput in;
  // The engines' text is taken, not copied: a second report of the job counts nothing again.
  in.engineOne = std::exchange(run.errorText[0], {});
  in.engineTwo = std::exchange(run.errorText[1], {});
  in.onlineBackup = !run.restore && !run.local;
  in.storageService = run.loaded.isZTSUser;
  in.accountType = driver_.host_.accountTypeOfUser(run.account);
  in.permissionDenied = std::exchange(run.permissionDenied, {});
  std::string time = DKUtility::getSessionLogTime(driver_.path_.clock()->systemNow());
  for (char& c : time) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  in.time = time;
  const std::string profile = run.profile.name;
  const uid_t uid = run.profile.uid;
  in.fileSize = [profile, uid](const std::string& file) -> std::optional<std::uint64_t> {
    // The size of the profile user's file, as that user sees it.
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && uid != 0)
      if (const auto user = platform::FileIdentity::User::forName(profile)) identity.emplace(*user);
    if (identity && !identity->ok()) return std::nullopt;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  };
  const LegacyErrorReportResult r = LegacyErrorReport::report(in);
  auto& logger = DKBackupProgressLogger::progressLogger();
  for (const std::string& line : r.daemonLog) logger.logDaemonSession(line, false);
  if (run.session) {
    for (const std::string& line : r.sessionFile) run.session->sessionLine(line);
    for (const std::string& line : r.errorsFile) run.session->errorsLine(line);
  }
  // Files gone before their engine came to them are taken off the totals once the walk had counted them; a
  // local backup had counted them as failures too, an online backup had not.
  const std::int64_t vanished =
      run.walkEnded ? std::clamp<std::int64_t>(r.tempCount, 0, std::max<std::int64_t>(run.totalFiles, 0)) : 0;
  const bool counted = !in.onlineBackup;
  driver_.path_.withState([&](LegacyJobState& s) {
    s.mFailureCount += r.failures;
    if (vanished == 0) return;
    const auto counts = [&](const char* when, std::int64_t temp) {
      logger.logDaemonTrace(platform::format("%@ parseError mTempCount:%lld mFailureCount:%d mTotalFileCount:%lld",
                                             when, static_cast<long long>(temp), s.mFailureCount,
                                             static_cast<long long>(run.totalFiles)),
                            true);
    };
    if (counted) counts("Before", vanished);
    if (counted) s.mFailureCount -= static_cast<int>(std::min<std::int64_t>(vanished, s.mFailureCount));
    run.totalFiles -= vanished;
    if (counted) counts("After", 0);
  });
  return r.verificationFailed;
}

void LegacyJobClose::logFileTransferCounts(Run& run, int verificationFailed) {
  LegacyTransferCounts in;
  in.restore = run.restore;
  in.onlineBackup = !run.restore && !run.local;
  in.continuous = run.continuous;
  in.filesExcluded = run.filesExcluded;
  in.userType = driver_.host_.accountTypeOfUser(run.account);
  in.total = run.totalFiles;
  in.successes = driver_.output_.successCount();
  in.inSync = driver_.output_.syncedFiles();
  in.verificationFailed = verificationFailed;
  in.backedUpSize = driver_.output_.totalBackedUpSize();
  driver_.path_.withState([&](LegacyJobState& s) {
    in.failures = s.mFailureCount;
    in.underMaintenance = s.isUnderMaintenance;
    in.currentThrottle = s.mCurrentThrottleValue;
  });
  if (const auto preferences = LegacyFlagFiles::readDaemonPreferences())
    in.throttle = LegacyJobDefaults::throttleValuesFor(*preferences, run.account);
  {
    std::lock_guard lock(driver_.mutex_);
    in.skippedFiles = driver_.skipped_;
  }
  const LegacyTransferCountLines lines = LegacyAfterJob::logFileTransferCounts(in);
  auto& logger = DKBackupProgressLogger::progressLogger();
  for (const std::string& line : lines.daemonLog) logger.logDaemonSession(line, false);
  if (run.session) {
    for (const std::string& line : lines.sessionFile) run.session->sessionLine(line);
    if (!run.continuous)
      for (const std::string& line : lines.summary) run.session->summaryLine(line);
  }
  driver_.path_.withState([&](LegacyJobState& s) { s.mFailureCount = static_cast<int>(lines.failures); });
}

void LegacyJobClose::closeJob(Run& run, LegacyEndState state, const std::string& reason) {
  if (run.closed) return;
  run.closed = true;
  driver_.defaults_->stopRefresh();
  for (auto& timer : run.timers) timer->cancel();
  run.retryInProgress[0] = run.retryInProgress[1] = false;
  if (state != LegacyEndState::encryption) logFileTransferCounts(run, reportErrors(run));
  int failures = 0;
  bool maintenance = false, unauthorized = false, quota = false;
  driver_.path_.withState([&](LegacyJobState& s) {
    failures = s.mFailureCount;
    maintenance = s.isUnderMaintenance;
    unauthorized = s.isUnauthorized;
    quota = s.isQuotaExceeded && !run.restore;
  });
  std::string cutoffText;
  if (run.cutoffTime) {
    const int hour12 = run.cutoffTime->hour % 12 == 0 ? 12 : run.cutoffTime->hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", hour12, run.cutoffTime->minute, run.cutoffTime->second,
                  run.cutoffTime->hour < 12 ? "AM" : "PM");
    cutoffText = text;
  }
  LegacyJobEnd end{state, LegacyEngineEnd::texts(state, run.restore, reason, failures, cutoffText)};
  // A backup that went over its quota says so where a finished one would say it completed.
  if (quota && !maintenance && state == LegacyEndState::normal) {
    const std::string text(LegacyEngineEnd::kQuotaExceeded);
    end.texts = LegacyEndTexts{text, text, text};
  }
  LegacyOutcomeInput outcome;
  outcome.restore = run.restore;
  outcome.retryCountOne = run.retryCount[0];
  outcome.retryCountTwo = run.retryCount[1];
  outcome.totalFiles = run.totalFiles;
  outcome.successes = std::min(driver_.output_.successCount(), run.totalFiles);
  outcome.inSync = driver_.output_.syncedFiles();
  outcome.failures = failures;
  outcome.encryptionFailed = state == LegacyEndState::encryption;
  outcome.underMaintenance = maintenance;
  outcome.unauthorized = unauthorized;
  outcome.cutoff = state == LegacyEndState::cutoff;
  outcome.quotaExceeded = quota;
  // A job stopped by its account's state or by a stop of its own counts as cancelled.
  outcome.cancelled = state == LegacyEndState::stopped && !maintenance && !unauthorized;
  end.report = state == LegacyEndState::ejected ? std::optional<std::string>(LegacyEngineEnd::kVolumeGone)
                                                : LegacyEngineEnd::report(outcome);
  end.successes = outcome.successes;
  end.totalFiles = run.totalFiles;
  const int operationStatus = LegacySchedulePost::FindOperationStatus(
      state == LegacyEndState::connection, failures, outcome.successes,
      LegacySchedulePost::failureTolerance(run.profile, run.account));
  const bool recordMade = driver_.record_.claim();
  std::optional<std::string> recordMessage;
  if (recordMade) {
    LegacyJobRecord::Facts facts = LegacyJobRecord::factsOfJob(run.account, run.startedAt);
    facts.restore = run.restore;
    facts.continuous = run.continuous;
    facts.local = run.local && !run.restore;
    facts.unauthorizedUser = unauthorized;
    facts.underMaintenance = maintenance;
    facts.quotaExceeded = quota;
    facts.totalFiles = run.totalFiles;
    facts.inSync = outcome.inSync;
    facts.successes = outcome.successes;
    facts.failures = failures;
    facts.backedUpBytes = static_cast<std::uint64_t>(std::max(0.0, driver_.output_.transferredBytes()));
    facts.operationStatus = operationStatus;
    // A job that ran to its end without a stop or its quota running out reports its outcome; the others
    // their end's text.
    const bool ranThrough = state == LegacyEndState::normal && !run.cancelled && !maintenance && !unauthorized &&
                            !quota && run.retryCount[0] <= 10 && run.retryCount[1] <= 10;
    recordMessage = ranThrough ? std::optional<std::string>(LegacyJobLogs::outcomeText(run.restore, facts.operationStatus))
                    : state == LegacyEndState::connection
                        ? std::optional<std::string>("Unable to establish connection with the server.")
                        : end.report;
    facts.finalMessage = recordMessage;
    if (run.session) facts.sessionFileName = std::filesystem::path(run.session->sessionLogPath()).filename().string();
    end.record = LegacyJobRecord::build(facts, driver_.path_.clock()->systemNow());
    // A successful online backup is the account's last success; a missing record is not made.
    if (end.record->successTime)
      ScheduledBackupFailureRecord(driver_.path_.clock()).updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification(run.account);
  }
  static constexpr const char* kNames[] = {"normal",  "stopped",    "cutoff",  "connection",
                                           "stopping", "failure", "encryption", "cleared", "ejected"};
  scheduleTrace(std::string("ProcessFinishedOfEngine : job end ") + kNames[static_cast<int>(state)]);
  if (!end.texts.log.empty()) DKBackupProgressLogger::progressLogger().logDaemonSession(end.texts.log, true);
  if (run.session) {
    if (!end.texts.session.empty() && !run.cancelled) run.session->sessionLine(end.texts.session);
    if (!run.continuous && !end.texts.summary.empty()) run.session->summaryLine(end.texts.summary);
    run.session->flush();
  }
  if (recordMade && end.record) {
    // The record joins the profile's day index and goes to the server with the session log.
    LegacyJobLogs::Job logged;
    logged.profile = run.profile;
    logged.account = run.account;
    logged.user = run.loaded.user;
    logged.subAccount = run.loaded.user.isSubAccount();
    logged.executable = run.executable;
    logged.restore = run.restore;
    logged.continuous = run.continuous;
    logged.local = run.local && !run.restore;
    logged.cutoff = state == LegacyEndState::cutoff;
    logged.cancelled = run.cancelled || outcome.cancelled;
    logged.diskEjected = driver_.host_.isDiskEjectedWhileBackupIsInprogress();
    logged.totalFiles = run.totalFiles;
    logged.inSync = outcome.inSync;
    logged.successes = outcome.successes;
    logged.backedUpBytes = static_cast<std::uint64_t>(std::max(0.0, driver_.output_.transferredBytes()));
    logged.finalMessage = recordMessage;
    logged.sessionLogPath = run.session ? run.session->sessionLogPath() : std::string();
    logged.startText = DKUtility::getSessionLogTime(run.startedAt);
    if (run.multipleMac) logged.multiplePcFolder = run.destination;
    LegacyJobLogs(driver_.host_, driver_.path_.clock()).uploadSessionLog(*end.record, logged, run.session.get());
  }
  {
    std::lock_guard lock(driver_.mutex_);
    driver_.pending_.clear();
  }
  driver_.stopEngines();
  if (state == LegacyEndState::normal && !run.continuous) {
    const Json success{{"type", "Progress"},
                       {"data", ""},
                       {"operation", run.operation()},
                       {"State", "Success"},
                       {"UserName", run.account}};
    driver_.sendJobProgress(run, success);
  }
  if (!run.continuous) {
    // However it ended, the scheduled job's pause flag goes back to "running", and the monitors, which heard
    // the job start, hear it end and that nothing is paused any more.
    LegacyFlagFiles::setPauseState(run.account, false);
    driver_.host_.sendToAllMonitors(ClientLinkMessage::make("ScheduledBackupStatus", Json{{"message", "Terminate"}}),
                                    JobEndMessage::kTagScheduledBackupStatus);
    driver_.host_.sendToAllMonitors(ClientLinkMessage::make("SetResumeState", Json{{"message", ""}}),
                                    JobEndMessage::kTagSetResumeState);
  }
  if (const auto state = SchedulerFiles::path("SchedulerState")) SchedulerStateFile::write(*state, "0");
  if (run.restore && !run.restoreLocation.empty()) {
    // What the restore brought is the profile user's; the engines wrote it as that user, so normally
    // nothing changes.
    const std::size_t changed =
        LegacyAfterJob::changeRestoreLocationPermission(run.restoreLocation, run.restoredNames, run.profile.uid);
    if (changed > 0) scheduleTrace("permissions of all restored files has changed ");
    // Backup databases among the restored items get their saved attributes back.
    LegacyXattrRestore(run.profile.name, run.restoreLocation).searchXattributesIn(run.restoredNames);
  }
  if (end.report) {
    LegacyNoticeFacts facts;
    facts.restore = run.restore;
    // A local backup's notices and e-mail are the local ones (their own texts, settings and subject).
    facts.localBackup = run.local && !run.restore;
    facts.backupType = facts.localBackup ? 1 : 0;
    facts.cancelled = outcome.cancelled;
    facts.underMaintenance = maintenance;
    facts.unauthorized = unauthorized;
    facts.cutoff = outcome.cutoff;
    facts.lowBatteryStop = run.batteryRule && reason == LegacyJobDriver::kLowBattery;
    facts.cutoffText = cutoffText;
    facts.successes = outcome.successes;
    facts.failures = failures;
    facts.inSync = outcome.inSync;
    facts.total = run.totalFiles;
    facts.sessionLogPath = run.session ? run.session->sessionLogPath() : std::string();
    facts.account = run.account;
    // The next scheduled job, as the scheduler's settings name it now.
    if (const auto settings = ConfiguredPath::forKey("SchedulerSettingsFile"))
      if (const auto entries = ScheduleArchive::read(*settings))
        if (const auto next = ScheduleNoticeTexts::nextScheduledItem(ScheduleArchive::items(*entries),
                                                                     driver_.path_.clock()->systemNow()))
          facts.nextScheduledItem = next->scheduleTimeString();
    facts.diskEjected = driver_.host_.isDiskEjectedWhileBackupIsInprogress();
    if (driver_.notices_.sendNotificationReports(*end.report, facts, run.profile.name, run.desktopNotices)) {
      LegacyEmailReport::Job mail;
      mail.facts = facts;
      mail.profile = run.profile;
      mail.status = facts.lowBatteryStop && !run.restore && *end.report == LegacyNotices::kCancelled
                        ? std::string(LegacyNotices::kLowBatteryCancel)
                        : *end.report;
      mail.backupStatus = end.record ? end.record->finalStatus : std::string();
      mail.operationStatus = operationStatus;
      mail.userType = driver_.host_.accountTypeOfUser(run.account);
      mail.scheduleTime = run.scheduleTime.value_or(run.startedAt);
      mail.velmorApplication = driver_.path_.isVelmorApplication();
      mail.backedUpBytes = static_cast<std::uint64_t>(std::max(0.0, driver_.output_.transferredBytes()));
      mail.shuttingDown =
          state == LegacyEndState::normal && LegacyAfterJob::powerAfterScheduledJob(run.profile, run.account);
      LegacyEmailReport::send(mail, LegacyEmailReport::notificationDetailsForUser(run.profile, run.account),
                              [&](const std::string& line) {
                                if (!run.session) return;
                                run.session->sessionLine(line);
                                run.session->flush();
                              });
    }
  }
  if (!run.continuous) {
    // The scheduled job's item moves on to its next run; the console hears of it a little later.
    LegacyScheduleMoveOn::Job moved;
    moved.facts.cancelled = run.cancelled || outcome.cancelled;
    moved.facts.underMaintenance = maintenance;
    moved.facts.consoleUser = DKUtility::currentConsoleUserName().value_or("");
    moved.account = run.account;
    moved.profile = run.profile.name;
    if (const auto settings = ConfiguredPath::forKey("SchedulerSettingsFile")) moved.archivePath = *settings;
    driver_.scheduleMoveOn_->postScheduleSettings(std::move(moved));
  }
  // The web console's progress of the job ends.
  driver_.host_.stopProgressChannel(run.restore ? "Restore" : "Backup", run.restore ? "4" : "2", run.profile.name,
                            run.loaded.user.UserName());
  if (!run.restore) {
    // The stored files still pending reach the file database after a short wait; the record database
    // hears that a backup of the set ended.
    driver_.host_.updateStatusCleanInDBInBackground();
    driver_.host_.notifyDaemonWithOpCode("bckp", run.backupSet, run.account, run.profile.name);
  }
  // The job's lists and secret files go with its folder; no link is followed.
  if (!run.jobFolder.empty()) platform::SecureFile::remove(run.jobFolder);
  // The end is recorded and the running state goes together: a job that starts at once never has its
  // reason overwritten by this one's, and whoever sees the end sees the job gone.
  if (state != LegacyEndState::encryption && state != LegacyEndState::stopped && state != LegacyEndState::failure &&
      state != LegacyEndState::ejected) {
    // The account may ask to power the machine off after a scheduled job.
    LegacyAfterJob::checkForSystemShutdown(
        LegacyAfterJob::powerAfterScheduledJob(run.profile, run.account), run.continuous, driver_.host_.powerActions().get(),
        run.profile.uid, [&](const std::string& line) {
          DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
          DKBackupProgressLogger::progressLogger().logDaemonSession(line, true);
          if (run.session) {
            run.session->sessionLine(line);
            run.session->flush();
          }
        });
  }
  driver_.host_.olderJobEnds();
  std::lock_guard lock(driver_.mutex_);
  driver_.ends_.push_back(end);
  if (state != LegacyEndState::normal && !driver_.lastFailure_) driver_.lastFailure_ = end.texts.log;
  driver_.path_.withState([](LegacyJobState& s) {
    s.gPasswordString.clear();
    s.mIsRunning = false;
  });
}

}  // namespace velmor::daemon
