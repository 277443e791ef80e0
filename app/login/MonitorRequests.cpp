#include "app/login/MonitorRequests.h"

#include <unistd.h>

#include "app/login/MonitorLauncher.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {

MonitorRequests::MonitorRequests(Options options) : options_(std::move(options)) {
  const auto orResource = [](std::string& value, const char* key) {
    if (value.empty()) value = DKLocalizedString(key);
  };
  orResource(options_.monitorName, "MonitorName");
  orResource(options_.monitorPath, "MonitorExecPath");
  orResource(options_.commandFilePath, "MonitorLaunchPath");
  orResource(options_.openPreferencesNotification, "OpenPreferencesNotification");
  orResource(options_.disablePreferencesText, "DisablePreferencesNotification");
  options_.commandFilePath = platform::Paths::standardize(options_.commandFilePath);
  const MonitorLauncher::Options launch{options_.monitorName, options_.monitorPath, {}, options_.consoleUid};
  if (!options_.isMonitorRunning)
    options_.isMonitorRunning = [launch] { return MonitorLauncher(launch).runs(); };
  if (!options_.launchMonitor)
    options_.launchMonitor = [launch] { return MonitorLauncher(launch).ensureRunning(); };
  if (!options_.post)
    options_.post = [](const std::string& name, const platform::PlistDict& info) {
      return platform::DistributedNotificationCenter::defaultCenter().post(name, info);
    };
  if (!options_.trace)
    options_.trace = [](const std::string& line) {
      DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
    };
}

void MonitorRequests::startWith(const std::string& command) {
  if (options_.isMonitorRunning()) return;
  if (!options_.launchMonitor()) options_.trace("The menu-bar monitor could not be started");
  if (!platform::SecureFile::writeAtomically(options_.commandFilePath, command, 0600))
    options_.trace("The monitor's command file could not be written");
}

void MonitorRequests::openPreferences(bool fromProxyButton) {
  startWith(fromProxyButton ? options_.disablePreferencesText : std::string());
  options_.post(options_.openPreferencesNotification, {});
}

void MonitorRequests::sendErrorReport() {
  startWith(kErrorReportCommand);
  options_.post(options_.openPreferencesNotification,
                {{platform::DistributedNotificationCenter::kObjectKey, platform::PlistValue(std::string(kErrorReportCommand))}});
}

}  // namespace velmor::app
