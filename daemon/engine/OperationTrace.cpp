/*
 * Formats one operation's text into a bracketed line and passes it, with the caller's flush
 * choice, to the shared progress logger.
 */
#include "daemon/engine/OperationTrace.h"

#include "common/logging/DKBackupProgressLogger.h"
#include "platform/Format.h"

namespace velmor::daemon {

void writeOperationTrace(std::string_view operationName, std::string_view text, bool flush) {
  const std::string line = platform::format("[%@] %@ ", operationName, text);
  DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, flush);
}

}  // namespace velmor::daemon
