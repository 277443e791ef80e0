// The "InProgressLog" message: one row of the monitor's log view for an operation, sent when it starts and
// again when it ends. A value; toJson gives the client-link message {"type", "data"}.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmor::daemon {

struct InProgressLogMessage {
  static constexpr const char* kType = "InProgressLog";

  // The log index's operation code.
  std::int64_t operationCode = 0;
  // The operation's detail name ("Backup", "Local restore", ...).
  std::string opType;
  // "Inprogress" while running, then the final status.
  std::string status;
  std::uint64_t totalFileCount = 0;
  // Name of the day's index file without extension.
  std::string logfile;
  // "MMM dd, yyyy hh:mm:ss a"; nullopt when the start time is unknown.
  std::optional<std::string> startTime;
  // "HH:MM:SS" or "--:--:--"; present with a start time.
  std::optional<std::string> duration;
  std::optional<std::string> username;
  std::optional<std::string> logFilePath;

  nlohmann::json toJson() const;
};

}  // namespace velmor::daemon
