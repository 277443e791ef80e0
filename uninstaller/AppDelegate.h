// The uninstaller's launch: reads the monitor's name once, runs the uninstall and, when it failed, tells the
// person what in a message with one "OK" button. A successful run shows no window. Only from the GUI thread.
#pragma once

#include <optional>
#include <string>

#include "uninstaller/UninstallRun.h"

namespace velmor::uninstaller {

class AppDelegate {
 public:
  // The title of the failure message.
  static constexpr const char* kMessageTitle = "Uninstall Velmor";

  // Reads monitorName and runs the script; the status the program ends with.
  int applicationDidFinishLaunching();
  // Runs the script and, on success, removes the monitor's login item; the status the program ends with.
  int executeUninstallerScript();
  void removeVelmorMonitorFromLoginItems();
  // The file name of the monitor's login item, or nothing.
  std::optional<std::string> itemRefInLoginItems() const;
  void applicationWillTerminate() {}

  // The message broken at spaces into lines of at most `width` characters (a longer word keeps its own
  // line), so each line fits the panel and the panel grows by the lines it really shows.
  static std::string wrapped(const std::string& message, std::size_t width = 50);

 private:
  UninstallRun::Config config() const;

  std::optional<std::string> monitorName_;
};

}  // namespace velmor::uninstaller
