// The controller's older notices: the failed-days and no-scheduled-jobs notices and the battery facts of the
// older in-controller job path.
#include <nlohmann/json.hpp>

#include "daemon/core/BackupFailureNotices.h"
#include "daemon/core/BatteryStatus.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/VelmorDaemonController.h"

namespace velmor::daemon {

void VelmorDaemonController::makeOlderNotices() {
  BackupFailureNotices::Host noticesHost;
  noticesHost.sendToAllMonitors = [this](const nlohmann::json& m, int tag) { sendToAllMonitors(m, tag); };
  noticesHost.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  noticesHost.desktopNotificationDetails = [this](std::string_view account) {
    return olderJobStops_->constructDetailsforDesktopNotificationWindowForUser(account);
  };
  backupFailureNotices_ = std::make_unique<BackupFailureNotices>(std::move(noticesHost));
  BatteryStatus::Host batteryHost;
  batteryHost.sessionLogPath = [this] { return olderJobStops_->state().mSessionFilePath; };
  batteryHost.appendToSessionLog = [this](const std::string& path, const std::string& text) {
    olderJobStops_->appendText(path, text);
  };
  batteryStatus_ = std::make_unique<BatteryStatus>(std::move(batteryHost));
}

}  // namespace velmor::daemon
