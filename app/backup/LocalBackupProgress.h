// The Local backup tab's progress: the screen steps into the running state and back to rest, the figures of
// a running backup and the summary, and the two message families that drive them (the daemon's
// "operationProgress" messages of a local backup, and the older [data, state] pairs of "IntLocalBackup" and
// "SchLocalBackup"). Both families go through the same steps, so the screen cannot differ between them.
// Holds the tab's state and host as plain references the tab keeps alive. Main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/LocalBackupScreenState.h"
#include "app/backup/LocalBackupTabHost.h"

namespace velmor::app {

class LocalBackupProgress {
 public:
  LocalBackupProgress(LocalBackupScreenState& state, LocalBackupTabHost& host) : state_(state), host_(host) {}

  // --- the daemon's "operationProgress" family ---
  void didReceiveOperationProgress(const nlohmann::json& message);
  void operationStartedWithData();
  void operationEnumCompletedWithData();
  void operationReceivedProgressDataWithData(const nlohmann::json& operationData);
  void didReceiveCompleteOperationProgress(const nlohmann::json& message);
  bool shouldDisplaySummaryForOperationWithDetails(const nlohmann::json& message) const;
  // operationResult: the daemon's decided result, when its message has one.
  void displaySummaryWithStatistics(const nlohmann::json& stats,
                                    const nlohmann::json& operationResult = nlohmann::json());

  // --- the older family: element 0 the data, element 1 the state ---
  void didreceiveProgressMessage(const nlohmann::json& pair);
  void backupsetSizeCalculationDidFinishSuccessfully();
  void operationDidReceiveData(const nlohmann::json& data);
  void operationDidFinishSuccessfully(const nlohmann::json& data);
  void operationDidFailWithObject(const nlohmann::json& data);
  void operationDidCancel(const nlohmann::json& data);
  void operationDidFailWithOverQuota();
  void displayLocalBackupSummary(const nlohmann::json& data, const std::string& operationText);
  void operationStartedRetrying();
  void operationElapsedTimeString(const std::string& text);

  // --- the screen steps both families share ---
  void resetViewPreBackup();
  void initOperationStart(const std::string& statusText);
  void resetViewPostBackup();

  // A count of the daemon's data, a number or a decimal text; 0 when absent or unreadable.
  static long long countOf(const nlohmann::json& object, const char* key);

 private:
  void showPausedState(bool paused);
  // Percentages once the daemon has listed the files, else the spinner.
  void showPercentageOrSpinner(bool filesListed);
  void showLevelInPlaceOfSpinner();
  void showFigures(const nlohmann::json& figures);
  // The computer-name field, the location button, Backup-now-immediately, the operation-active flag, the
  // running flag, the exclusion tables and the folded progress box, all back at rest.
  void restControls();
  // The Backup tab's location button, unless the plan is unlimited.
  void locationRule();
  // The used space read again in 40 s; the Restore tab refreshed unless it shows the online account (after
  // 20 s with an empty argument on a dedup server when the dedup rule applies, else after 40 s).
  void laterRefresh(bool dedupRule);
  void finishAsSuccess(const nlohmann::json& message);

  LocalBackupScreenState& state_;
  LocalBackupTabHost& host_;
};

}  // namespace velmor::app
