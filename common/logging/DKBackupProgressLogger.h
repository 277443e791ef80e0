// The daemon's process-wide writer of trace files and session logs. Each file has its own pending lines:
// a call builds and rewrites its line on the caller's thread into that thread's share of them, taking no
// lock another thread holds, and on a flush or at 51,200 pending characters (of all threads together) the
// file's lines are written in the order logged. A grown file is moved aside to "<file>.1" (older ones to
// ".2" and on) unless logs are retained. The shared instance lives until exit, when its pending lines are
// written. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/BufferedLogFiles.h"
#include "platform/Clock.h"

namespace velmor {

class DKBackupProgressLogger : public BufferedLogFiles {
 public:
  // Size past which the trace and session files are moved aside.
  static constexpr std::uint64_t kLogSizeLimit = 204'800;

  using Message = std::optional<std::string_view>;  // nullopt stands for a missing message

  // The shared instance; the first call also arranges for flushAll() at exit.
  static DKBackupProgressLogger& progressLogger();

  // A logger of its own (tests); the clock gives the dates of its lines.
  explicit DKBackupProgressLogger(std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~DKBackupProgressLogger();
  DKBackupProgressLogger(const DKBackupProgressLogger&) = delete;
  DKBackupProgressLogger& operator=(const DKBackupProgressLogger&) = delete;

  // Session logs: "Information : <date> : <message> \n".
  void logDaemonSession(Message message, bool flush);           // key "ScheduledBackupLog"
  void logSyncInteractiveSession(Message message, bool flush);  // key "SyncInteractiveSessionLogFilePath"
  void logDunmeerSession(Message message, bool flush);          // key "InteractiveSessionLog"
  // A per-operation session log at the given path: "<message>\n"; a missing message writes what is pending.
  void writeSessionLog(Message message, std::optional<std::string_view> toFile, bool flush);

  // Traces: "<date> : <message> \n". A missing or empty message adds no line; an empty one with flush
  // writes what is pending.
  void logInteractiveTrace(Message message, bool flush);   // key "InteractiveTraceFilePath"
  void logOperationTrace(Message message, bool flush);     // key "OperationTraceFilePath"
  void logAppInterfaceTrace(Message message, bool flush);  // key "AppInterfaceTraceFilePath"
  void logRemoteTrace(Message message, bool flush);        // key "RemoteTraceFile": no rewrites, never moved
  void logDaemonTrace(Message message, bool flush);        // key "DaemonTraceFilePath"
  void logDedupTrace(Message message, bool flush);         // key "DeduplicationTraceFilePath"
  void logScheduleTrace(Message message, bool flush);      // key "ScheduleTraceFilePath"
  void postRequestTrace(Message message, bool flush);      // key "PostRequestTraceFilePath"

  // Archive-cleanup variants: the given user name replaces every spelling of it instead of the name rewrite.
  void logDaemonSessionforDKCleanup(Message message, bool flush, std::string_view forUser);
  void writeSessionLogforDKCleanup(Message message, std::optional<std::string_view> toFile, bool flush,
                                   std::string_view forUser);
  void logDunmeerSessionforDKCleanup(Message message, bool flush, std::string_view foruser);

  // Writes the pending daemon trace lines.
  void writeUsingMainThread();

 private:
  enum class Rewrite { Line, Sync, Cleanup, None };

  std::string rewrite(std::string line, Rewrite rule, std::string_view user) const;
  void keyedSession(KeyedFile& file, Message message, bool flush, Rewrite rule, std::string_view user = {});
  void trace(KeyedFile& file, Message message, bool flush);
  void sessionFile(LogBufferSet& set, Message message, std::optional<std::string_view> toFile, bool flush,
                   Rewrite rule, std::string_view user);

  KeyedFile scheduledSession_{"ScheduledBackupLog", "daemon_session"};
  KeyedFile syncSession_{"SyncInteractiveSessionLogFilePath", "sync_session", true};
  KeyedFile interactiveSession_{"InteractiveSessionLog", "interactive_session"};
  KeyedFile interactiveTrace_{"InteractiveTraceFilePath", "interactive_trace_queue"};
  KeyedFile operationTrace_{"OperationTraceFilePath", "operation_trace_queue"};
  KeyedFile appInterfaceTrace_{"AppInterfaceTraceFilePath", "app_interface_trace_queue"};
  KeyedFile remoteTrace_{"RemoteTraceFile", "remote_trace_queue"};
  KeyedFile daemonTrace_{"DaemonTraceFilePath", "daemon_trace_queue"};
  KeyedFile dedupTrace_{"DeduplicationTraceFilePath", "dedupTrace"};
  KeyedFile scheduleTrace_{"ScheduleTraceFilePath", "scheduleTrace"};
  KeyedFile postRequestTrace_{"PostRequestTraceFilePath", "post_request_trace"};
};

}  // namespace velmor
