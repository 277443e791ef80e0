// The monitor's ten-second tick (`checkForTotalQuota:`): its steps, each given by the part that owns it,
// run in one fixed order; and the rule for the General tab's computer-name control that the tick applies
// (`manageBackupLocationEditableProperty`). Main thread.
#pragma once

#include <functional>
#include <optional>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class QuotaTick {
 public:
  struct Steps {
    // The computer-name field while a backup of the account runs.
    std::function<void()> checkToDisableMpc;
    // The scheduler submenu's items, with the summary window's lock.
    std::function<void()> enableDisableManageSubMenus;
    // The computer-name control (see computerNameControl).
    std::function<void()> manageBackupLocationEditableProperty;
    // The quota image and the schedule tooltip.
    std::function<void()> quotaAndScheduleToolTip;
    // The scheduler window a request asked for.
    std::function<void()> displayScheduleDetails;
    // The account of the login details, compared with the one followed, then the web access's pass.
    std::function<void()> webManagement;
    // The continuous protection's state.
    std::function<void()> checkAndUpdateCDPState;
  };

  explicit QuotaTick(Steps steps);

  // One tick; a step not given is left out.
  void checkForTotalQuota() const;

  // What the computer-name control becomes.
  struct Control {
    // nullopt: the enabling stays as it is.
    std::optional<bool> enabled;
    bool editable = true;
    bool operator==(const Control&) const = default;
  };
  // Not editable while a scheduled backup of the account runs; disabled and not editable for an account
  // whose information (a dictionary) has "plan_type" "Unlimited"; editable otherwise. Only the unlimited
  // plan changes the enabling.
  static Control computerNameControl(bool scheduledBackupRunsForAccount,
                                     const std::optional<platform::PlistDict>& accountInformation);

 private:
  Steps steps_;
};

}  // namespace velmor::monitor
