// The Backup tab's progress of an online backup: the daemon's "operationProgress" messages put the screen
// into the running state, show the figures on the circular progress, the tab list and the progress panel,
// and end the backup with its failure alerts and the summary. Holds the tab's state and host as plain
// references the tab keeps alive. Main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabState.h"

namespace velmor::app {

class BackupProgress {
 public:
  BackupProgress(BackupTabState& state, BackupTabHost& host) : state_(state), host_(host) {}

  void didReceiveOperationProgress(const nlohmann::json& message);
  void operationStartedWithData(const nlohmann::json& message);
  void operationEnumCompletedWithData();
  void operationReceivedProgressDataWithData(const nlohmann::json& operationData);
  void didReceiveCompleteOperationProgress(const nlohmann::json& message);
  bool shouldDisplaySummaryForOperationWithDetails(const nlohmann::json& message) const;
  void displaySummaryWithStatistics(const nlohmann::json& stats);
  void showQuotaExceedFailureForBackup();

  void resetViewPreBackup();
  void resetViewPostBackup();

 private:
  void startIndeterminate();
  void stopIndeterminate();
  void showFigures(const nlohmann::json& figures);
  void summaryOrLocation(const nlohmann::json& message);
  void operationCompletedWithFailure(const nlohmann::json& message);

  BackupTabState& state_;
  BackupTabHost& host_;
};

}  // namespace velmor::app
