// The class-method face that DKLogger and ClientDKLogger share over LineLogWriter: each call appends one
// rewritten entry at once to its file on the caller's thread, in the given flavour. Safe to call from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/LineLogWriter.h"
#include "platform/Format.h"

namespace velmor {

template <LineLogWriter::Flavor kFlavor>
class LineLogger {
 public:
  using Message = LineLogWriter::Message;
  using Path = std::optional<std::string_view>;

  static constexpr std::size_t kTailLength = LineLogWriter::kTailLength;

  // "<message>\n" with the rewrites, appended to the path. The type (0 Information, 1 Success, 2 Error,
  // 3 Warning) selects nothing written.
  static void logMsg(Message message, std::int32_t type, Path toFile) {
    kWriter.logMsg(message, type, toFile);
  }
  template <typename... Args>
  static void logInfoToFile(Path path, std::string_view format, const Args&... args) {
    logMsg(platform::format(format, args...), 0, path);
  }
  template <typename... Args>
  static void logSuccessToFile(Path path, std::string_view format, const Args&... args) {
    logMsg(platform::format(format, args...), 1, path);
  }
  template <typename... Args>
  static void logErrorToFile(Path path, std::string_view format, const Args&... args) {
    logMsg(platform::format(format, args...), 2, path);
  }
  template <typename... Args>
  static void logWarningToFile(Path path, std::string_view format, const Args&... args) {
    logMsg(platform::format(format, args...), 3, path);
  }

  // "<date> : <message> \n" to the trace files. With size checks, the monitor trace is also size-checked,
  // after a missing message too.
  static void logInteractiveTrace(Message message) {
    kWriter.trace(LineLogWriter::Trace::Interactive, message);
  }
  static void logDaemonTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Daemon, message); }
  static void logAppInterfaceTrace(Message message) {
    kWriter.trace(LineLogWriter::Trace::AppInterface, message);
  }
  static void logMonitorTrace(Message message) { kWriter.trace(LineLogWriter::Trace::Monitor, message); }

  static void logDaemonSession(Message message) { kWriter.logDaemonSession(message); }
  // With size checks, also size-checks the interactive session log, after a missing message too.
  static void logDunmeerSession(Message message) { kWriter.logDunmeerSession(message); }
  static void writeSessionLog(Message message, Path toFile) { kWriter.logMsg(message, 0, toFile); }
  static void writeErrorMessageForScheduledBackup(Message message) {
    kWriter.writeErrorMessageForScheduledBackup(message);
  }

  // Puts the text of sessionFile in front of the text of toFile (rewritten, with a line feed) at toFile,
  // replacing it atomically, and removes sessionFile.
  static void insertCDPSessionLogFile(const std::string& sessionFile, const std::string& toFile) {
    kWriter.insertCDPSessionLogFile(sessionFile, toFile);
  }
  // The operation's word and the time ("Backup03-7-2024-9-5-12"); a second name within one second gets a
  // counter ("_2"). Empty for an operation outside 1 to 11.
  static std::string constructSessionFileNameforOperarion(std::int32_t operation) {
    return kWriter.constructSessionFileNameforOperarion(operation);
  }
  static std::string constructSessionFileNameforOperarion(std::int32_t operation,
                                                          LineLogWriter::TimePoint now) {
    return kWriter.constructSessionFileNameforOperarion(operation, now);
  }
  static void clearErrorLogForScheduledBackup() { kWriter.clearErrorLogForScheduledBackup(); }
  static std::string getErrorLogContentForScheduledBackup() {
    return kWriter.getErrorLogContentForScheduledBackup();
  }
  // The file's UTF-8 text, at most its last kTailLength characters; empty when it is missing or not UTF-8.
  static std::string getUTT8StringFromFile(const std::string& path) {
    return LineLogWriter::getUTT8StringFromFile(path);
  }

 protected:
  static constexpr LineLogWriter kWriter{kFlavor};
};

}  // namespace velmor
