// The owner of a log viewer (the monitor's log window, the application's main controller). Main thread.
#pragma once

namespace velmor::widgets {

class LogViewOwner {
 public:
  virtual ~LogViewOwner() = default;
  virtual void showLogsWindow() {}
  virtual void manageSchedules() {}
};

}  // namespace velmor::widgets
