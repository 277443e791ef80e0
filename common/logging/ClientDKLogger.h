// The per-operation twin of DKLogger, used through class methods only: the same unbuffered entries, with
// the date and name formats as written (no bundle look-up) and no size checks. Also the user-name pair
// that ClientDKBackupProgressLogger rewrites with, and the unit's plain file functions. Safe to call from
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/LineLogWriter.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor {

class ClientDKLogger {
 public:
  using Message = LineLogWriter::Message;
  using Path = std::optional<std::string_view>;

  static constexpr std::size_t kTailLength = LineLogWriter::kTailLength;
  // Names of the message types 0 to 3; no line prints them.
  static const std::array<std::string_view, 4>& messageStrings();

  static std::string mappedUserName();
  static std::string actualUserName();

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
  static void logAppInterfaceTrace(Message message);
  static void logMonitorTrace(Message message);
  static void logDaemonTrace(Message message);

  static void logDaemonSession(Message message);
  static void logDunmeerSession(Message message);
  static void writeSessionLog(Message message, Path toFile);
  static void writeErrorMessageForScheduledBackup(Message message);

  // As DKLogger's: the session text in front of the continuous-backup log, replaced atomically.
  static void insertCDPSessionLogFile(const std::string& sessionFile, const std::string& toFile);
  static std::string constructSessionFileNameforOperarion(std::int32_t operation);
  static std::string constructSessionFileNameforOperarion(std::int32_t operation, LineLogWriter::TimePoint now);
  static void clearErrorLogForScheduledBackup();
  static std::string getErrorLogContentForScheduledBackup();
  static std::string getUTT8StringFromFile(const std::string& path);
};

// The unit's plain file functions, as writeToFile, flushFileData and readFile.
platform::SecureFile::Status CwriteToFile(std::string_view path, std::string_view text);
int CflushFileData(const std::string& path);
int CreadFile(const std::string& path);

}  // namespace velmor
