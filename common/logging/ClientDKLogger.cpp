#include "common/logging/ClientDKLogger.h"

#include "common/logging/DKLogger.h"
#include "common/logging/LogFiles.h"

namespace velmor {
namespace {

constexpr LineLogWriter kWriter(LineLogWriter::Flavor{.localizedFormats = false, .checksSize = false});

}  // namespace

const std::array<std::string_view, 4>& ClientDKLogger::messageStrings() {
  static constexpr std::array<std::string_view, 4> kNames{"Information", "Success", "Error", "Warning"};
  return kNames;
}

std::string ClientDKLogger::mappedUserName() { return DKLogger::mappedUserName(); }
std::string ClientDKLogger::actualUserName() { return DKLogger::actualUserName(); }

void ClientDKLogger::logMsg(Message message, std::int32_t type, Path toFile) { kWriter.logMsg(message, type, toFile); }

void ClientDKLogger::logInteractiveTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Interactive, message); }
void ClientDKLogger::logAppInterfaceTrace(Message message) {
  kWriter.trace(LineLogWriter::Trace::AppInterface, message);
}
void ClientDKLogger::logMonitorTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Monitor, message); }
void ClientDKLogger::logDaemonTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Daemon, message); }

void ClientDKLogger::logDaemonSession(Message message) { kWriter.logDaemonSession(message); }
void ClientDKLogger::logDunmeerSession(Message message) { kWriter.logDunmeerSession(message); }
void ClientDKLogger::writeSessionLog(Message message, Path toFile) { kWriter.logMsg(message, 0, toFile); }
void ClientDKLogger::writeErrorMessageForScheduledBackup(Message message) {
  kWriter.writeErrorMessageForScheduledBackup(message);
}

void ClientDKLogger::insertCDPSessionLogFile(const std::string& sessionFile, const std::string& toFile) {
  kWriter.insertCDPSessionLogFile(sessionFile, toFile);
}
std::string ClientDKLogger::constructSessionFileNameforOperarion(std::int32_t operation) {
  return kWriter.constructSessionFileNameforOperarion(operation);
}
std::string ClientDKLogger::constructSessionFileNameforOperarion(std::int32_t operation,
                                                                 LineLogWriter::TimePoint now) {
  return kWriter.constructSessionFileNameforOperarion(operation, now);
}
void ClientDKLogger::clearErrorLogForScheduledBackup() { kWriter.clearErrorLogForScheduledBackup(); }
std::string ClientDKLogger::getErrorLogContentForScheduledBackup() {
  return kWriter.getErrorLogContentForScheduledBackup();
}
std::string ClientDKLogger::getUTT8StringFromFile(const std::string& path) {
  return LineLogWriter::getUTT8StringFromFile(path);
}

platform::SecureFile::Status CwriteToFile(std::string_view path, std::string_view text) {
  return writeToFile(path, text);
}
int CflushFileData(const std::string& path) { return flushFileData(path); }
int CreadFile(const std::string& path) { return readFile(path); }

}  // namespace velmor
