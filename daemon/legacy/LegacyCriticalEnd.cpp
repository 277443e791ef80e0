/*
 * Classifies a text from the run and, only if it is critical, takes the whole run down in a fixed
 * order. The counters and logs come first, then the notice to the clients, then the schedule and
 * report, and last the cleanup that leaves the job idle. The job's state is changed only inside
 * path.withState, and the owner's part of the work runs through the Steps callbacks. Each callback
 * must stay callable, as none is tested for being empty.
 */
#include "daemon/legacy/LegacyCriticalEnd.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/foundation/SchedulerStateFile.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/DKLogger.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::string LegacyCriticalEnd::continuousDayLog(const std::string& sessionLogsFolder,
                                                std::chrono::system_clock::time_point now) {
  // The blank before the month is part of the file name. The fixed zeros in place of a time lead
  // all runs of one local day to the same file: 5 March 2024 gives "Backup/ 03-05-2024-00-00-00".
  return platform::Paths::join(sessionLogsFolder, "Backup") + "/" + DKUtility::localTimeText(now, " %m-%d-%Y") +
         "-00-00-00";
}

std::optional<LegacySyncChecks::Critical> LegacyCriticalEnd::criticalErrorHandling(std::string_view text,
                                                                                   const Run& run, LegacyHost& host,
                                                                                   LegacyJobPath& path,
                                                                                   const Steps& steps) {
  auto critical = LegacySyncChecks::criticalErrorHandling(text, run.account, run.continuous, run.kind);
  if (!critical) return std::nullopt;
  const std::string& message = critical->message;
  // Both values build on what the run has gathered: a maintenance flag already set stays set, and
  // 2 added failures on top of 3 make 5.
  path.withState([&](LegacyJobState& s) {
    s.isUnderMaintenance = s.isUnderMaintenance || critical->underMaintenance;
    s.mFailureCount += critical->notice.addedFailures;
  });

  auto& logger = DKBackupProgressLogger::progressLogger();
  logger.logDaemonTrace(message, true);
  logger.logDaemonSession(message, true);
  if (run.session) {
    run.session->sessionLine(message);
    if (!run.continuous) run.session->summaryLine(message);
    // The log is joined to the day's log by its path further down, so the lines just added have to
    // be out of the writer before that.
    run.session->flush();
  }
  steps.closeBackupProgressWindow();
  LegacyAccountFailure::tell(host, critical->notice, run.account, run.scheduleProfile, run.desktopNotices);

  // A continuous run never moves the schedule on, and its report depends on joinsContinuousLog
  // instead of on running.
  if (!run.continuous) {
    if (run.running) {
      steps.postScheduleSettings();
      steps.sendNotificationReports(message);
    }
  } else if (critical->joinsContinuousLog) {
    // The run's session log joins the day's continuous-backup log: in front of it, or as it.
    if (run.session && !run.session->sessionLogPath().empty() && !run.sessionLogsFolder.empty()) {
      const std::string sessionFile = run.session->sessionLogPath();
      const std::string dayLog = continuousDayLog(run.sessionLogsFolder, path.clock()->systemNow());
      struct stat st {};
      // lstat does not follow a symbolic link, so only a regular file is inserted into. With
      // nothing at that path the session log is renamed to become the day's log; where something
      // else stands there, both files are left alone.
      if (::lstat(dayLog.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        DKLogger::insertCDPSessionLogFile(sessionFile, dayLog);
      else if (::lstat(dayLog.c_str(), &st) != 0 && std::rename(sessionFile.c_str(), dayLog.c_str()) != 0)
        logger.logDaemonTrace("The session log could not join the day's continuous-backup log", true);
    }
    steps.sendNotificationReports(message);
  }

  logger.logDaemonTrace("sendNotificationReports 02", true);
  steps.killFileManagers();
  steps.deleteProcessFileList();
  steps.clearEngineState();
  // Nothing runs any more: the scheduler's state file says so too.
  if (const auto state = SchedulerFiles::path("SchedulerState")) SchedulerStateFile::write(*state, "0");
  // The flag falls before the host hears of the end, so a look at the state from that call finds
  // no job running.
  path.withState([](LegacyJobState& s) { s.mIsRunning = false; });
  host.olderJobEnds();
  steps.recordFailure();
  return critical;
}

}  // namespace velmor::daemon
