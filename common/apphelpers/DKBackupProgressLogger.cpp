/*
 * Turns each log call into a step, made of an optional line, a write choice and a size limit, and
 * submits it to a buffer set. Logs with a fixed resource key go through files_, while
 * per-operation session files go through sessions_ under their own path. Trace, session and
 * post-request lines are dated and rewritten before they are submitted, so what waits in memory is
 * final text.
 */
#include "common/apphelpers/DKBackupProgressLogger.h"

#include <cstdlib>
#include <exception>

#include "common/apphelpers/AppLogRewrites.h"
#include "common/logging/LogFiles.h"
#include "common/logging/LogLines.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {
namespace detail_progresslogger {

using Write = LogBufferSet::Write;

void flushSharedAtExit() { DKBackupProgressLogger::progressLogger().flushAll(); }

}  // namespace detail_progresslogger

using detail_progresslogger::Write;

DKBackupProgressLogger& DKBackupProgressLogger::progressLogger() {
  // Never destroyed: lines may be logged until the very end; the exit handler writes what is pending.
  static DKBackupProgressLogger* shared = [] {
    auto* logger = new DKBackupProgressLogger();
    std::atexit(detail_progresslogger::flushSharedAtExit);
    return logger;
  }();
  return *shared;
}

DKBackupProgressLogger::DKBackupProgressLogger(std::shared_ptr<platform::Clock> clock)
    : BufferedLogFiles(std::move(clock)) {}

// Writes what is pending for instances that are destroyed, such as those of tests; the shared one
// relies on its exit handler instead.
DKBackupProgressLogger::~DKBackupProgressLogger() { flushAll(); }

void DKBackupProgressLogger::trace(KeyedFile& file, Message message, bool flush, bool rewrite,
                                   std::uint64_t rotateLimit) {
  LogBufferSet::Step step;
  step.rotateLimit = rotateLimit;
  if (message) {
    if (!message->empty()) {
      std::string line = LogLines::traceLine(date(), *message);
      step.line = rewrite ? AppLogRewrites::line(std::move(line)) : std::move(line);
    }
    // An empty message still carries the caller's flush choice, though it adds no line.
    step.write = writeFor(flush);
  } else {
    // The step is submitted even for nil, because it also carries rotateLimit and so lets the size
    // check happen.
    step.write = Write::None;
  }
  files_.submit(file.in(files_), std::move(step));
}

void DKBackupProgressLogger::logAppInterfaceTrace(Message message, bool flush) {
  trace(appInterfaceTrace_, message, flush, false, kTraceSizeLimit);
}

void DKBackupProgressLogger::logInteractiveTrace(Message message, bool flush) {
  // No size limit applies to this trace, so a nil message leaves nothing to submit.
  if (!message) return;
  trace(interactiveTrace_, message, flush, false, 0);
}

void DKBackupProgressLogger::logDaemonTrace(Message message, bool flush) {
  trace(daemonTrace_, message, flush, true, 0);
}

void DKBackupProgressLogger::postRequestTrace(Message message, bool flush) {
  if (!message) return;
  LogBufferSet::Step step;
  // The line is dated here, before any wait for the main queue, so it shows the time of the call
  // and not of the write.
  if (!message->empty()) step.line = AppLogRewrites::postRequest(LogLines::traceLine(date(), *message));
  step.write = writeFor(flush);
  // Holds step by reference and moves it out, so it may run only once and before this method
  // returns; both paths below keep to that.
  auto submit = [this, &step] { files_.submit(postRequestTrace_.in(files_), std::move(step)); };
  const auto main = platform::DispatchQueue::main();
  // A caller already on the main queue submits directly instead of waiting for the queue it
  // occupies.
  if (main->isCurrent()) {
    submit();
    return;
  }
  try {
    main->sync(submit);
  } catch (const std::exception&) {
    // A trace line that cannot be written is dropped; the caller goes on.
  }
}

// Unlike the traces, a nil message is not skipped: it is logged as "(null)".
void DKBackupProgressLogger::session(KeyedFile& file, Message message, bool flush) {
  LogBufferSet::Step step;
  step.line = AppLogRewrites::line(LogLines::keyedSessionLine(date(), message.value_or("(null)")));
  step.write = writeFor(flush);
  files_.submit(file.in(files_), std::move(step));
}

void DKBackupProgressLogger::logSyncInteractiveSession(Message message, bool flush) {
  session(syncSession_, message, flush);
}

void DKBackupProgressLogger::logDunmeerSession(Message message, bool flush) {
  session(interactiveSession_, message, flush);
}

void DKBackupProgressLogger::logDaemonSession(Message message, bool flush) {
  session(scheduledSession_, message, flush);
}

void DKBackupProgressLogger::writeSessionLog(Message message, std::optional<std::string_view> toFile, bool flush) {
  if (!toFile || toFile->empty()) return;
  LogBufferSet::Step step;
  if (message) {
    step.line = AppLogRewrites::line(std::string(*message) + " \n");
    step.write = writeFor(flush);
  } else {
    // With no line to add, the step asks for a write whatever flush says.
    step.write = Write::Always;
  }
  sessions_.submit(std::string(*toFile), "session_log", std::move(step));
}

// Nothing here changes threads: the step is submitted from the caller's own.
void DKBackupProgressLogger::writeUsingMainThread() {
  LogBufferSet::Step step;
  step.write = Write::Always;
  files_.submit(daemonTrace_.in(files_), std::move(step));
}

void DKBackupProgressLogger::clearLogs(const std::string& path) { rotateIfLarger(path, kTraceSizeLimit); }

}  // namespace velmor::app
