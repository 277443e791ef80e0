#include "app/shell/ShellDesktopServices.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>
#include <string>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ProcessLookup.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Format.h"

namespace velmor::app {

bool ShellDesktopServices::monitorRuns() const {
  const auto console = velmor::DKUtility::currentConsoleUserName();
  return console && velmor::processIDsForUserName(DKLocalizedString("MonitorName"), *console) > 0;
}

void ShellDesktopServices::postNotification(std::string_view name) {
  platform::DistributedNotificationCenter::defaultCenter().post(name);
}

void ShellDesktopServices::startMonitor() {
  if (!openMonitor()) startMonitorByName();
}

bool ShellDesktopServices::openMonitor() {
  const std::string program = DKLocalizedString("MonitorExecPath");
  return program.starts_with('/') && QProcess::startDetached(QString::fromStdString(program), {});
}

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
