// The main controller's test fixture: a stand-in of the daemon's end, the account service, the session's
// buses and a controller made over them with its files in a temporary folder; and the signed-in window
// whose Restore, Search and Trash pages list the storage-utility stand-in. Shared by the main controller's
// test sources.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "app/restore/RestoreTabWidget.h"
#include "app/shell/BackupScreenPage.h"
#include "app/shell/RestoreTabScreen.h"
#include "app/shell/ScreenPlaceholderPage.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDMainWindow.h"
#include "common/foundation/Settings.h"
#include "common/foundation/User.h"
#include "common/http/HttpContext.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/FakePowerMonitor.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace vdmain_test {

using nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using velmor::app::VDMainController;

// The keychain's items belong to a real user: the one running the test.
inline std::string me() { return ::getpwuid(::getuid())->pw_name; }

template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

class VDMainControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config")));
    QSettings().clear();
    std::filesystem::create_directories(dir.file("home"));
    // The stored sign-in is checked with the account service.
    velmor::HttpContext context;
    context.trustAnchorsPem = testsupport::HttpsStandIn::certificates().caCertificatePem;
    velmor::HttpContext::setCurrent(context);
  }
  void TearDown() override { velmor::HttpContext::setCurrent(velmor::HttpContext{}); }

  std::shared_ptr<const velmor::LoginSecrets> secrets() {
    const std::string home = dir.file("home");
    auto keychain = std::make_shared<const platform::Keychain>(
        [home](std::string_view) -> std::optional<std::string> { return home; });
    return std::make_shared<const velmor::LoginSecrets>(keychain);
  }

  std::unique_ptr<VDMainController> makeController(bool withStoredSignIn, bool showWindow = false) {
    VDMainController::Options options;
    options.profileName = "ann";
    options.link.portFilePath = standIn.portFilePath();
    options.link.trustedOwner = ::getuid();
    options.link.trace = [this](const std::string& line) { traces.push_back(line); };
    options.clock = clock;
    options.secrets = secrets();
    options.startupFiles = velmor::app::MainControllerStartup::Files{};
    options.startupFiles->lastLoginDetails = lastLogin;
    options.signInFiles = velmor::app::PostLoginSetup::Files{};
    options.signInFiles->lastLoginDetails = lastLogin;
    options.signInFiles->loginDetails = dir.file("%@/LoginDetails.plist");
    options.signInFiles->namesList = dir.file("names.txt");
    options.signInFiles->localUser = me();
    options.signInFiles->webManagement = dir.file("web.plist");
    options.signInFiles->disconnectMarker = dir.file("%@/Disconnected.txt");
    options.showWindow = showWindow;
    options.onlineSetFile = dir.write("BackupSet.plist", platform::PropertyList::toXml(PlistValue(
                                                               platform::PlistArray{PlistValue(dir.file("home"))})));
    options.sessionFiles =
        velmor::app::SessionEnd::Files{dir.file("CurrentJobs.plist"), dir.file("%@/Disconnected.txt")};
    options.asker = [this](const std::string& message, const std::vector<std::string>& buttons) {
      questions.push_back(message);
      (void)buttons;
      return answer;
    };
    options.alert = [this](const std::string& message) { alerts.push_back(message); };
    options.quit = [this] { ++quits; };
    options.notices = notices.get();
    options.localNotices = &localNotices;
    options.logViewer = &logViewer;
    options.relaunch = [this] { ++relaunches; };
    options.utility = utilityOptions;
    options.quotaRequests = quotaRequests;
    options.quotaDisplay = quotaDisplay;
    platform::VolumeMonitorOptions volumes;
    volumes.mountInfoPath = dir.write("mountinfo", "1 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    volumes.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    options.workspace = {console, power, std::make_shared<platform::VolumeMonitor>(volumes)};
    velmor::app::LoginViewController::Options loginOptions;
    loginOptions.lastLoginDetailsPath = withStoredSignIn ? lastLogin : dir.file("none.plist");
    loginOptions.localUser = me();
    loginOptions.monitor = monitorOptions;
    loginOptions.secrets = options.secrets;
    loginOptions.scriptServer = accountService->base();
    // The login screen's Yes/No questions, answered as the shell's are.
    loginOptions.ask = [this](const std::string& question) {
      questions.push_back(question);
      return answer == 1;
    };
    // The sign-in's own files beside the shell's: it finds the account's login details there.
    loginOptions.filesFolder = dir.path();
    login = std::make_unique<velmor::app::LoginViewController>(loginOptions);
    options.screens.login = login.get();
    options.screens.localBackup = localBackup;
    options.screens.restore = restore;
    options.screens.settings = settings;
    options.searchScreens.dedupTrash = dedupTrash;
    options.screens.backup = backupScreen;
    options.screens.backupSet = backupSet;
    options.screens.scheduler = scheduler;
    return std::make_unique<VDMainController>(std::move(options));
  }

  // The last sign-in's details; without "remember" the next start shows the form.
  void storeSignIn(const std::string& dedup, bool remember = true) {
    accountService->addAccount("ann@example.com", {"pw-ann", "ann@example.com", "DKSYNC", "A",
                                           {{"dedup", dedup}, {"cnfgstat", "SET"}, {"enctype", "DEFAULT"},
                                            {"plan_type", "Personal"}}});
    ASSERT_TRUE(platform::PropertyList::writeFile(lastLogin,
                                                  PlistValue(PlistDict{{"VelmorUsername", "ann@example.com"},
                                                                       {"Username", "ann@example.com"},
                                                                       {"isZTS", true},
                                                                       {"dedup", dedup},
                                                                       {"RememberDetails", remember ? 1 : 0},
                                                                       {"AccountPlanType", "Personal"}})));
    // The account's own details of that sign-in: it is not the first one on this computer.
    std::filesystem::create_directories(dir.file("ann@example.com"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("ann@example.com/LoginDetails.plist"),
                                                  PlistValue(PlistDict{{"VelmorUsername", "ann@example.com"}})));
    const std::error_code stored = secrets()->store(me(), "ann@example.com", "VelmorPassword", "pw-ann");
    ASSERT_FALSE(stored) << stored.message();
  }

  // The window of ann's stored sign-in, once its requests reached the daemon's end.
  std::unique_ptr<VDMainController> signedIn() {
    storeSignIn("off");
    auto controller = makeController(true, true);
    controller->awakeFromNib();
    EXPECT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
    return controller;
  }

  // Writes ann's running jobs, each as (start type, operation type).
  void storeJobs(const std::vector<std::pair<int, int>>& jobs) {
    platform::PlistArray entries;
    for (const auto& [start, type] : jobs) {
      entries.push_back(PlistValue(PlistDict{{"profileName", "ann"},
                                             {"operationStartType", start},
                                             {"operationType", type},
                                             {"operationDetailedType", 0}}));
    }
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("CurrentJobs.plist"), PlistValue(PlistDict{{"ann@example.com", PlistValue(entries)}})));
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  std::string lastLogin = dir.file("LastLoginDetails.plist");
  testsupport::ClientLinkStandIn standIn{dir.file("port.plist")};
  testsupport::AccountServiceStandIn service;
  // The account service the sign-in asks; the fixture's own unless a test names another.
  testsupport::AccountServiceStandIn* accountService = &service;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::unique_ptr<velmor::app::LoginViewController> login;
  std::shared_ptr<testsupport::FakeConsoleUser> console = std::make_shared<testsupport::FakeConsoleUser>();
  std::shared_ptr<testsupport::FakePowerMonitor> power = std::make_shared<testsupport::FakePowerMonitor>();
  struct RecordingLogViewer : velmor::app::LogViewerPeriods {
    void sortLogs(const std::string& notice) override { periods.push_back(notice); }
    std::vector<std::string> periods;
  } logViewer;
  testsupport::PrivateBus bus;
  std::unique_ptr<platform::DistributedNotificationCenter> notices =
      std::make_unique<platform::DistributedNotificationCenter>(
          platform::DistributedNotificationCenter::Bus::session, bus.address());
  platform::NotificationCenter localNotices;
  int relaunches = 0;
  std::optional<velmor::app::StorageUtilityCommands::Options> utilityOptions;
  velmor::app::LocalBackupViewController* localBackup = nullptr;
  velmor::app::RemoteViewController* restore = nullptr;
  velmor::app::SettingsViewController* settings = nullptr;
  velmor::app::TrashViewController* dedupTrash = nullptr;
  velmor::app::BackupViewController* backupScreen = nullptr;
  velmor::app::SchedulerController* scheduler = nullptr;
  velmor::app::BackupsetViewController* backupSet = nullptr;
  std::vector<std::string> traces;
  std::vector<std::string> alerts;
  std::vector<std::string> questions;
  int answer = 1;
  int quits = 0;
  // The sign-in screen's way to the monitor; its defaults unless a test sets it before makeController.
  velmor::app::MonitorRequests::Options monitorOptions;
  // The quota requests' hosts; from the settings unless a test sets them.
  std::optional<velmor::app::QuotaRequests::Options> quotaRequests;
  // The quota display the shell drives; the tab list's quota area unless a test sets one.
  velmor::app::QuotaDisplay* quotaDisplay = nullptr;
};

