/*
 * Sends the clients the closing messages of an older job, writes its logout line and picks the
 * account whose quota file is read or updated. The job-end, logout and quota calls each take a
 * fresh Job snapshot from the host and work on that copy. Two atomic flags carry state between
 * calls: one remembers that the applications are to hear the progress message, the other that the
 * logout line had its turn. jobStarted clears both for the next job. An empty host callback skips
 * its step or falls back to the daemon's loggers.
 */
#include "daemon/legacy/JobEndMessage.h"

#include <exception>

#include "common/foundation/ClientLinkMessage.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/JobProgressMessage.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

JobEndMessage::JobEndMessage(Host host) : host_(std::move(host)) {}

void JobEndMessage::trace(const std::string& line) const {
  if (host_.trace) host_.trace(line);
  else DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
}

void JobEndMessage::closeBackupProgressWindow() {
  // Declared outside the try so that the handlers can still read it. If host_.job itself throws,
  // job keeps its defaults, mIsBackupRunning is false and no engine records are flushed.
  Job job;
  try {
    if (host_.job) job = host_.job();
    sendEndMessages(job);
  } catch (const std::exception& error) {
    trace(platform::format("Close backupwindow  Exception rasied %@", std::string(error.what())));
    trace("[LMode]: Statement 1");
    if (!job.isRestore && job.mIsBackupRunning && host_.flushEngineRecords) {
      host_.flushEngineRecords(Engine::one);
      host_.flushEngineRecords(Engine::two);
    }
  } catch (...) {
    trace("Close backupwindow  Exception rasied (unknown)");
    trace("[LMode]: Statement 1");
    if (!job.isRestore && job.mIsBackupRunning && host_.flushEngineRecords) {
      host_.flushEngineRecords(Engine::one);
      host_.flushEngineRecords(Engine::two);
    }
  }
}

void JobEndMessage::sendEndMessages(const Job& job) {
  const auto toMonitors = [&](const Json& message, int tag) {
    if (host_.sendToAllMonitors) host_.sendToAllMonitors(message, tag);
  };
  if (!job.mISCDPBackupRunning) {
    // The older job is no longer paused; a file that cannot be written is let be.
    if (const auto folder = RecordDatabasePaths::forAccount("RootUserFolder", job.CurrentSchedulerUser))
      platform::SecureFile::writeAtomically(platform::Paths::join(*folder, "pause.txt"), "0", 0644);
    const Json progress = JobProgressMessage{"", job.ScheduleOpType, "Success", job.CurrentSchedulerUser}.toJson();
    toMonitors(progress, kTagProgress);
    // Once the console's profile is found signed in to this account, the flag stays set until
    // jobStarted or the setter clears it, so later calls skip the lookup.
    bool toApplications = shouldSendScheduleProgress_.load();
    if (!toApplications && host_.userLoggedInProfile) {
      const std::string console = host_.consoleUserName ? host_.consoleUserName() : std::string();
      const std::string signedIn = console.empty() ? std::string() : host_.userLoggedInProfile(console);
      // Without the empty test, a console with nobody signed in would match a job whose
      // CurrentSchedulerUser is empty too.
      if (!signedIn.empty() && signedIn == job.CurrentSchedulerUser) {
        shouldSendScheduleProgress_.store(true);
        toApplications = true;
      }
    }
    if (toApplications && host_.sendToApplicationsOfAccount)
      host_.sendToApplicationsOfAccount(progress, kTagProgress, job.CurrentSchedulerUser);
  }
  if (job.mIsLocalBackup && host_.isDedupServerForUserName && host_.isDedupServerForUserName(job.CurrentSchedulerUser) &&
      host_.flushLocalRecords)
    host_.flushLocalRecords();
  // Sent for a continuous backup as well, unlike the progress message before it and the resume
  // state after it.
  toMonitors(ClientLinkMessage::make("ScheduledBackupStatus", Json{{"message", "Terminate"}}),
             kTagScheduledBackupStatus);
  if (!job.mISCDPBackupRunning)
    toMonitors(ClientLinkMessage::make("SetResumeState", Json{{"message", ""}}), kTagSetResumeState);
  if (host_.stopBandwidthThrottle) host_.stopBandwidthThrottle();
}

void JobEndMessage::logoutStr() {
  // exchange sets the flag and reads its old value in one step, so of two threads arriving
  // together one goes on and the other returns.
  if (isUpdatedUserLogoutMsg_.exchange(true)) return;
  const std::string name = host_.job ? host_.job().gVelmorUserName : std::string();
  if (name.empty()) return;
  const std::string line = logoutLine(name);
  if (host_.daemonSession) host_.daemonSession(line);
  else DKBackupProgressLogger::progressLogger().logDaemonSession(line, true);
}

std::string JobEndMessage::logoutLine(std::string_view account) {
  return platform::format("%@ has logged out", std::string(account));
}

void JobEndMessage::jobStarted() {
  isUpdatedUserLogoutMsg_.store(false);
  shouldSendScheduleProgress_.store(false);
}

QuotaCache::Figures JobEndMessage::getQuotaDetails() const {
  const Job job = host_.job ? host_.job() : Job{};
  std::string account;
  // A continuous backup goes by guserName whatever the schedule holds. Otherwise a schedule's name
  // comes first: with isVelmorApplication set, scheduleVelmorUserName "a1" and gVelmorUserName
  // "b2", the quota file of "a1" is read.
  if (job.mISCDPBackupRunning) account = job.guserName;
  else if (!job.scheduleVelmorUserName.empty())
    account = host_.isVelmorApplication ? job.scheduleVelmorUserName : job.guserName;
  else account = host_.isVelmorApplication ? job.gVelmorUserName : job.guserName;
  const auto path = RecordDatabasePaths::quotaFile(account);
  return path ? QuotaCache::readStored(*path) : QuotaCache::Figures{};
}

bool JobEndMessage::updateQuotaDetails(const QuotaCache::Figures& figures) const {
  const Job job = host_.job ? host_.job() : Job{};
  const std::string account =
      host_.isVelmorApplication || job.mISCDPBackupRunning ? job.gVelmorUserName : job.guserName;
  const auto path = RecordDatabasePaths::quotaFile(account);
  return path && QuotaCache::update(*path, figures);
}

}  // namespace velmor::daemon
