// The end of an older backup run that a fatal account text stopped (a cancelled, expired or blocked
// account, a password mismatch, an unknown device, a refused key, maintenance, a protocol mismatch): the
// message goes to the daemon's trace and session logs and to the job's session log (and its summary, but
// not in a continuous backup), the progress window closes, the clients hear of a refused key or an unknown
// device (and the monitor of a password mismatch), the schedule moves on and the report goes out, a
// continuous backup's session log joins the day's continuous-backup log, and the run's state is left idle:
// no job running, scheduler state "0", the failure recorded for the scheduled item. The texts and their
// order are LegacySyncChecks' table. Stateless; on the run's thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/legacy/LegacyAccountFailure.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/LegacySyncChecks.h"

namespace velmor::daemon {

class LegacyCriticalEnd {
 public:
  // The run that ends.
  struct Run {
    std::string account;
    // The profile of the schedule's item (its monitor shows a password mismatch).
    std::string scheduleProfile;
    bool continuous = false;  // an older continuous backup
    bool running = false;     // a backup runs (the schedule moves on only then)
    bool desktopNotices = false;
    LegacyAccountFailure::Job kind = LegacyAccountFailure::Job::onlineBackup;
    // The job's session log and summary; nullptr without one.
    LegacyBackupSessionFiles* session = nullptr;
    // The profile's session-log folder, where a continuous backup's day log lives.
    std::string sessionLogsFolder;
  };
  // What the run's owner does at the end; each default does nothing.
  struct Steps {
    std::function<void()> closeBackupProgressWindow = [] {};
    std::function<void()> postScheduleSettings = [] {};
    std::function<void(const std::string&)> sendNotificationReports = [](const std::string&) {};
    // The file managers and the job's process files go; the engines' error and retry state clears.
    std::function<void()> killFileManagers = [] {};
    std::function<void()> deleteProcessFileList = [] {};
    std::function<void()> clearEngineState = [] {};
    // "Backup failed" for the schedule's item.
    std::function<void()> recordFailure = [] {};
  };

  // The condition the text tells of, after the run has been ended by it; nullopt (and nothing done) when
  // the text is not critical.
  static std::optional<LegacySyncChecks::Critical> criticalErrorHandling(std::string_view text, const Run& run,
                                                                         LegacyHost& host, LegacyJobPath& path,
                                                                         const Steps& steps);
  // The day's continuous-backup session log in the folder: "<folder>/Backup/ MM-dd-yyyy-00-00-00".
  static std::string continuousDayLog(const std::string& sessionLogsFolder,
                                      std::chrono::system_clock::time_point now);
};

}  // namespace velmor::daemon
