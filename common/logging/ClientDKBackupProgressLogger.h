// A buffered logger owned by one operation controller, beside the shared DKBackupProgressLogger: its lines
// wait in buffers of its own (one set per file, so several threads of the owner may log) and reach the file
// on a flush or at 51,200 pending characters. Files are never size-checked. Lines still pending when the
// logger goes are written then.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/BufferedLogFiles.h"
#include "platform/Clock.h"

namespace velmor {

class ClientDKBackupProgressLogger : public BufferedLogFiles {
 public:
  using Message = std::optional<std::string_view>;  // nullopt stands for a missing message

  explicit ClientDKBackupProgressLogger(std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~ClientDKBackupProgressLogger();
  ClientDKBackupProgressLogger(const ClientDKBackupProgressLogger&) = delete;
  ClientDKBackupProgressLogger& operator=(const ClientDKBackupProgressLogger&) = delete;

  // "Information : <date> : <message> \n"; a missing message adds no line, the flush rule still applies.
  void logDaemonSession(Message message, bool flush);
  void logSyncInteractiveSession(Message message, bool flush);
  void logDunmeerSession(Message message, bool flush);
  // "<message>\n" to the given path; a missing message writes what is pending.
  void writeSessionLog(Message message, std::optional<std::string_view> toFile, bool flush);

  // "<date> : <message> \n". A missing message does nothing; an empty one adds a dated line (the daemon
  // trace: no line, but the flush rule applies).
  void logInteractiveTrace(Message message, bool flush);
  void logAppInterfaceTrace(Message message, bool flush);
  void logDaemonTrace(Message message, bool flush);

  void logDaemonSessionforDKCleanup(Message message, bool flush, std::string_view forUser);
  void logDunmeerSessionforDKCleanup(Message message, bool flush, std::string_view foruser);
  void writeSessionLogforDKCleanup(Message message, std::optional<std::string_view> toFile, bool flush,
                                   std::string_view forUser);

  // Writes the pending daemon trace lines.
  void writeUsingMainThread();

 private:
  void keyed(KeyedFile& file, std::string line, Message message, bool flush);

  KeyedFile scheduledSession_{"ScheduledBackupLog", "client_session"};
  KeyedFile syncSession_{"SyncInteractiveSessionLogFilePath", "client_session", true};
  KeyedFile interactiveSession_{"InteractiveSessionLog", "client_session"};
  KeyedFile interactiveTrace_{"InteractiveTraceFilePath", "client_trace"};
  KeyedFile appInterfaceTrace_{"AppInterfaceTraceFilePath", "client_trace"};
  KeyedFile daemonTrace_{"DaemonTraceFilePath", "client_trace"};
};

}  // namespace velmor
