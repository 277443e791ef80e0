// The state of the older in-controller job, one job at a time, grouped as the driver uses it. Owned by
// LegacyJobPath; changed under its controller lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmor::daemon {

// The old progress window's pause button, kept as plain state (the daemon shows no window): a title of
// one blank while the job runs, two while it is paused.
struct LegacyPauseButton {
  std::string title = " ";
  std::string image = "VD_pause.png";
  std::string toolTip = "Pause backup operation";
  int tag = 0;
};

// The old window's throttle controls as plain state: the check box (on also shows the auto-pause note)
// and the percentage shown in the value field and the slider.
struct LegacyThrottleControls {
  bool enabled = false;
  long value = 0;
};

struct LegacyJobState {
  // The account and its servers.
  bool mIsRunning = false;
  bool mIsZTSUser = false;
  std::string gServerName;       // storage server
  std::string guserName;         // account user name on the service
  std::string gPasswordString;   // the account password, in memory only
  std::string gQuotaServerName;  // web server of the account's scripts
  std::string gVelmorUserName;   // the account the daemon works for
  std::string scheduleAccount;   // the scheduled job's account (its velmorUserName)
  std::string jobProfile;        // the local user whose files the job reads and writes
  std::string mDestinationPath;
  // What the engines' error text has told of the running job.
  bool isQuotaExceeded = false;
  bool isUnderMaintenance = false;
  bool isUnauthorized = false;
  bool mIsCutoffBackup = false;  // the job was stopped at its cut-off
  int mFailureCount = 0;
  // The per-session file counters start again.
  void resetBackupCountVariables() { mFailureCount = 0; }

  // Progress window and pause.
  bool isProgressActivated = false;
  bool isPause = false;
  LegacyPauseButton pauseButton;
  std::string mCurrentThrottleValue;
  std::optional<std::chrono::steady_clock::time_point> mPauseStarted;
  double mTotalPausedTime = 0;
  std::string CurrentSchedulerUser;
  std::string mCurrentBandWidthKey;
  std::string mBandwidthThrottingValue;  // the window's label text ("40 %")
  LegacyThrottleControls throttleControls;
};

}  // namespace velmor::daemon
