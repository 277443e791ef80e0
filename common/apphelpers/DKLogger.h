// The application's unbuffered line logger, class operations only: each call appends one entry at once to
// its file on the caller's thread. Also the session-file names, the tail reader and the scheduler's error
// log. Stateless apart from the clock; safe from any thread (two lines written at one moment may interleave).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Format.h"

namespace velmor::app {

class DKLogger {
 public:
  using Message = std::optional<std::string_view>;
  using Path = std::optional<std::string_view>;
  using TimePoint = std::chrono::system_clock::time_point;

  // Characters of a file's end that getUTT8StringFromFile returns.
  static constexpr std::size_t kTailLength = 20'480;

  // The older product's user name and the account's: the application knows neither, so both are empty and
  // the user-name rewrite changes nothing.
  static std::string mappedUserName() { return {}; }
  static std::string actualUserName() { return {}; }

  // "<type> : <date> : <message> \n" (type 0 Information, 1 Success, 2 Error, 3 Warning; date
  // "EEE LLL d yyyy h:m:s a"), rewritten, appended to the file.
  static void logMsg(Message message, std::int32_t ofType, Path toFile);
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

  // "<date> : <message> " with no line end added, rewritten; nil writes nothing.
  static void logAppInterfaceTrace(Message message);
  static void logInteractiveTrace(Message message);
  static void logDaemonTrace(Message message);
  // The same to the monitor trace, "::dunmeer" first written "::velmor".
  static void logMonitorTrace(Message message);

  // Typed "Information" lines to the scheduled and the interactive session logs; nil writes nothing.
  static void logDaemonSession(Message message);
  static void logDunmeerSession(Message message);
  static void writeSessionLog(Message message, Path toFile) { logMsg(message, 0, toFile); }

  // The operation's name and the time "LL-d-yyyy-H-m-s" ("Backup03-5-2024-21-4-7"); "" outside 1-12.
  static std::string constructSessionFileNameforOperarion(std::int32_t operation);
  static std::string constructSessionFileNameforOperarion(std::int32_t operation, TimePoint now);

  static void clearErrorLogForScheduledBackup();
  static void writeErrorMessageForScheduledBackup(Message message) { logMsg(message, 2, errorLogPath()); }
  static std::string getErrorLogContentForScheduledBackup() { return getUTT8StringFromFile(errorLogPath()); }
  // The file's UTF-8 text, only its last kTailLength characters when longer; "" when missing or not UTF-8.
  static std::string getUTT8StringFromFile(const std::string& path);

  // Dates come from this clock (the real one unless a test sets another; nullptr restores it).
  static void setClock(std::shared_ptr<platform::Clock> clock);

 private:
  static std::string errorLogPath();
};

}  // namespace velmor::app
