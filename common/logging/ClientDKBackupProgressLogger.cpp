#include "common/logging/ClientDKBackupProgressLogger.h"

#include "common/logging/LogLines.h"

namespace velmor {
namespace {

LogBufferSet::Step stepFor(std::optional<std::string> line, bool flush) {
  LogBufferSet::Step step;
  step.line = std::move(line);
  step.write = flush ? LogBufferSet::Write::Always : LogBufferSet::Write::WhenFull;
  return step;
}

}  // namespace

ClientDKBackupProgressLogger::ClientDKBackupProgressLogger(std::shared_ptr<platform::Clock> clock)
    : BufferedLogFiles(std::move(clock)) {}

ClientDKBackupProgressLogger::~ClientDKBackupProgressLogger() { flushAll(); }

void ClientDKBackupProgressLogger::keyed(KeyedFile& file, std::string line, Message message, bool flush) {
  std::optional<std::string> entry;
  if (message) entry = std::move(line);
  files_.submit(file.in(files_), stepFor(std::move(entry), flush));
}

void ClientDKBackupProgressLogger::logDaemonSession(Message message, bool flush) {
  std::string line;
  if (message) line = LogLines::rewriteLine(LogLines::keyedSessionLine(date(), *message));
  keyed(scheduledSession_, std::move(line), message, flush);
}

void ClientDKBackupProgressLogger::logSyncInteractiveSession(Message message, bool flush) {
  std::optional<std::string> line;
  if (message) line = LogLines::rewriteSyncLine(LogLines::keyedSessionLine(date(), *message));
  files_.submit(syncSession_.in(files_), stepFor(std::move(line), flush));
}

void ClientDKBackupProgressLogger::logDunmeerSession(Message message, bool flush) {
  std::string line;
  if (message) line = LogLines::rewriteLine(LogLines::keyedSessionLine(date(), *message));
  keyed(interactiveSession_, std::move(line), message, flush);
}

void ClientDKBackupProgressLogger::writeSessionLog(Message message, std::optional<std::string_view> toFile,
                                                   bool flush) {
  if (!toFile || toFile->empty()) return;
  std::optional<std::string> line;
  if (message) line = LogLines::rewriteLine(LogLines::sessionLine(*message));
  sessions_.submit(std::string(*toFile), "client_session_log", stepFor(std::move(line), flush || !message));
}

void ClientDKBackupProgressLogger::logInteractiveTrace(Message message, bool flush) {
  if (!message) return;
  files_.submit(interactiveTrace_.in(files_), stepFor(LogLines::rewriteLine(LogLines::traceLine(date(), *message)), flush));
}

void ClientDKBackupProgressLogger::logAppInterfaceTrace(Message message, bool flush) {
  if (!message) return;
  files_.submit(appInterfaceTrace_.in(files_), stepFor(LogLines::rewriteLine(LogLines::traceLine(date(), *message)), flush));
}

void ClientDKBackupProgressLogger::logDaemonTrace(Message message, bool flush) {
  if (!message) return;
  std::optional<std::string> line;
  if (!message->empty()) line = LogLines::rewriteLine(LogLines::traceLine(date(), *message));
  files_.submit(daemonTrace_.in(files_), stepFor(std::move(line), flush));
}

void ClientDKBackupProgressLogger::logDaemonSessionforDKCleanup(Message message, bool flush,
                                                                std::string_view forUser) {
  std::string line;
  if (message) line = LogLines::rewriteCleanupLine(LogLines::keyedSessionLine(date(), *message), forUser);
  keyed(scheduledSession_, std::move(line), message, flush);
}

void ClientDKBackupProgressLogger::logDunmeerSessionforDKCleanup(Message message, bool flush,
                                                                 std::string_view foruser) {
  std::string line;
  if (message) line = LogLines::rewriteCleanupLine(LogLines::keyedSessionLine(date(), *message), foruser);
  keyed(interactiveSession_, std::move(line), message, flush);
}

void ClientDKBackupProgressLogger::writeSessionLogforDKCleanup(Message message,
                                                               std::optional<std::string_view> toFile, bool flush,
                                                               std::string_view forUser) {
  if (!toFile || toFile->empty()) return;
  std::optional<std::string> line;
  if (message) line = LogLines::rewriteCleanupLine(LogLines::sessionLine(*message), forUser);
  cleanupSessions_.submit(std::string(*toFile), "client_session_log",
                          stepFor(std::move(line), flush || !message));
}

void ClientDKBackupProgressLogger::writeUsingMainThread() {
  files_.submit(daemonTrace_.in(files_), stepFor(std::nullopt, true));
}

}  // namespace velmor
