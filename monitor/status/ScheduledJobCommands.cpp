/*
 * Turns clicks in the status menu into requests to the daemon, changes of the view through the
 * host, and the text of the schedules-state file. No paused or disabled flag is kept here:
 * pauseResume() and removeAllSchedules() choose their action from the title the item shows, so a
 * title is state and must change together with what it stands for.
 */
#include "monitor/status/ScheduledJobCommands.h"

#include <utility>

#include "common/foundation/ClientLinkMessage.h"
#include "monitor/link/MonitorDaemonLink.h"
#include "monitor/status/MonitorUserFiles.h"
#include "monitor/status/StatusMenuRules.h"

namespace velmor::monitor {

ScheduledJobCommands::ScheduledJobCommands(ScheduledJobHost& host, std::string schedulesStateFile)
    : host_(host), schedulesStateFile_(std::move(schedulesStateFile)) {}

// An object made with an empty file path writes nothing and gets false here.
bool ScheduledJobCommands::writeSchedulesState(const std::string& state) {
  return MonitorUserFiles::write(schedulesStateFile_, state);
}

void ScheduledJobCommands::pauseResume(int itemTag, const std::string& itemTitle) {
  if (itemTag != kPauseResumeItemTag) return;
  // As the progress window's button: the view changes only when the daemon was asked.
  if (StatusMenuRules::pauseResumeAction(itemTitle) == MonitorDaemonLink::kPause) {
    if (host_.sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kPause))
      host_.receivedPauseForScheduleOperationWithData();
  } else if (host_.sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kResume)) {
    host_.resetViewAfterPauseForScheduleOperationWithData();
  }
}

void ScheduledJobCommands::statusIconClicked() {
  // The menu is restored before its item, icon and tooltip are set. The title matters beyond its
  // look, as pauseResume() reads its next action from it.
  host_.restoreStatusMenu();
  host_.setSchedulerItemTitle(kPauseResumeItemTag, "Pause the scheduled job");
  host_.setStatusMenuIconForState(0);
  host_.setStatusMenuToolTipWithMessage(host_.scheduleOperationType() == 1 ? "Scheduled Restore is in progress."
                                                                          : "Scheduled Backup is in progress.");
  // The daemon acts on the core-operation resume only; its bandwidth files stay its own.
  host_.sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kResume);
  host_.sendData(ClientLinkMessage::make("SetResumeState", ""), MonitorDaemonLink::kResumeStateTag);
  writeSchedulesState("1");
  // Without a job in progress there is nothing to mark as running.
  if (host_.scheduledJobInProgress()) host_.markNextScheduledItemRunning();
  host_.sendData(ClientLinkMessage::make("OpenDesktopNotification", ""), 0);
}

std::string ScheduledJobCommands::removeAllSchedules(const std::string& itemTitle) {
  // The new title and the text for the file come from one decision on the old title, which keeps
  // the menu and the file in step.
  const auto next = StatusMenuRules::removeAllSchedules(itemTitle);
  host_.setSchedulerItemTitle(kEnableAllItemTag, next.title);
  writeSchedulesState(next.state);
  return next.title;
}

}  // namespace velmor::monitor