// The main window's Restore tab: the resources it reads (the account's console folder, the default
// destination, the storage utility, which is the stand-in and lists the tree), a stored sign-in (whose
// window is the main window's, which a form left open would not be) and the account list that follows it.
class RestoreTabInWindow : public VDMainControllerTest {
 protected:
  // With waitForSignIn, returns once the stored sign-in's requests reached the daemon's end.
  std::unique_ptr<VDMainController> start(bool waitForSignIn = true) {
    PlistDict keys{{"RemoteDetailsFolderPath", dir.file("%@/remote/")},
                  {"DefaultRestoreLocation", dir.file("home/Velmor Restore")},
                  {"ExecuterPathZTS", testsupport::StandInUtility::program()},
                  {"RunCLUCommand", dir.file("clu.plist")},
                  {"VelmorSettingsFile", dir.file("settings.plist")},
                  {"RestoresetPath", dir.file("%@/RestoreSet.plist")},
                  {"RestoreSetSizePath", dir.file("%@/RestoreSetSize.plist")},
                  {"RestoresetPathTS", dir.file("%@/RestoreSetTS.plist")},
                  {"RestoreSetSizePathTS", dir.file("%@/RestoreSetSizeTS.plist")},
                  {"SearchRefFilePath", dir.file("spool")},
                  {"UserFolder", dir.file("users/%@")}};
    for (const auto& [key, value] : extraKeys) keys.insert_or_assign(key, value);
    resource = std::make_unique<testsupport::TestResource>(keys);
    EXPECT_TRUE(platform::PropertyList::writeFile(dir.file("clu.plist"),
                                                  PlistValue(PlistDict{{"shouldRunCLUCommand", 1}})));
    // The account service that checks the sign-in also answers the trusted-device check.
    EXPECT_TRUE(platform::PropertyList::writeFile(dir.file("settings.plist"),
                                                  PlistValue(PlistDict{{"AccountScriptServer", service.base()}})));
    velmor::Settings::shared().reloadForTesting();
    storeSignIn("off");
    auto controller = makeController(true, true);
    controller->awakeFromNib();
    if (waitForSignIn) {
      EXPECT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
    }
    return controller;
  }
  static PlistDict accountList() {
    return {{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"},
            {"VelmorPassword", "pw-ann"}, {"dedup", "off"}, {"serverName", "127.0.0.1"}, {"ztssrvrport", "443"}};
  }
  static velmor::app::RestoreTabScreen* screenOf(VDMainController& controller) {
    return dynamic_cast<velmor::app::RestoreTabScreen*>(controller.restoreController());
  }
  // The account holds these files; the signed-in window's tab lists them. A listing that ends well
  // finishes the sign-in, which lists them once more: that is waited for too. Null when it could not.
  velmor::app::RestoreTab* listedTab(VDMainController& controller) {
    controller.authList(accountList());
    auto* screen = screenOf(controller);
    if (!screen || !screen->tab()) return nullptr;
    velmor::app::RestoreTab& tab = *screen->tab();
    if (!spinUntil([&] { return tab.listing().listingsUnderWay() == 0; })) return nullptr;
    // The sign-in's end was queued by the listing's end, before the count fell to 0.
    QCoreApplication::processEvents();
    if (!spinUntil([&] { return tab.listing().listingsUnderWay() == 0; })) return nullptr;
    return screen->tab();
  }
  void storeFiles(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      const std::string stored = utility.stored("ann@example.com", file);
      std::filesystem::create_directories(std::filesystem::path(stored).parent_path());
      std::ofstream(stored) << "some text";
    }
  }

  testsupport::StandInUtility utility;
  std::unique_ptr<testsupport::TestResource> resource;
  // Keys a test adds to the program's resource.
  PlistDict extraKeys;
};

}  // namespace vdmain_test
