// The Backup tab's scans of the set: dedup accounts ask the daemon to enumerate the online set ("Enumeration"
// with its type and markers), the dedup size file is reduced to the kind of each path before a scan, and the
// status line under the set shows the scanned file or "Initializing...". Holds the tab's state, host and
// countdown as plain references the tab keeps alive. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/BackupCountdown.h"
#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabState.h"

namespace velmor::app {

class EnumerationRequests {
 public:
  EnumerationRequests(BackupTabState& state, BackupTabHost& host, BackupCountdown& countdown)
      : state_(state), host_(host), countdown_(countdown) {}

  // The next request is an "EnumerationNow"; asked for by the settings or exclusion screens.
  void setEnumNow(bool value) { enumNow_ = value; }
  bool enumNow() const { return enumNow_; }
  void setIsCallFromSetting(bool value) { isCallFromSetting_ = value; }
  bool isCallFromSetting() const { return isCallFromSetting_; }

  // A scan of the set, of the files given, or with one marker ("FirstTimeLogin", "ExcludeSettings",
  // "NewBucketOrAdoption"); nothing for an account without dedup status on.
  void startEnumerationForFiles(const std::optional<std::vector<std::string>>& list);
  // The dedup size file keeps, for each path, only whether it is a file.
  void deletePlistData();

  // The daemon's "enumDisplayFile" (details, true) and "scanningStatus" "stop" (nullopt, false).
  void showEnumerationProgressWithDetails(const std::optional<nlohmann::json>& details, bool state);
  void setInitializingDBStatus();
  // The status line's tool tip (the scanned file's whole name).
  const std::string& statusToolTip() const { return state_.statusLineToolTip; }

 private:
  bool onlineBackupShown() const { return state_.mBackupRunning && !state_.isNetworkDriveBackup; }
  void resetCounters();
  void hideTimerInfo();

  BackupTabState& state_;
  BackupTabHost& host_;
  BackupCountdown& countdown_;
  bool enumNow_ = false;
  bool isCallFromSetting_ = false;
};

}  // namespace velmor::app
