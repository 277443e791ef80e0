/*
 * Launch reads the monitor's name first, because both the run's config and the login item lookup
 * use it, then runs UninstallRun with a callback that removes the login item. The callback is
 * reached only after the script succeeded. A failure goes through wrapped() into a one-button
 * panel, and the run's status is returned either way.
 */
#include "uninstaller/AppDelegate.h"

#include <QString>

#include "common/widgets/AlertPaneWindowController.h"
#include "platform/Bundle.h"
#include "platform/LoginItems.h"

namespace velmor::uninstaller {

int AppDelegate::applicationDidFinishLaunching() {
  // Read once, with no fallback: without it no login item matches.
  monitorName_ = platform::Bundle::main().localizedValue("MonitorName");
  return executeUninstallerScript();
}

UninstallRun::Config AppDelegate::config() const {
  const auto& bundle = platform::Bundle::main();
  // A missing entry becomes an empty path, which UninstallRun::refusal reports as missing.
  return {bundle.localizedValue("UninstallScriptPath").value_or(""),
          bundle.localizedValue("PrivilegeProgramPath").value_or(""), monitorName_, 0};
}

int AppDelegate::executeUninstallerScript() {
  // The names handed in are ignored: itemRefInLoginItems() builds the same two from monitorName_.
  // run() does not use the returned value.
  UninstallRun run(config(), [this](const std::vector<std::string>&) {
    removeVelmorMonitorFromLoginItems();
    return true;
  });
  const auto outcome = run.run();
  if (outcome.exitStatus != 0) {
    widgets::AlertPaneWindowController panel(QStringLiteral("OK"), std::nullopt, std::nullopt);
    panel.displayMessage(QString::fromStdString(wrapped(outcome.message)), QString::fromUtf8(kMessageTitle),
                         true);
  }
  return outcome.exitStatus;
}

std::string AppDelegate::wrapped(const std::string& message, std::size_t width) {
  std::string result;
  std::size_t start = 0;
  while (start <= message.size()) {
    auto end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line;
    std::size_t word = start;
    while (word < end) {
      auto space = message.find(' ', word);
      if (space == std::string::npos || space > end) space = end;
      const std::string piece = message.substr(word, space - word);
      // With width 6, "aaa bb cc" gives "aaa bb" (3 + 1 + 2 is not above 6) and then "cc" (6 + 1 +
      // 2 is above it).
      if (!line.empty() && line.size() + 1 + piece.size() > width) {
        result += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + piece;
      word = space + 1;
    }
    result += line;
    if (end < message.size()) result += "\n";
    start = end + 1;
  }
  return result;
}

std::optional<std::string> AppDelegate::itemRefInLoginItems() const {
  if (!monitorName_) return std::nullopt;
  return platform::LoginItems::firstNamed({*monitorName_, *monitorName_ + ".app"});
}

void AppDelegate::removeVelmorMonitorFromLoginItems() {
  if (const auto item = itemRefInLoginItems()) platform::LoginItems::remove(*item);
}

}  // namespace velmor::uninstaller
