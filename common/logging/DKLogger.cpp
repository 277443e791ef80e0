#include "common/logging/DKLogger.h"

#include "common/foundation/DaemonServices.h"

namespace velmor {
namespace {

constexpr LineLogWriter kWriter(LineLogWriter::Flavor{.localizedFormats = true, .checksSize = true});

}  // namespace

std::string DKLogger::mappedUserName() { return DaemonServices::shared()->currentdunmeerUserName().value_or(""); }

std::string DKLogger::actualUserName() { return DaemonServices::shared()->currentvelmorUserName().value_or(""); }

void DKLogger::logMsg(Message message, std::int32_t type, Path toFile) { kWriter.logMsg(message, type, toFile); }

void DKLogger::logInteractiveTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Interactive, message); }
void DKLogger::logDaemonTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Daemon, message); }
void DKLogger::logAppInterfaceTrace(Message message) { kWriter.trace(LineLogWriter::Trace::AppInterface, message); }
void DKLogger::logMonitorTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Monitor, message); }

void DKLogger::logDaemonSession(Message message) { kWriter.logDaemonSession(message); }
void DKLogger::logDunmeerSession(Message message) { kWriter.logDunmeerSession(message); }
void DKLogger::writeSessionLog(Message message, Path toFile) { kWriter.logMsg(message, 0, toFile); }
void DKLogger::writeErrorMessageForScheduledBackup(Message message) {
  kWriter.writeErrorMessageForScheduledBackup(message);
}

void DKLogger::clearLogs(const std::string& path) { kWriter.clearLogs(path); }
void DKLogger::insertCDPSessionLogFile(const std::string& sessionFile, const std::string& toFile) {
  kWriter.insertCDPSessionLogFile(sessionFile, toFile);
}
std::string DKLogger::constructSessionFileNameforOperarion(std::int32_t operation) {
  return kWriter.constructSessionFileNameforOperarion(operation);
}
std::string DKLogger::constructSessionFileNameforOperarion(std::int32_t operation, LineLogWriter::TimePoint now) {
  return kWriter.constructSessionFileNameforOperarion(operation, now);
}
void DKLogger::clearErrorLogForScheduledBackup() { kWriter.clearErrorLogForScheduledBackup(); }
std::string DKLogger::getErrorLogContentForScheduledBackup() { return kWriter.getErrorLogContentForScheduledBackup(); }
std::string DKLogger::getUTT8StringFromFile(const std::string& path) {
  return LineLogWriter::getUTT8StringFromFile(path);
}

}  // namespace velmor
