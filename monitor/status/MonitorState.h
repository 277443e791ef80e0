// The monitor's one set of state: the account signed in and the profile served, the plan flags, and the
// flags of the update, the scheduled job's progress and the quota image. The controller owns it and sets
// it at start; each part that keeps a flag keeps it here, so every part reads the same values. A part made
// without one (in its own tests) keeps a set of its own. Main thread.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::monitor {

struct MonitorState {
  // The account: the login details while signed in (nullopt signed out), the profile this monitor serves
  // (the user of the process), and the account name the web-access pass last returned.
  std::optional<platform::PlistDict> mUserDetails;
  std::string loggedInProfile;
  std::string mPreviouslyLoggedInUser;
  // The plan of the signed-in account, as its plan files said at sign-in.
  bool mIsPersonalUser = false;
  bool mIsBusinessUser = false;
  bool mIsUnlimitedUser = false;
  // The daemon's "ScheduledBackupStatus": a scheduled operation runs.
  bool isOperationInProgress = false;
  bool isDarkModeEnabled = false;

  // The update: a console order, a silent install, one check or download at a time; the version and setup
  // name the service gave; the date file of the next check.
  bool isRemoteInstall = false;
  bool isForceSilentInstall = false;
  bool isupdaterunning = false;
  std::string version;
  std::string setupName;
  std::string datefile;

  // The scheduled job's progress window.
  bool monitorLaunched = true;
  bool isSchedulePaused = false;
  bool progressStarted = false;
  bool scheduleBackupRunning = false;
  bool isProgressAnimating = false;
  bool restore = false;

  // The quota image: the menu was opened since the quota was exceeded.
  bool isMonitorClickedAfterQuotaExceed = false;
};

}  // namespace velmor::monitor
