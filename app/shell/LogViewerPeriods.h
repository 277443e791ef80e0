// What the shell asks of the application's log viewer: follow a period chosen elsewhere (the monitor's
// four period notices, by name). The viewer itself is its own screen's; this default does nothing.
// Main thread only.
#pragma once

#include <string>

namespace velmor::app {

class LogViewerPeriods {
 public:
  virtual ~LogViewerPeriods() = default;
  // The notice's name: one of the keys "ShowLastWeekLogs", "ShowLastTwoWeeksLogs", "ShowLastOneMonthLogs",
  // "ShowLogsFromTheBeginning" as the resource names them.
  virtual void sortLogs(const std::string& notice) { (void)notice; }
};

}  // namespace velmor::app
