// VelmorMonitor: one QApplication that stays when its last window closes (the monitor lives in the tray),
// the main queue bound to its loop before anything else can post to it, the language last chosen (English
// until one is), then the controller's start-up.
#include <unistd.h>

#include <QApplication>
#include <QProcess>

#include <pwd.h>

#include <QUrl>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/widgets/QtMainQueue.h"
#include "monitor/prefs/PreferencesWindow.h"
#include "monitor/shell/MonitorDefaults.h"
#include "monitor/shell/VelmorMonitorController.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Bundle.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  platform::Bundle::setProgramName("monitor");
  QApplication::setOrganizationName(QStringLiteral("velmor"));
  QApplication::setApplicationName(QStringLiteral("VelmorMonitor"));
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  velmor::QtMainQueueBinding mainQueue;
  // The language chosen in the application stays for the next starts, the relaunch after the change
  // among them; English when none was chosen (or the list holds no language code).
  velmor::monitor::MonitorDefaults defaults;
  const auto languages = defaults.objectForKey("AppleLanguages");
  const auto* list = languages ? languages->asArray() : nullptr;
  if (!list || list->empty() || !list->front().asString() || list->front().asString()->empty())
    defaults.setObject("AppleLanguages",
                       platform::PlistValue(platform::PlistArray{platform::PlistValue(std::string("en"))}));

  velmor::monitor::VelmorMonitorController::Options options;
  options.quit = [] { QApplication::quit(); };
  // "The application runs": its exact executable runs for this user.
  options.applicationRuns = [] {
    return !platform::Process::pidsForExecutable(velmor::DKLocalizedString("ApplicationExecPath"), ::getuid()).empty();
  };
  // The new language is in the defaults already; the new process reads it.
  options.relaunchWithLanguages = [](const std::vector<std::string>&) {
    if (QProcess::startDetached(QApplication::applicationFilePath(), {})) QApplication::quit();
  };
  // The preference window and its tabs.
  options.makePreferences = [](velmor::monitor::PrefsTabHost& host, velmor::monitor::DefaultsAccess defaults) {
    velmor::monitor::PreferencesWindow::Options window;
    window.host = &host;
    window.defaults = std::move(defaults);
    window.computerName = velmor::DKUtility::currentMachineName();
    if (const passwd* pw = ::getpwuid(::getuid())) window.user = pw->pw_name;
    auto& settings = velmor::Settings::shared();
    window.serviceHost = settings.text("AccountWebServiceHost", "");
    window.webHost = QUrl(QString::fromStdString(settings.text("ServiceWebSite", ""))).host().toStdString();
    window.version = platform::Bundle::main().localizedValue("CFBundleVersion").value_or("");
    window.releaseDate = platform::Bundle::main().localizedValue("ReleaseDate").value_or("");
    window.notifications = &platform::DistributedNotificationCenter::defaultCenter();
    return std::unique_ptr<velmor::monitor::MonitorPreferences>(
        std::make_unique<velmor::monitor::PreferencesWindow>(std::move(window)));
  };
  velmor::monitor::VelmorMonitorController controller(std::move(options));
  controller.awakeFromNib();
  return application.exec();
}
