// The records an operation of the Restore tab and its views leaves beside its own session log: its start
// time and status for the session-log upload, the head and the tail of its report, and its entry in the
// day's log index. Main thread only; the logs outlive it.
#pragma once

#include <memory>
#include <string>

#include "common/logging/ApplicationOperationLogs.h"
#include "common/logging/OperationSessionLog.h"

namespace velmor::app {

class OperationRecords {
 public:
  OperationRecords(ApplicationOperationLogs* logs, std::shared_ptr<OperationSessionLog> sessionLog)
      : logs_(logs), sessionLog_(std::move(sessionLog)) {}

  // The start of an operation; its own log's lines go into a new log in the folder (none without one).
  void started(const std::string& name, const std::string& logFolder = {});
  // The end of the operation started last: its status, the report's tail and the index entry naming the
  // operation's session log.
  void ended(const std::string& name, bool success, long totalFiles, const std::string& sessionLogPath);
  // The operation's record staged with the session log for the upload to the account (opType as the
  // operation names itself there), after its status is set.
  void uploaded(const std::string& opType, bool success);
  // A line of the operation for its operation log and, when interactive, the interactive session log.
  void message(const std::string& line, bool interactive);

 private:
  ApplicationOperationLogs* logs_;
  std::shared_ptr<OperationSessionLog> sessionLog_;
};

}  // namespace velmor::app
