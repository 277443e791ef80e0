// The tab list's answers that the desktop itself gives, before the screens are built: whether the monitor
// runs for the console user, a notification to it over the session bus, starting it, and opening a web
// address in the user's browser. The rest keeps TabListScreens' defaults. GUI thread only.
#pragma once

#include <string_view>

#include "app/shell/TabListScreens.h"

namespace velmor::app {

class ShellDesktopServices : public TabListScreens {
 public:
  bool monitorRuns() const override;
  void postNotification(std::string_view name) override;
  // The program at "MonitorExecPath", started on its own; else the one named "MonitorName" on the path.
  void startMonitor() override;
  bool openMonitor();
  bool startMonitorByName();
  void openAddress(std::string_view address) override;
};

}  // namespace velmor::app
