// The status menu's commands for the scheduled job: pause or resume it, the resume from the status item,
// and all schedules off and on. The daemon writes pause.txt itself on the pause and resume it is asked for,
// so the monitor asks it (core operations 1 and 2) and writes only the schedules-state file. Main thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::monitor {

class ScheduledJobHost {
 public:
  virtual ~ScheduledJobHost() = default;
  virtual bool sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action) = 0;
  virtual bool sendData(const nlohmann::json& message, int tag) = 0;
  // The progress window's paused and resumed views.
  virtual void receivedPauseForScheduleOperationWithData() = 0;
  virtual void resetViewAfterPauseForScheduleOperationWithData() = 0;
  virtual void setSchedulerItemTitle(int tag, const std::string& title) = 0;
  virtual void setStatusMenuIconForState(int state) = 0;
  virtual void setStatusMenuToolTipWithMessage(const std::string& message) = 0;
  virtual void restoreStatusMenu() = 0;
  // The scheduler's followed job: whether one runs, its type (1 a restore), and marking it running.
  virtual bool scheduledJobInProgress() = 0;
  virtual int scheduleOperationType() = 0;
  virtual void markNextScheduledItemRunning() = 0;
};

class ScheduledJobCommands {
 public:
  // Requires: host outlives this. schedulesStateFile: the file of SchedulerStatusInfoPath.
  ScheduledJobCommands(ScheduledJobHost& host, std::string schedulesStateFile);

  // `pauseResume:` for the item of that tag and title; other items are ignored.
  void pauseResume(int itemTag, const std::string& itemTitle);
  // `statusIconClicked:`: the resume from the status item.
  void statusIconClicked();
  // `removeAllSchedules:`: returns the item's new title.
  std::string removeAllSchedules(const std::string& itemTitle);

 private:
  bool writeSchedulesState(const std::string& state);

  ScheduledJobHost& host_;
  std::string schedulesStateFile_;
};

}  // namespace velmor::monitor
