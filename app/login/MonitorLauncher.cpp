#include "app/login/MonitorLauncher.h"

#include <QProcess>
#include <utility>

#include "common/apphelpers/AppLocalizedString.h"
#include "platform/Process.h"

namespace velmor::app {

MonitorLauncher::MonitorLauncher() : MonitorLauncher(Options{}) {}

MonitorLauncher::MonitorLauncher(Options options) : options_(std::move(options)) {
  const auto orResource = [](std::string& value, const char* key) {
    if (value.empty()) value = DKLocalizedString(key);
    // A key the resource lacks comes back as itself.
    if (value == key) value.clear();
  };
  orResource(options_.monitorName, "MonitorName");
  orResource(options_.monitorPath, "MonitorExecPath");
  orResource(options_.monitorResource, "MonitorResourceFolder");
}

bool MonitorLauncher::runs() const {
  return !options_.monitorName.empty() &&
         !platform::Process::pidsForExecutable(options_.monitorName, options_.uid, options_.procRoot).empty();
}

QProcessEnvironment MonitorLauncher::environmentFor(QProcessEnvironment own,
                                                    const std::string& monitorResource) {
  own.remove(QStringLiteral("VELMOR_BUNDLE_DIR"));
  if (monitorResource.starts_with('/'))
    own.insert(QStringLiteral("VELMOR_BUNDLE_DIR"), QString::fromStdString(monitorResource));
  return own;
}

bool MonitorLauncher::ensureRunning() {
  if (runs()) return true;
  // Only the installed program by its absolute path, never a program of that name found on the search path.
  if (!options_.monitorPath.starts_with('/')) return false;
  QProcess process;
  process.setProgram(QString::fromStdString(options_.monitorPath));
  process.setProcessEnvironment(
      environmentFor(QProcessEnvironment::systemEnvironment(), options_.monitorResource));
  // Started detached: it has exec'd when this returns, so the next check sees it.
  return process.startDetached();
}

}  // namespace velmor::app
