// The daemon's unbuffered line logger, used through class methods only: each call appends one rewritten
// entry at once to its file on the caller's thread. Also the session-file names, the tail reader and the
// two user-name look-ups every log line's rewrite uses. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/LineLogWriter.h"
#include "platform/Format.h"

namespace velmor {

class DKLogger {
 public:
  using Message = LineLogWriter::Message;
  using Path = std::optional<std::string_view>;

  // Files larger than this are moved aside by clearLogs (unless logs are retained).
  static constexpr std::uint64_t kLogSizeLimit = LineLogWriter::kLogSizeLimit;
  static constexpr std::size_t kTailLength = LineLogWriter::kTailLength;

  // The older-product account user name and the account user name from the daemon controller; empty when
  // there is none.
  static std::string mappedUserName();
  static std::string actualUserName();

  // "<message>\n" with the rewrites, appended to the path. The type (0 Information, 1 Success, 2 Error,
  // 3 Warning) selects nothing written.
  static void logMsg(Message message, std::int32_t type, Path toFile);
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

  // "<date> : <message> \n" to the trace files.
  static void logInteractiveTrace(Message message);
  static void logDaemonTrace(Message message);
  static void logAppInterfaceTrace(Message message);
  // Also size-checks the monitor trace, after a missing message too.
  static void logMonitorTrace(Message message);

  static void logDaemonSession(Message message);
  // Also size-checks the interactive session log, after a missing message too.
  static void logDunmeerSession(Message message);
  static void writeSessionLog(Message message, Path toFile);
  static void writeErrorMessageForScheduledBackup(Message message);

  // Moves a file larger than kLogSizeLimit aside to "<path>.1", unless logs are retained.
  static void clearLogs(const std::string& path);
  // Puts the text of sessionFile in front of the text of toFile (rewritten, with a line feed) at toFile,
  // replacing it atomically, and removes sessionFile.
  static void insertCDPSessionLogFile(const std::string& sessionFile, const std::string& toFile);
  // The operation's word and the time ("Backup03-7-2024-9-5-12"); a second name within one second gets a
  // counter ("_2"). Empty for an operation outside 1 to 11.
  static std::string constructSessionFileNameforOperarion(std::int32_t operation);
  static std::string constructSessionFileNameforOperarion(std::int32_t operation, LineLogWriter::TimePoint now);
  static void clearErrorLogForScheduledBackup();
  static std::string getErrorLogContentForScheduledBackup();
  // The file's UTF-8 text, at most its last kTailLength characters; empty when it is missing or not UTF-8.
  static std::string getUTT8StringFromFile(const std::string& path);
};

}  // namespace velmor
