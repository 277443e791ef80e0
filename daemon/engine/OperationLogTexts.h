// The texts an operation's logs are made of: the details log's header and tail, the file-count lines and
// notes, the summary, and the session report's opening and closing blocks. Every text is the system's own,
// byte for byte. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/VelmorCoreOperationStatsModel.h"

namespace velmor::daemon {

class OperationLogTexts {
 public:
  // "-" rules of the session report and of the details log's tail.
  static const std::string& reportRule();  // 71 "-"
  static const std::string& tailRule();    // "\n " and 50 "-" and "\n"

  struct Header {
    std::string version;       // "%@ version: %@"
    std::string releaseDate;   // "Release date: %@"
    std::string computerName;  // "Computer name: %@"
    std::string userName;
    std::string label;
    std::string detailName;
    std::string opLocation;
    std::string dataSetcontent;
    std::string startTime;
  };
  static std::string detailsLogHeader(const Header& header);
  // The session report's "Status Report" block; the user name goes in percent-escaped.
  static std::string sessionReportStatus(const Header& header);
  // "Backup set content:" (online backups) or "Restore set content:" (online restores) and the set.
  static std::string sessionReportSetContent(bool restore, std::string_view dataSetcontent);

  struct Counts {
    std::string operationTypeName;  // "Backup" / "Restore"
    std::string opName;             // "backed up" / "Restored"
    std::string locationType;
    VelmorCoreOperationStatsModel stats;
    bool isRestore = false;
    bool isBackup = false;
    bool isOnlineBackup = false;
    std::int32_t serverType = 0;
    std::map<std::string, int> extraData;
    std::string status;
    std::string profileName;
    std::string applicationName;
  };
  struct CountTexts {
    std::string fileCountInfoStr;
    std::string opExtraData;
  };
  // The file-count lines and the notes that follow the result.
  static CountTexts fileCountInfo(const Counts& counts);
  // The note on a backup whose walk excluded files or folders of the set.
  static std::string excludedNote(std::string_view applicationName);
  // The note of files no engine accounted for.
  static const char* unexpectedErrorText(bool restore);
  // The error text: for a failed operation "Unable to perform the %@ operation.\n" and the description;
  // empty without a description.
  static std::string errorText(std::string_view description, bool operationFailed,
                               std::string_view detailName);

  struct Summary {
    std::string startTime;
    std::string endTime;
    std::string fileCountInfoStr;
    std::string detailName;
    std::string finalStatusStr;
    std::string errorStr;
    std::string opExtraData;
    std::int64_t cancellationType = 0;
    std::string cutOffTime;
  };
  // The summary file's text; beforeNotes is the text up to the notes (what continuous protection hands the
  // session report).
  static std::string summary(const Summary& summary, std::string* beforeNotes = nullptr);

  struct Tail {
    std::string endTime;
    std::string finalStatusStr;
    bool failureCountMismatch = false;
    std::string opExtraData;
    std::string errorStr;
    std::optional<std::string> bandwidthThrottleValue;  // online backups
    bool powerOff = false;
    std::optional<std::string> fileCountInfoStr;  // continuous protection
    std::string scheduleEmailLogString;           // scheduled jobs
  };
  static std::string detailsLogTail(const Tail& tail);

  struct ReportEnd {
    std::string opExtraData;
    std::optional<std::string> bandwidthThrottleValue;  // online backups
    bool storageServiceAccount = false;
    std::string startTime;
    std::string endTime;
    std::string fileCountInfoStr;
    std::string finalStatusStr;
    std::string errorStr;
  };
  // The session report's closing lines, one message each.
  static std::vector<std::string> sessionReportEnd(const ReportEnd& end);
};

}  // namespace velmor::daemon
