// The log traces of operations the application runs itself (deletions, renames, put-backs, searches and
// the like): one record in the day's log index beside the daemon's, the head and tail of the operation's
// report in the session log, and the outcome for the web console's log of sub- and parent accounts. Index
// values are escaped and appends go through the index's lock (the daemon writes the same file). Only from
// the main thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/logging/ApplicationOperationLogsHost.h"
#include "common/logging/OperationSessionLog.h"
#include "platform/Clock.h"

namespace velmor {

class ApplicationOperationLogs {
 public:
  // The summary a screen gives of its ended operation; a missing value leaves its element out.
  struct SessionSummary {
    std::optional<std::string> opType;
    std::optional<std::string> totalFileCount;
    std::optional<std::string> syncFileCount;
    std::optional<std::string> logFilePath;
    std::optional<std::string> duration;
  };

  // sessionLogsFolder: the user's session-log folder (its "LOGXML" holds the index). The session log and the
  // host outlive nothing here: the host is held weakly, the session log shared.
  ApplicationOperationLogs(std::string sessionLogsFolder, std::shared_ptr<OperationSessionLog> sessionLog,
                           std::weak_ptr<ApplicationOperationLogsHost> host, std::shared_ptr<platform::Clock> clock);

  // Today's index file; its folder is made (0700) when missing.
  std::string logXmlFilePath() const;
  // Adds the record text (ending with the closing tag) to today's index. 0, or -1 when it was not written.
  int appendSessionXmlLogMessage(std::string_view record) const;
  // True when the user's clock shows 24-hour time (then index dates are written with English months).
  static bool getTimeFormat(const std::string& localeId);

  // The index record of an ended operation, as it goes into the day's file.
  std::string recordText(const SessionSummary& summary) const;
  void sessionLogInformation(const SessionSummary& summary) const;
  // The summary of the counts ("-" for both with the dash flag) and the log path; then as above.
  void sendSessionLogInformationWithOperation(const std::optional<std::string>& name, long totalFileCount,
                                              long syncFileCount, const std::optional<std::string>& sessionLogFilePath,
                                              const std::optional<std::string>& duration,
                                              bool isDisplayMinusInsteadOfZero) const;

  // What a screen gives of its ended operation for the upload: "opType" and, for backups, "FileCount",
  // "SuccessCount", "SuccessSize", "AlreadyPresent", "FailureCount", "totalSize" (texts as it has them).
  using UploadDetails = std::map<std::string, std::string>;
  // The upload record of the operation (dates in the fixed English form).
  std::string uploadRecordText(const UploadDetails& details) const;
  // Stages the record with the session log for upload to the computer's server folder (not for local
  // operations), with the time and the details beside it; then the dashboard summary of a storage-service
  // account's backup.
  void sessionLogsUploadWithOperationsDetails(const UploadDetails& details);

  // The head and the tail of the operation's report in the session log (storage-service accounts only).
  void updateDesktopBackupReport(const std::string& name) const;
  void updateFinalStatusSummaryInDesktopBackupReport(const std::string& name) const;

  // {"type": "LogReports", "data": details + profile and user name} with tag 3, for sub-accounts and parent
  // accounts only.
  void sendLogReportDetailsToDaemonWithDetails(nlohmann::json details) const;

  // The session file of the last upload ("No File" when none); its name is the next record's `lpath`.
  const std::string& onlineLogSessionFiles() const { return onlineLogSessionFiles_; }
  void setOnlineLogSessionFiles(std::string path) { onlineLogSessionFiles_ = std::move(path); }
  // The locale of the record dates; the user's by default.
  void setLocaleId(std::string localeId) { localeId_ = std::move(localeId); }

 private:
  std::string versionText() const;
  std::string contentHead(const std::string& name, const std::string& endTime) const;

  std::string sessionLogsFolder_;
  std::shared_ptr<OperationSessionLog> sessionLog_;
  std::weak_ptr<ApplicationOperationLogsHost> host_;
  std::shared_ptr<platform::Clock> clock_;
  std::string onlineLogSessionFiles_ = "No File";
  std::string localeId_;
};

}  // namespace velmor
