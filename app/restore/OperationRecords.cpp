#include "app/restore/OperationRecords.h"

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor::app {

void OperationRecords::started(const std::string& name, const std::string& logFolder) {
  if (sessionLog_) {
    sessionLog_->setOperationStartTime(velmor::DKUtility::getSessionLogTime());
    sessionLog_->setOperationStatus("Success");
    sessionLog_->SetOperationSessionFile(std::nullopt);
    sessionLog_->SetSessionPath(logFolder);
  }
  if (logs_) logs_->updateDesktopBackupReport(name);
}

void OperationRecords::ended(const std::string& name, bool success, long totalFiles, const std::string& sessionLogPath) {
  if (sessionLog_) sessionLog_->setOperationStatus(success ? "Success" : "Failure");
  if (!logs_) return;
  logs_->updateFinalStatusSummaryInDesktopBackupReport(name);
  const std::string start = sessionLog_ ? sessionLog_->operationStartTime() : std::string();
  const std::string duration =
      start.empty() ? std::string() : velmor::DKUtility::getSessionDurationWithStartDate(start, velmor::DKUtility::getSessionLogTime());
  logs_->sendSessionLogInformationWithOperation(name, totalFiles, 0, sessionLogPath, duration, false);
}

void OperationRecords::uploaded(const std::string& opType, bool success) {
  if (sessionLog_) sessionLog_->setOperationStatus(success ? "Success" : "Failure");
  if (logs_) logs_->sessionLogsUploadWithOperationsDetails({{"opType", opType}});
}

void OperationRecords::message(const std::string& line, bool interactive) {
  if (sessionLog_) sessionLog_->AppendOperationMessage(line);
  if (interactive) DKBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
}

}  // namespace velmor::app
