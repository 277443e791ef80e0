#include "app/shell/ShellDesktopServices.h"

#include <QDesktopServices>
#include <QUrl>
#include <string>

#include "app/login/MonitorLauncher.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Format.h"

namespace velmor::app {

// The person running the application is the monitor's user: its processes are looked at, whatever the
// console session says (a desktop without a seat has none).
bool ShellDesktopServices::monitorRuns() const { return MonitorLauncher().runs(); }

void ShellDesktopServices::postNotification(std::string_view name) {
  platform::DistributedNotificationCenter::defaultCenter().post(name);
}

void ShellDesktopServices::startMonitor() {
  if (!openMonitor()) startMonitorByName();
}

bool ShellDesktopServices::openMonitor() { return MonitorLauncher().ensureRunning(); }

// The monitor is started only from its installed path (openMonitor); a program of its name found on the
// search path could be anyone's, so the fallback only reports the failure.
bool ShellDesktopServices::startMonitorByName() {
  const std::string name = DKLocalizedString("MonitorName");
  DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
      platform::format("could not start the monitor %@ (%@)", name, DKLocalizedString("MonitorExecPath")),
      true);
  return false;
}

void ShellDesktopServices::openAddress(std::string_view address) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(std::string(address))));
}

}  // namespace velmor::app
