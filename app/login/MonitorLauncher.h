// Starting the tray monitor for the person running the application: only when none of that user's
// processes runs the monitor's executable, only the installed program by its absolute path, and with the
// monitor's own resource folder, never the application's (this process's VELMOR_BUNDLE_DIR is not passed
// on). Every path of the application that wants the monitor goes through one launcher, so one sign-in leaves
// one monitor. Main thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <string>

namespace velmor::app {

class MonitorLauncher {
 public:
  struct Options {
    // The resource's values when empty: "MonitorName", "MonitorExecPath", "MonitorResourceFolder".
    std::string monitorName, monitorPath, monitorResource;
    uid_t uid = ::getuid();
    std::string procRoot = "/proc";
  };

  MonitorLauncher();
  explicit MonitorLauncher(Options options);

  // A process of the user runs the monitor's executable.
  bool runs() const;
  // Starts the monitor unless it runs; true when it ran already or was started.
  bool ensureRunning();

  // What the monitor is started with: this process's environment without its resource folder, and the
  // monitor's own folder when one is named.
  static QProcessEnvironment environmentFor(QProcessEnvironment own, const std::string& monitorResource);

 private:
  Options options_;
};

}  // namespace velmor::app
