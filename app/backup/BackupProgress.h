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
  // operationResult: the daemon's decided result, when its message has one.
  void displaySummaryWithStatistics(const nlohmann::json& stats,
                                    const nlohmann::json& operationResult = nlohmann::json());
  void showQuotaExceedFailureForBackup();

  void resetViewPreBackup();
  void resetViewPostBackup();
  // After sign-in and after a disconnect: the tab at rest whatever it showed, the scan forgotten (the tab
  // stops the countdown).
  void resetView();

  // The steps the older progress route shares.
  // The computer-name field and the tab's buttons usable again.
  void enableControls();
  // The account's disconnect file holds "1".
  bool accountDisconnected() const;
  void startIndeterminate();
  void stopIndeterminate();
  // The figures of a running backup; the older route uses the network drive's circle only while that
  // backup is known to run, and sets the panel's rows at every message.
  void showFigures(const nlohmann::json& figures, bool olderRoute = false);

 private:
  void summaryOrLocation(const nlohmann::json& message);
  void operationCompletedWithFailure(const nlohmann::json& message);

  BackupTabState& state_;
  BackupTabHost& host_;
};

}  // namespace velmor::app
