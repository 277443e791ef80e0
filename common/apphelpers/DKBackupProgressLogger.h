// The application's buffered logger: trace and session lines wait in memory, one buffer per target file,
// and are appended in one write at 51,200 pending characters or on a flush. The app-interface trace is moved
// aside once it grows past 512,000 bytes (unless logs are retained). What is pending is written at exit.
// One shared instance (progressLogger); tests build their own with a clock. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/BufferedLogFiles.h"

namespace velmor::app {

class DKBackupProgressLogger : public velmor::BufferedLogFiles {
 public:
  using Message = std::optional<std::string_view>;
  static constexpr std::uint64_t kTraceSizeLimit = 512'000;

  static DKBackupProgressLogger& progressLogger();
  explicit DKBackupProgressLogger(std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~DKBackupProgressLogger();

  // Trace lines "<date> : <message> \n". An empty message adds no line; nil writes nothing, but the
  // app-interface trace is size-checked on every call.
  void logAppInterfaceTrace(Message message, bool flush);
  void logInteractiveTrace(Message message, bool flush);
  void logDaemonTrace(Message message, bool flush);
  // The post-request trace, with "::dunmeer" written as "::" and the lower-cased application name. Called
  // off the main thread, it waits for the main queue to take the line.
  void postRequestTrace(Message message, bool flush);

  // Session lines "Information : <date> : <message> \n", each log its own buffer.
  void logSyncInteractiveSession(Message message, bool flush);
  void logDunmeerSession(Message message, bool flush);
  void logDaemonSession(Message message, bool flush);
  // "<message> \n" for the per-operation session file; a nil message writes what is pending for that file.
  void writeSessionLog(Message message, std::optional<std::string_view> toFile, bool flush);

  // Writes the pending daemon-trace lines (and lets them go, so a later flush never writes them twice).
  void writeUsingMainThread();
  // Moves the file aside when it is larger than kTraceSizeLimit, unless logs are retained.
  static void clearLogs(const std::string& path);

 private:
  void trace(KeyedFile& file, Message message, bool flush, bool rewrite, std::uint64_t rotateLimit);
  void session(KeyedFile& file, Message message, bool flush);

  KeyedFile appInterfaceTrace_{"AppInterfaceTraceFilePath", "app_interface_trace", true};
  KeyedFile interactiveTrace_{"InteractiveTraceFilePath", "interactive_trace", true};
  KeyedFile daemonTrace_{"DaemonTraceFilePath", "daemon_trace"};
  KeyedFile postRequestTrace_{"PostRequestTraceFilePath", "post_request_trace"};
  KeyedFile syncSession_{"SyncInteractiveSessionLog", "sync_session_log", true};
  KeyedFile interactiveSession_{"InteractiveSessionLog", "interactive_session_log"};
  KeyedFile scheduledSession_{"ScheduledBackupLog", "scheduled_session_log"};
};

}  // namespace velmor::app
