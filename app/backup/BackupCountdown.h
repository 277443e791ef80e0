// The Backup tab's next-backup countdown: the daemon sends the whole minutes left before its start-backup
// timer starts a backup, and in the last minute the tab counts the seconds down itself. The text goes to the
// set's status line (unless a scan is shown there) and to the info button's tool tip; while an online backup
// is shown the line is hidden. Holds the tab's state and host as plain references the tab keeps alive. Main
// thread only.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabState.h"

namespace velmor::app {

class BackupCountdown {
 public:
  BackupCountdown(BackupTabState& state, BackupTabHost& host) : state_(state), host_(host) {}

  // The daemon's {"timerCount": minutes}, the tab's own {"timerCount": seconds, "inSeconds": 1}, or nullopt
  // to stop the countdown.
  void updateTimerDetails(const std::optional<nlohmann::json>& details);
  void updateTimerDetailsInSeconds();
  void displayTimerString();
  void invalidateSecondsTimer();
  static std::string timerStringText(long long count, bool inSeconds);

 private:
  // An online backup other than the network drive's is shown.
  bool onlineBackupShown() const { return state_.mBackupRunning && !state_.isNetworkDriveBackup; }

  BackupTabState& state_;
  BackupTabHost& host_;
};

}  // namespace velmor::app
