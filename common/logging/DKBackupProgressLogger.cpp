#include "common/logging/DKBackupProgressLogger.h"

#include <cstdlib>

#include "common/logging/LogLines.h"

namespace velmor {
namespace {

using Write = LogBufferSet::Write;

void flushSharedAtExit() { DKBackupProgressLogger::progressLogger().flushAll(); }

}  // namespace

DKBackupProgressLogger& DKBackupProgressLogger::progressLogger() {
  // Never destroyed: lines may be logged until the very end, and the exit handler needs it.
  static DKBackupProgressLogger* shared = [] {
    auto* logger = new DKBackupProgressLogger();
    std::atexit(flushSharedAtExit);
    return logger;
  }();
  return *shared;
}

DKBackupProgressLogger::DKBackupProgressLogger(std::shared_ptr<platform::Clock> clock)
    : BufferedLogFiles(std::move(clock)) {}

DKBackupProgressLogger::~DKBackupProgressLogger() { flushAll(); }

std::string DKBackupProgressLogger::rewrite(std::string line, Rewrite rule, std::string_view user) const {
  switch (rule) {
    case Rewrite::Line:
      return LogLines::rewriteLine(std::move(line));
    case Rewrite::Sync:
      return LogLines::rewriteSyncLine(std::move(line));
    case Rewrite::Cleanup:
      return LogLines::rewriteCleanupLine(std::move(line), user);
    case Rewrite::None:
      break;
  }
  return line;
}

void DKBackupProgressLogger::keyedSession(KeyedFile& file, Message message, bool flush, Rewrite rule,
                                          std::string_view user) {
  LogBufferSet::Step step;
  step.line = rewrite(LogLines::keyedSessionLine(date(), message.value_or("(null)")), rule, user);
  step.write = writeFor(flush);
  step.rotateLimit = kLogSizeLimit;
  files_.submit(file.in(files_), std::move(step));
}

void DKBackupProgressLogger::trace(KeyedFile& file, Message message, bool flush) {
  if (message && !message->empty()) {
    // "<date> : <message> \n" (LogLines::traceLine), built in the file's buffer.
    files_.submitLine(file.in(files_), {date(), " : ", *message, " \n"}, true, writeFor(flush), kLogSizeLimit);
    return;
  }
  LogBufferSet::Step step;
  step.rotateLimit = kLogSizeLimit;
  step.write = message ? writeFor(flush) : Write::None;
  files_.submit(file.in(files_), std::move(step));
}

void DKBackupProgressLogger::sessionFile(LogBufferSet& set, Message message, std::optional<std::string_view> toFile,
                                         bool flush, Rewrite rule, std::string_view user) {
  if (!toFile || toFile->empty()) return;  // no file to hold the lines
  LogBufferSet::Step step;
  if (message) {
    step.line = rewrite(LogLines::sessionLine(*message), rule, user);
    step.write = writeFor(flush);
  } else {
    step.write = Write::Always;
  }
  set.submit(std::string(*toFile), "session_log", std::move(step));
}

void DKBackupProgressLogger::logDaemonSession(Message message, bool flush) {
  if (!message) return;
  keyedSession(scheduledSession_, message, flush, Rewrite::Line);
}

void DKBackupProgressLogger::logSyncInteractiveSession(Message message, bool flush) {
  keyedSession(syncSession_, message, flush, Rewrite::Sync);
}

void DKBackupProgressLogger::logDunmeerSession(Message message, bool flush) {
  if (!message) return;
  keyedSession(interactiveSession_, message, flush, Rewrite::Line);
}

void DKBackupProgressLogger::writeSessionLog(Message message, std::optional<std::string_view> toFile, bool flush) {
  sessionFile(sessions_, message, toFile, flush, Rewrite::Line, {});
}

void DKBackupProgressLogger::logInteractiveTrace(Message message, bool flush) {
  trace(interactiveTrace_, message, flush);
}

void DKBackupProgressLogger::logOperationTrace(Message message, bool flush) {
  trace(operationTrace_, message, flush);
}

void DKBackupProgressLogger::logAppInterfaceTrace(Message message, bool flush) {
  trace(appInterfaceTrace_, message, flush);
}

void DKBackupProgressLogger::logDaemonTrace(Message message, bool flush) {
  trace(daemonTrace_, message, flush);
}

void DKBackupProgressLogger::logDedupTrace(Message message, bool flush) {
  trace(dedupTrace_, message, flush);
}

void DKBackupProgressLogger::logScheduleTrace(Message message, bool flush) {
  trace(scheduleTrace_, message, flush);
}

void DKBackupProgressLogger::logRemoteTrace(Message message, bool flush) {
  // The remote-management trace keeps every name as written and is never moved aside.
  LogBufferSet::Step step;
  if (message && !message->empty()) step.line = LogLines::traceLine(date(), *message);
  step.write = message ? writeFor(flush) : (flush ? Write::Always : Write::None);
  files_.submit(remoteTrace_.in(files_), std::move(step));
}

void DKBackupProgressLogger::postRequestTrace(Message message, bool flush) {
  if (!message) return;
  LogBufferSet::Step step;
  if (!message->empty()) step.line = LogLines::rewriteLine(LogLines::traceLine(date(), *message));
  step.write = writeFor(flush);
  files_.submit(postRequestTrace_.in(files_), std::move(step));
}

void DKBackupProgressLogger::logDaemonSessionforDKCleanup(Message message, bool flush, std::string_view forUser) {
  keyedSession(scheduledSession_, message, flush, Rewrite::Cleanup, forUser);
}

void DKBackupProgressLogger::writeSessionLogforDKCleanup(Message message, std::optional<std::string_view> toFile,
                                                         bool flush, std::string_view forUser) {
  sessionFile(cleanupSessions_, message, toFile, flush, Rewrite::Cleanup, forUser);
}

void DKBackupProgressLogger::logDunmeerSessionforDKCleanup(Message message, bool flush, std::string_view foruser) {
  keyedSession(interactiveSession_, message, flush, Rewrite::Cleanup, foruser);
}

void DKBackupProgressLogger::writeUsingMainThread() {
  LogBufferSet::Step step;
  step.write = Write::Always;
  files_.submit(daemonTrace_.in(files_), std::move(step));
}

}  // namespace velmor
