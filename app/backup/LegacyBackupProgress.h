// The Backup tab's older progress route: the daemon's "Progress" messages ([data, state]) of an online
// backup move the screen into the running state and back to rest through the same steps as the newer route,
// with the older summary. Holds the tab's state, host and newer progress as plain references the tab keeps
// alive. Main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/BackupProgress.h"
#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabState.h"

namespace velmor::app {

class LegacyBackupProgress {
 public:
  LegacyBackupProgress(BackupTabState& state, BackupTabHost& host, BackupProgress& progress)
      : state_(state), host_(host), progress_(progress) {}

  // [data, state]; the job kind of the shown backup names the job the shell forgets at an outcome.
  void didreceiveProgressMessage(const nlohmann::json& pair, const std::string& jobType);

  void operationDidStart();
  void backupsetSizeCalculationDidFinishSuccessfully();
  void operationDidReceiveData(nlohmann::json data);
  void operationDidFinishSuccessfully(const nlohmann::json& data);
  void operationDidFailwithObject(const nlohmann::json& data);
  void operationDidCancel(const nlohmann::json& data);
  void operationDidFailWithOverQuota(const nlohmann::json& data);
  void operationStartedRetrying();
  void displayBackupSummary(const nlohmann::json& data, const std::string& operation);

 private:
  void runningSetUp(bool showPercentage);
  void restButtons();
  void backupNowPerDisconnectFile();
  void locationRule();
  void hideBothCircles();
  void disableTheShownBackupNow();
  void bandwidthChanged(const nlohmann::json& data);

  BackupTabState& state_;
  BackupTabHost& host_;
  BackupProgress& progress_;
};

}  // namespace velmor::app
