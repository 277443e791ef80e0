#include "app/shell/MainWindowPresses.h"

#include "app/login/LoginViewController.h"
#include "app/shell/VDTabViewController.h"

namespace velmor::app {

void MainWindowPresses::hideDisconnectView(QPoint at) {
  // The panel lies inside the main window: a press on one of its buttons must reach that button, and one
  // on the account button lets that button close the panel.
  if (login_ && !login_->accountPanelHolds(at)) login_->closeDisconnectWindow();
}

void MainWindowPresses::hideVisualHelp(QPoint at) {
  if (!tabs_.isDisplayingVisualHelp()) return;
  QPushButton* button = tabs_.visualHelpButton();
  const QRect frame(button->mapTo(button->window(), QPoint(0, 0)), button->size());
  if (!frame.contains(at)) tabs_.hideVisualHelp();
}

void MainWindowPresses::hideEnableAllScheduleJobsButton(QPoint) { tabs_.hideEnableAllScheduleJobsWindow(); }

}  // namespace velmor::app
