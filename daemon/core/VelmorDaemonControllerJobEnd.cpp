// The controller's older job-end message (what it reads of the older job and whom it tells) and the older
// runner's account checks.
#include <nlohmann/json.hpp>

#include "daemon/core/OlderJobStops.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/legacy/JobEndMessage.h"
#include "daemon/legacy/OlderAccountChecks.h"

namespace velmor::daemon {

void VelmorDaemonController::makeJobEndMessage() {
  JobEndMessage::Host host;
  host.job = [this] {
    const OlderJobState state = olderJobStops_->state();
    JobEndMessage::Job job;
    job.gVelmorUserName = gVelmorUserName();
    job.guserName = guserName();
    // The older job's own account and operation: its end message names them.
    job.CurrentSchedulerUser = state.scheduleUser;
    job.ScheduleOpType = state.jobOperation;
    job.scheduleVelmorUserName = state.jobAccount;
    job.mISCDPBackupRunning = state.mISCDPBackupRunning;
    job.mIsLocalBackup = state.mIsLocalBackup;
    job.isRestore = state.isRestore;
    job.mIsBackupRunning = state.mIsBackupRunning;
    return job;
  };
  host.sendToAllMonitors = [this](const nlohmann::json& m, int tag) { sendToAllMonitors(m, tag); };
  host.sendToApplicationsOfAccount = [this](const nlohmann::json& m, int tag, std::string_view account) {
    sendToApplicationsOfAccount(m, tag, account);
  };
  host.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  host.userLoggedInProfile = [this](std::string_view profile) {
    return registry_.userLoggedInProfile(profile).value_or("");
  };
  host.isDedupServerForUserName = [this](std::string_view account) {
    return registry_.isDedupServerForUserName(account);
  };
  // The older job's record batches and bandwidth timer are its own; the live daemon runs neither.
  jobEndMessage_ = std::make_unique<JobEndMessage>(std::move(host));

  OlderAccountChecks::Host checks;
  checks.isDaemonStartedWithin5mins = [this] { return isDaemonStartedWithin5mins(); };
  checks.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  checks.getZTSSrvPort = [this](std::string_view profile) { return getZTSSrvPort(profile); };
  olderAccountChecks_ = std::make_unique<OlderAccountChecks>(std::move(checks));
}

}  // namespace velmor::daemon
