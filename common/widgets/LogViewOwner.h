// The owner of a log viewer (the monitor's log window, the application's main controller). Main thread.
#pragma once

namespace velmor::widgets {

class LogViewOwner {
 public:
  virtual ~LogViewOwner() = default;
  virtual void showLogsWindow() {}
  virtual void manageSchedules() {}
  // The service's help page for logs ("log.htm" of the online help, on the owner's help host).
  virtual void onlineHelp() {}
};

}  // namespace velmor::widgets
