#include "daemon/core/DaemonTraceSinks.h"

#include <string>
#include <string_view>

#include "common/apphelpers/FolderEnumerator.h"
#include "common/db/FileDatabaseStore.h"
#include "common/db/LocalIndexSchema.h"
#include "common/foundation/VDSizeCalculator.h"
#include "common/http/HttpTrace.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/core/ClientLinkTrace.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/EngineTrace.h"

namespace velmor::daemon {

void DaemonTraceSinks::install() {
  // The libraries' lines of a daemon-side kind go through DaemonTrace, which writes each at once (flushed)
  // and keeps a failing write from reaching the caller.
  DaemonTrace::setSink([](TraceKind kind, std::string_view line) {
    auto& logger = DKBackupProgressLogger::progressLogger();
    switch (kind) {
      case TraceKind::Daemon:
        return logger.logDaemonTrace(line, true);
      case TraceKind::Remote:
        return logger.logRemoteTrace(line, true);
      case TraceKind::Interactive:
        return logger.logInteractiveTrace(line, true);
      case TraceKind::Dedup:
        return logger.logDedupTrace(line, true);
    }
  });
  ClientLinkTrace::setSink([](std::string_view line) { DaemonTrace::daemon(line); });
  EngineTrace::setSink([](std::string_view line, bool flush) {
    DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, flush);
  });
  HttpTrace::setSink([](TraceChannel channel, std::string_view line) {
    if (channel == TraceChannel::AppInterface)
      return DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
    DaemonTrace::daemon(line);
  });
  // The file databases say themselves which lines must be written at once.
  FileDatabaseStore::setTraceSink([](const std::string& line, bool flush) {
    DKBackupProgressLogger::progressLogger().logDedupTrace(line, flush);
  });
  LocalIndexSchema::setTraceSink([](LocalIndexSchema::Trace trace, const std::string& line) {
    switch (trace) {
      case LocalIndexSchema::Trace::daemon:
        return DaemonTrace::log(TraceKind::Daemon, line);
      case LocalIndexSchema::Trace::interactive:
        return DaemonTrace::log(TraceKind::Interactive, line);
      case LocalIndexSchema::Trace::dedup:
        return DaemonTrace::log(TraceKind::Dedup, line);
    }
  });
  VDSizeCalculator::setTraceSink([](VDSizeCalculator::TraceChannel channel, std::string_view line) {
    DaemonTrace::log(channel == VDSizeCalculator::TraceChannel::dedup ? TraceKind::Dedup : TraceKind::Daemon,
                     line);
  });
  FolderEnumerator::setTraceSink([](FolderEnumerator::TraceChannel channel, std::string_view line) {
    DaemonTrace::log(channel == FolderEnumerator::TraceChannel::dedup ? TraceKind::Dedup : TraceKind::Daemon,
                     line);
  });
}

}  // namespace velmor::daemon
