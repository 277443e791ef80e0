// The scheduled job's progress as the monitor shows it: the daemon's progress messages (already filtered
// to the followed job) build, fill, pause, resume and close the progress window; its buttons pause, resume
// and stop the job through the daemon; the pause shows in the status item, the scheduler submenu and the
// schedules-state file. The window opens only when the person asks. Also keeps the computer-name field
// disabled while a backup of the signed-in account runs. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "monitor/prefs/MonitorPreferences.h"
#include "monitor/progress/ScheduleProgressWindow.h"
#include "monitor/scheduler/MonitorScheduler.h"
#include "monitor/status/MonitorState.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

// What the progress reaches outside its window; empty defaults except the request.
class ScheduleProgressHost {
 public:
  virtual ~ScheduleProgressHost() = default;
  // The scheduled job's core operation (1 pause, 2 resume); false when the link did not take it.
  virtual bool sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action) = 0;
  virtual void setSchedulerItemTitle(int /*tag*/, const std::string& /*title*/) {}
  virtual void setPauseState(bool /*paused*/) {}
  virtual void setStatusMenuIconForState(int /*state*/) {}
  virtual void setStatusMenuToolTipWithMessage(const std::string& /*message*/) {}
  // `launchApplication:`: the windowed application shows its own progress.
  virtual void launchApplication() {}
  // `cancelBackupFromSubmenu:`.
  virtual void cancelBackupFromSubmenu() {}
};

class ScheduleProgress {
 public:
  struct Options {
    // The schedules-state file (SchedulerStatusInfoPath) and the daemon's CurrentJobs file.
    std::string schedulesStateFile;
    std::string currentJobsFile;
    // The login details as they are now (path id 2); nullopt while signed out.
    std::function<std::optional<platform::PlistDict>()> loginDetails;
    // The account is a dedup one.
    std::function<bool()> isDedupServer;
    // The value of ScheduledBackupProgressString: a title format with two placeholders.
    std::string titleFormat = "%@ - Scheduled %@ job";
    std::function<void(const std::string&)> trace;
    // The monitor's state, where the progress keeps its flags; one of its own when null.
    MonitorState* state = nullptr;
  };

  // Requires: host, scheduler and preferences outlive this.
  ScheduleProgress(Options options, ScheduleProgressHost& host, MonitorScheduler& scheduler,
                   MonitorPreferences& preferences);
  ~ScheduleProgress();

  ScheduleProgressWindow& window() { return *window_; }

  // The progress handlers by progressType: 0, 1, 2, 3, 4, 5 and 6.
  void operationStartedWithData(const nlohmann::json& message);
  void operationReceivedProgressDataWithData(const nlohmann::json& message);
  void operationEnumCompletedWithData(const nlohmann::json& message);
  void showRetrying();
  void receivedPauseForScheduleOperationWithData();
  void resetViewAfterPauseForScheduleOperationWithData();
  void didReceiveCompleteOperationProgress(const nlohmann::json& message);

  void setUIForScheduleProgressWithData(const nlohmann::json& message);
  void showProgressForScheduleOperationWithData(const nlohmann::json& message);
  void resetSchedulerProgress();
  void reSetSchedulerProgressWindow();

  // The pause button's action, also the daemon's pause and resume: tag 1 pauses, any other resumes. The
  // view changes only when the link took the request.
  void SCpauseresume(int senderTag);
  void SCstop();
  // `showSchedulerProgress:`: the followed job's window comes to the front.
  void showSchedulerProgress();
  // `showOngoingProgress:`: this window for a scheduled job, the application for the account's others.
  void showOngoingProgress();
  // `checkToDisableMpc`.
  void checkToDisableMpc();

  bool scheduleBackupRunning() const { return state_.scheduleBackupRunning; }
  bool isSchedulePaused() const { return state_.isSchedulePaused; }
  bool progressStarted() const { return state_.progressStarted; }
  bool isRestore() const { return state_.restore; }
  // Until the first started message a progress message builds the window first.
  void setMonitorLaunched(bool launched) { state_.monitorLaunched = launched; }

 private:
  std::string loginText(const char* key) const;
  void writeSchedulesState(const std::string& state);
  // The resumed view; the schedules-state file gets "1" always, or (at a job's end) only over a pause.
  void resumedView(bool overAnyState);
  void orderFront();

  Options options_;
  ScheduleProgressHost& host_;
  MonitorScheduler& scheduler_;
  MonitorPreferences& preferences_;
  std::unique_ptr<ScheduleProgressWindow> window_;
  std::unique_ptr<MonitorState> ownState_;
  MonitorState& state_;
  int operationType_ = 0;
  // The job's percentage text was traced once.
  bool percentageTraced_ = false;
};

}  // namespace velmor::monitor
