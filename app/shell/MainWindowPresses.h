// What a press anywhere in the main window closes first: the login screen's sign-out window (unless the
// press is in it or on the button that opens it), the tab list's visual help (unless the press is on its
// own button) and its "Enable all scheduled jobs" pop-up. There is no sync screen, so its status button has
// nothing to hide. GUI thread only.
#pragma once

#include "app/shell/VDMainWindowDelegate.h"

namespace velmor::app {

class LoginViewController;
class VDTabViewController;

class MainWindowPresses : public VDMainWindowDelegate {
 public:
  // Neither is owned; both outlive this.
  MainWindowPresses(VDTabViewController& tabs, LoginViewController* login) : tabs_(tabs), login_(login) {}

  void hideDisconnectView(QPoint at) override;
  void hideVisualHelp(QPoint at) override;
  void hideEnableAllScheduleJobsButton(QPoint at) override;

 private:
  VDTabViewController& tabs_;
  LoginViewController* login_;
};

}  // namespace velmor::app
