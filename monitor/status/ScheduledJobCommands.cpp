#include "monitor/status/ScheduledJobCommands.h"

#include <filesystem>
#include <utility>

#include "common/foundation/ClientLinkMessage.h"
#include "monitor/link/MonitorDaemonLink.h"
#include "monitor/status/StatusMenuRules.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {

ScheduledJobCommands::ScheduledJobCommands(ScheduledJobHost& host, std::string schedulesStateFile)
    : host_(host), schedulesStateFile_(std::move(schedulesStateFile)) {}

bool ScheduledJobCommands::writeSchedulesState(const std::string& state) {
  // The user's own file: 0600 in a 0700 folder.
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(schedulesStateFile_).parent_path();
  if (!folder.empty() && std::filesystem::create_directories(folder, ignored))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  return platform::SecureFile::writeAtomically(schedulesStateFile_, state, 0600).ok();
}

void ScheduledJobCommands::pauseResume(int itemTag, const std::string& itemTitle) {
  if (itemTag != kPauseResumeItemTag) return;
  if (StatusMenuRules::pauseResumeAction(itemTitle) == MonitorDaemonLink::kPause) {
    host_.sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kPause);
    host_.receivedPauseForScheduleOperationWithData();
  } else {
    host_.sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kResume);
    host_.resetViewAfterPauseForScheduleOperationWithData();
  }
}

void ScheduledJobCommands::statusIconClicked() {
  host_.restoreStatusMenu();
  host_.setSchedulerItemTitle(kPauseResumeItemTag, "Pause the scheduled job");
  host_.setStatusMenuIconForState(0);
  host_.setStatusMenuToolTipWithMessage(host_.scheduleOperationType() == 1 ? "Scheduled Restore is in progress."
                                                                          : "Scheduled Backup is in progress.");
  // The daemon acts on the core-operation resume only; its bandwidth files stay its own.
  host_.sendDataToDaemonForCoreOperationWithDetails(nullptr, MonitorDaemonLink::kResume);
  host_.sendData(ClientLinkMessage::make("SetResumeState", ""), MonitorDaemonLink::kResumeStateTag);
  writeSchedulesState("1");
  if (host_.scheduledJobInProgress()) host_.markNextScheduledItemRunning();
  host_.sendData(ClientLinkMessage::make("OpenDesktopNotification", ""), 0);
}

std::string ScheduledJobCommands::removeAllSchedules(const std::string& itemTitle) {
  const auto next = StatusMenuRules::removeAllSchedules(itemTitle);
  host_.setSchedulerItemTitle(kEnableAllItemTag, next.title);
  writeSchedulesState(next.state);
  return next.title;
}

}  // namespace velmor::monitor
