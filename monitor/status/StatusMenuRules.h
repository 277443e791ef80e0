// The rules of the status item and its menus, apart from the widgets: which image each icon state shows,
// which items are enabled or shown before the menu opens, the scheduler submenu's titles and enabling, and
// what the pause-or-resume and all-schedules items ask for. Plain values in, plain values out.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::monitor {

inline constexpr int kSchedulesItemTag = 2013;
inline constexpr int kWebAccessItemTag = 310;
inline constexpr int kProtectionItemTag = 320;
inline constexpr int kProgressItemTag = 335;
inline constexpr int kUpgradeItemTag = 100;
inline constexpr int kUpgradePlanItemTag = 101;
inline constexpr int kUpgradeSecondItemTag = 102;
inline constexpr int kNeedsSchedulesItemTag = 9112013;
inline constexpr int kPauseResumeItemTag = 9122013;
inline constexpr int kNeedsRunningJobItemTag = 9132013;
inline constexpr int kEnableAllItemTag = 9142013;

class StatusMenuRules {
 public:
  // What the image of a state depends on.
  struct IconInputs {
    bool monochrome = false;
    bool dark = false;
    // A scheduled job is followed and its pause.txt reads true.
    bool paused = false;
    // The account's sync-state entry is true.
    bool syncState = false;
  };
  // The resource keys of the images to set, and the tooltip to set; empty: left as it is.
  struct Icon {
    std::string image;
    std::string alternateImage;
    std::string tooltip;
  };
  static Icon iconForState(int state, const IconInputs& inputs);

  // Whether pause.txt's text reads as true (its leading number, or "yes"/"true").
  static bool readsAsTrue(const std::string& text);

  // Whether the CurrentJobs dictionary lists, for the account, an interactive, scheduled or dedup
  // continuous-protection operation.
  static bool isAnyOperationRunningForUser(const platform::PlistDict* currentJobs, const std::string& account);

  struct OpenInputs {
    bool operationRunning = false;
    bool applicationRunning = false;
    bool followingScheduledJob = false;
    bool progressWindowVisible = false;
    bool unlimitedPlan = false;
    // The account-type file's text; nullopt when it cannot be read.
    std::optional<std::string> accountType;
  };
  struct OpenState {
    bool progressEnabled = false;
    bool upgradeItemsShown = false;
  };
  static OpenState menuWillOpen(const OpenInputs& inputs);

  // What signing in shows and enables.
  struct SignInInputs {
    bool storageServiceAccount = false;
    bool anyPlanFlag = false;
    bool operationRunning = false;
    bool applicationRunning = false;
  };
  struct SignInItems {
    bool progressEnabled = false;
    bool upgradeItemsShown = false;   // 101 and 102
    bool webAccessShown = false;      // 310
    bool protectionShown = false;     // 320, also its enabling
  };
  static SignInItems signIn(const SignInInputs& inputs);
  // Whether the account-type file allows the upgrade button: read, not "true", and no unlimited plan.
  static bool upgradeButtonShown(const std::optional<std::string>& accountType, bool unlimitedPlan);

  struct SchedulerSubmenu {
    std::string enableAllTitle;
    bool needsSchedulesEnabled = true;
    bool pauseResumeEnabled = false;
    bool needsRunningJobEnabled = false;
    bool enableAllEnabled = true;
  };
  // The titles from the schedules-state text, the enabling from the scheduler's running job (nullopt:
  // none; 0 a backup, 1 a restore).
  static SchedulerSubmenu schedulerSubmenu(const std::string& schedulesState, std::optional<int> runningJobType);

  // The action the pause-or-resume item asks for: 1 pause while its title offers a pause, else 2 resume.
  static int pauseResumeAction(const std::string& itemTitle);
  // `removeAllSchedules:`: the item's new title and the schedules-state text to write.
  struct AllSchedules {
    std::string title;
    std::string state;
  };
  static AllSchedules removeAllSchedules(const std::string& itemTitle);
};

}  // namespace velmor::monitor
