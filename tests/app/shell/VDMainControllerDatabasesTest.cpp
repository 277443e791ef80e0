// The main controller's database managers through its own sign-in and sign-out: a sign-in makes the
// account's listing manager, and a sign-out stops it with the deletion queued through it written to the
// user's own changes folder.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <filesystem>

#include "app/remote/VelmorDBManager.h"
#include "app/shell/VDMainController.h"
#include "common/widgets/QtMainQueue.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/FakePowerMonitor.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

namespace fs = std::filesystem;
using velmor::app::VDMainController;

std::string programUserName() { return ::getpwuid(::getuid())->pw_name; }

class VDMainControllerDatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("config")));
    QSettings().clear();
  }

  std::unique_ptr<VDMainController> makeController() {
    VDMainController::Options options;
    options.profileName = "ann";
    options.link.portFilePath = standIn.portFilePath();
    options.link.trustedOwner = ::getuid();
    options.link.trace = [](const std::string&) {};
    options.clock = std::make_shared<platform::ManualClock>();
    const std::string home = dir.file("home");
    options.secrets = std::make_shared<const velmor::LoginSecrets>(std::make_shared<const platform::Keychain>(
        [home](std::string_view) -> std::optional<std::string> { return home; }));
    options.startupFiles = velmor::app::MainControllerStartup::Files{};
    options.startupFiles->lastLoginDetails = dir.file("none.plist");
    options.signInFiles = velmor::app::PostLoginSetup::Files{};
    options.signInFiles->lastLoginDetails = dir.file("LastLoginDetails.plist");
    options.signInFiles->loginDetails = dir.file("%@/LoginDetails.plist");
    options.signInFiles->localUser = programUserName();
    options.sessionFiles = velmor::app::SessionEnd::Files{dir.file("CurrentJobs.plist"), dir.file("%@/Disconnected.txt")};
    options.showWindow = false;
    options.asker = [](const std::string&, const std::vector<std::string>&) { return 1; };
    options.alert = [](const std::string&) {};
    options.quit = [] {};
    options.notices = &notices;
    options.localNotices = &localNotices;
    options.logViewer = &logViewer;
    platform::VolumeMonitorOptions volumes;
    volumes.mountInfoPath = dir.write("mountinfo", "1 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    volumes.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    options.workspace = {std::make_shared<testsupport::FakeConsoleUser>(),
                         std::make_shared<testsupport::FakePowerMonitor>(),
                         std::make_shared<platform::VolumeMonitor>(volumes)};
    velmor::app::LoginViewController::Options loginOptions;
    loginOptions.lastLoginDetailsPath = dir.file("none.plist");
    loginOptions.localUser = programUserName();
    loginOptions.secrets = options.secrets;
    loginOptions.filesFolder = dir.path();
    login = std::make_unique<velmor::app::LoginViewController>(loginOptions);
    options.screens.login = login.get();
    return std::make_unique<VDMainController>(std::move(options));
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  testsupport::TestResource resource{platform::PlistDict{{"LDBFolder", dir.file("%@/LDB")},
                                                         {"LDBDetailsFilePath", dir.file("%@/LDBDetails.plist")},
                                                         {"LDBChangesFolder", dir.file("share/%@/LDBChanges")}}};
  testsupport::ClientLinkStandIn standIn{dir.file("port.plist")};
  testsupport::PrivateBus bus;
  platform::DistributedNotificationCenter notices{platform::DistributedNotificationCenter::Bus::session,
                                                  bus.address()};
  platform::NotificationCenter localNotices;
  struct : velmor::app::LogViewerPeriods {
    void sortLogs(const std::string&) override {}
  } logViewer;
  std::unique_ptr<velmor::app::LoginViewController> login;
};

TEST_F(VDMainControllerDatabasesTest, ASignInMakesTheListingManagerAndASignOutStopsItWithItsDeletionWritten) {
  auto controller = makeController();
  controller->awakeFromNib();
  EXPECT_EQ(controller->dbManager(), nullptr);
  controller->loginSuccessfulWithDetails({{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}},
                                         {{"IsZTS", false}});
  ASSERT_EQ(controller->account().UserName, "old");
  velmor::app::VelmorDBManager* manager = controller->dbManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->isRunning());
  EXPECT_EQ(controller->localDBManager(), nullptr);
  manager->addFileToDelete(std::string("/Users/old/a.txt"));

  controller->onDisconnect();
  EXPECT_EQ(controller->dbManager(), nullptr);
  std::vector<fs::path> written;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir.file("share/old/LDBChanges"), ec))
    if (entry.path().extension() == ".dkt") written.push_back(entry.path());
  EXPECT_EQ(written.size(), 1u) << ec.message();
}

}  // namespace
