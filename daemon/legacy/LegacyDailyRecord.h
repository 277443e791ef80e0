// The two traces an older operation leaves for the log viewers besides its session log: its record in the
// day's log index of the profile (through the one locked index writer: escaped values, CDATA with "]]>"
// split, the file rewritten atomically as the profile's user, missing folders made) and the "InProgressLog"
// rows for the monitors of every profile signed in to the account. Holds only values fixed at
// construction; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileLogFolder.h"
#include "daemon/legacy/LegacyKind.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class LegacyDailyRecord {
 public:
  // What the controller's flow hands the record builder.
  struct SessionInformation {
    std::optional<std::string> opType;
    std::int64_t totalFileCount = 0;
    std::int64_t syncFileCount = 0;
    // Backups: files backed up, counting those already present.
    std::optional<std::int64_t> totalfiles;
    std::optional<std::string> logFilePath;
    std::optional<std::string> duration;
    std::optional<std::string> backupSize;
    std::optional<std::string> alertString;
  };
  // What the session-log writer and the upload leave behind.
  struct WriterState {
    std::string userName;
    std::string status;
    std::string startTime;
    // The file name of the uploaded operation session file; nullopt gives "No File".
    std::optional<std::string> uploadedSessionFile;
  };

  LegacyDailyRecord(OperationProfile profile, LegacyKindFacts kind, std::shared_ptr<platform::Clock> clock);

  // The code of the daemon's operation-type table ("Backup" "1" ... "Local Delete" "16"); nullopt otherwise.
  static std::optional<std::string> operationType(std::string_view operationName);
  // The cut of a session-log file name the monitor shows: its first three "-"-separated parts, trimmed.
  static std::string logfileName(std::string_view sessionLogPath);

  // The record (ending with the index's closing tag) of an operation ending at now.
  std::string recordText(const SessionInformation& info, const WriterState& writer,
                         std::chrono::system_clock::time_point now) const;
  // Adds the record to today's index file; the status of the write.
  ProfileLogFolder::Status sessionLogInformation(const SessionInformation& info, const WriterState& writer) const;
  ProfileLogFolder::Status appendSessionXmlLogMessage(const std::string& record,
                                                      std::chrono::system_clock::time_point now) const;

  // The monitor's row: operation name, status, start and end texts, the session-log path and the writer's
  // start time (for the duration) as the controller holds them.
  nlohmann::json inProgressLogMessage(std::string_view opType, std::string_view status, std::string_view startText,
                                      std::string_view endText, std::int64_t totalFileCount,
                                      const std::optional<std::string>& sessionLogPath,
                                      const std::optional<std::string>& writerStartTime,
                                      const std::optional<std::string>& userName) const;

 private:
  std::string summaryText(const SessionInformation& info, const WriterState& writer,
                          std::chrono::system_clock::time_point now) const;

  OperationProfile profile_;
  LegacyKindFacts kind_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor::daemon
