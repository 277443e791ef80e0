// The main controller against a stand-in of the daemon's end: the stored sign-in and the sign-in by form
// send their messages in order after the registration, once per sign-in; "Backup now" by its mnemonic
// sends the backup request; the login details are kept without their secrets; and at quit the last
// request leaves before the process.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <vector>

#include "app/shell/BackupScreenPage.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDMainWindow.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using velmor::app::VDMainController;

// The keychain's items belong to a real user: the one running the test.
std::string me() { return ::getpwuid(::getuid())->pw_name; }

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
  }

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
    options.signInFiles->zuzStatus = dir.file("zts.plist");
    options.signInFiles->webManagement = dir.file("web.plist");
    options.showWindow = showWindow;
    options.sessionFiles =
        velmor::app::SessionEnd::Files{dir.file("CurrentJobs.plist"), dir.file("%@/Disconnected.txt")};
    options.asker = [this](const std::string& message, const std::vector<std::string>& buttons) {
      questions.push_back(message);
      (void)buttons;
      return answer;
    };
    options.quit = [this] { ++quits; };
    velmor::app::LoginViewController::Options loginOptions;
    loginOptions.lastLoginDetailsPath = withStoredSignIn ? lastLogin : dir.file("none.plist");
    loginOptions.localUser = me();
    loginOptions.secrets = options.secrets;
    login = std::make_unique<velmor::app::LoginViewController>(loginOptions);
    options.screens.login = login.get();
    return std::make_unique<VDMainController>(std::move(options));
  }

  // The last sign-in's details; without "remember" the next start shows the form.
  void storeSignIn(const std::string& dedup, bool remember = true) {
    ASSERT_TRUE(platform::PropertyList::writeFile(lastLogin,
                                                  PlistValue(PlistDict{{"VelmorUsername", "ann@example.com"},
                                                                       {"Username", "ann@example.com"},
                                                                       {"isZTS", true},
                                                                       {"dedup", dedup},
                                                                       {"RememberDetails", remember ? 1 : 0},
                                                                       {"AccountPlanType", "Personal"}})));
    const std::error_code stored = secrets()->store(me(), "ann@example.com", "VelmorPassword", "pw-ann");
    ASSERT_FALSE(stored) << stored.message();
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  std::string lastLogin = dir.file("LastLoginDetails.plist");
  testsupport::ClientLinkStandIn standIn{dir.file("port.plist")};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::unique_ptr<velmor::app::LoginViewController> login;
  std::vector<std::string> traces;
  std::vector<std::string> questions;
  int answer = 1;
  int quits = 0;
};

TEST_F(VDMainControllerTest, EachSignInSendsItsMessagesAfterTheRegistrationInOrder) {
  struct Case {
    const char* name;
    // Signed in from the stored details; else by the form, after the details of an earlier sign-in or
    // (first) with none on this computer.
    bool stored;
    std::string dedup;
    bool first;
    std::vector<std::string> expected;
  };
  // The sign-in's save of the settings tab (without sender) adds "RemoteManage" Settings twice.
  const std::vector<Case> cases = {
      {"stored", true, "off", false, {"AutoLogin:0", "CalculateSize:0", "RemoteManage", "RemoteManage", "RemoteManage"}},
      {"stored dedup", true, "on", false, {"AutoLogin:1", "CalculateSize:1", "RemoteManage", "RemoteManage", "RemoteManage"}},
      {"form",
       false,
       "off",
       false,
       {"NormalLogin:0", "BackupSetChanged:Online", "BackupSetChanged:Local", "CalculateSize:0",
        "RemoteManage", "RemoteManage", "RemoteManage"}},
      {"form dedup",
       false,
       "on",
       false,
       {"NormalLogin:1", "BackupSetChanged:Local", "CalculateSize:1", "RemoteManage", "RemoteManage", "RemoteManage"}},
      {"first sign-in",
       false,
       "off",
       true,
       {"NormalLogin:0", "BackupSetChanged:Online", "BackupSetChanged:Local", "RemoteManage", "RemoteManage",
        "RemoteManage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ClientLinkStandIn fresh{standIn.portFilePath()};
    std::filesystem::remove(lastLogin);
    if (!c.first) storeSignIn(c.dedup, c.stored);
    auto controller = makeController(true);
    controller->awakeFromNib();
    if (!c.stored) {
      controller->loginSuccessfulWithDetails(
          {{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}, {"dedup", c.dedup}},
          {{"IsZTS", true}, {"dedup", c.dedup}});
    }
    ASSERT_TRUE(spinUntil([&] { return fresh.received().size() >= c.expected.size() + 1; }));
    const auto received = fresh.received();
    EXPECT_EQ(received.front()["type"], "PingMessage");
    EXPECT_EQ(received.front()["data"]["velmorUserName"], "ann@example.com");
    std::vector<std::string> types;
    for (std::size_t i = 1; i < received.size(); ++i) {
      std::string type = received[i].value("type", "");
      const json& data = received[i]["data"];
      if (data.contains("userType")) type += ":" + std::to_string(data["userType"].get<int>());
      if (data.contains("ChangeType")) type += ":" + data["ChangeType"].get<std::string>();
      types.push_back(type);
    }
    EXPECT_EQ(types, c.expected);
    // Ten seconds on: a dedup account's stored sign-in is repeated without the user type, and the
    // account's records are pushed to the web console (only the schedules name a backup type).
    clock->advance(std::chrono::seconds(10));
    const std::size_t initial = c.expected.size() + 1;
    const bool repeated = c.stored && c.dedup == "on";
    const std::size_t later = (repeated ? 1 : 0) + 5;
    ASSERT_TRUE(spinUntil([&] { return fresh.received().size() >= initial + later; }));
    const auto after = fresh.received();
    std::size_t at = initial;
    if (repeated) {
      EXPECT_EQ(after[at++],
                (json{{"type", "AutoLogin"},
                      {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}}}}));
    }
    std::vector<std::string> channels;
    for (; at < after.size(); ++at) {
      EXPECT_EQ(after[at]["type"], "RemoteManage");
      channels.push_back(after[at]["data"]["ChannelType"].get<std::string>() +
                         (after[at]["data"].contains("BackupType")
                              ? "+" + after[at]["data"]["BackupType"].get<std::string>()
                              : ""));
    }
    EXPECT_EQ(channels, (std::vector<std::string>{"OnlineBackupSet", "LocalBackupSet", "Settings",
                                                  "Scheduler+online", "archivecleanup"}));
    // A second run of the set-up in the same sign-in sends nothing more.
    controller->postLoginSetup().onSuccessfulLogin();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(fresh.received().size(), initial + later);
  }
}

TEST_F(VDMainControllerTest, BackupNowByItsMnemonicSendsTheBackupRequestOfTheSignedInAccount) {
  storeSignIn("off");
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  // The ping, the sign-in's three requests and the settings tab's two "RemoteManage" Settings.
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  QWidget* window = controller->mainWindow();
  ASSERT_NE(window, nullptr);
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(controller->backupPage()->backupNowButton()->isEnabled());
  QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 7; }));
  const json request = standIn.received().back();
  EXPECT_EQ(request["type"], "clientCoreOperation");
  EXPECT_EQ(request["data"]["userName"], "ann@example.com");
  EXPECT_EQ(request["data"]["profileName"], "ann");
  EXPECT_EQ(request["data"]["operationType"], 0);
  EXPECT_EQ(request["data"]["actionType"], 0);

  // The daemon's progress reaches the panel.
  ASSERT_TRUE(standIn.send({{"type", "operationProgress"},
                            {"operationType", 0},
                            {"operationDetailedType", 0},
                            {"operationStartType", 0},
                            {"userName", "ann@example.com"},
                            {"progressType", 0}}));
  ASSERT_TRUE(spinUntil([&] { return !controller->backupPage()->progressPanel()->isHidden(); }));
}

TEST_F(VDMainControllerTest, TheLoginDetailsAreKeptWithoutSecretsAndThePasswordInTheKeychain) {
  storeSignIn("off");
  auto controller = makeController(true);
  controller->awakeFromNib();
  const auto written = platform::PropertyList::readDictionary(lastLogin);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->count("VelmorPassword"), 0u);
  EXPECT_EQ(written->at("VelmorUsername").stringValue(), "ann@example.com");
  const auto perAccount =
      platform::PropertyList::readDictionary(dir.file("ann@example.com/LoginDetails.plist"));
  ASSERT_TRUE(perAccount);
  EXPECT_EQ(perAccount->count("VelmorPassword"), 0u);
  EXPECT_EQ(secrets()->secret(me(), "ann@example.com", "VelmorPassword"), "pw-ann");
  // The storage-service mark and the names list.
  EXPECT_TRUE(platform::PropertyList::readDictionary(dir.file("zts.plist")));
  EXPECT_EQ(testsupport::TempDir::read(dir.file("names.txt")), "ann@example.com");
  // The next start signs in again from what was kept.
  EXPECT_TRUE(makeController(true)->loginController()->autoLogin());
}

TEST_F(VDMainControllerTest, AtQuitTheSizeCalculationStopLeavesBeforeTheProcess) {
  storeSignIn("on");
  auto controller = makeController(true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  controller->applicationWillTerminate();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 7; }));
  EXPECT_EQ(
      standIn.received().back(),
      (json{{"type", "StopSizeCalculation"},
            {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}, {"userType", 1}}}}));
}

TEST_F(VDMainControllerTest, TheCloseDialogAsksAboutWhatRunsAndStopsOnNo) {
  storeSignIn("off");
  auto entry = [](int start, int type) {
    return PlistValue(PlistDict{{"profileName", "ann"},
                                {"operationStartType", start},
                                {"operationType", type},
                                {"operationDetailedType", 0}});
  };
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("CurrentJobs.plist"),
      PlistValue(PlistDict{
          {"ann@example.com", PlistValue(platform::PlistArray{entry(0, 0), entry(0, 2), entry(1, 1)})}})));
  auto controller = makeController(true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  const std::string asked =
      "Backup/Restore operation is in progress. Would you like to close the application and continue the job "
      "in "
      "background?";

  // Cancel keeps the window open and stops nothing.
  answer = -1;
  EXPECT_FALSE(controller->windowShouldClose());
  EXPECT_EQ(questions, (std::vector<std::string>{asked}));
  EXPECT_EQ(quits, 0);

  // No stops the online backup and the restore (the scheduled local backup is not asked about), then quits.
  const std::size_t before = standIn.received().size();
  answer = 0;
  EXPECT_TRUE(controller->windowShouldClose());
  EXPECT_EQ(quits, 1);
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= before + 2; }));
  const auto received = standIn.received();
  EXPECT_EQ(received[before]["data"]["operationType"], 0);
  EXPECT_EQ(received[before]["data"]["actionType"], 3);
  EXPECT_EQ(received[before + 1]["data"]["operationType"], 2);

  // Signed out: the marker keeps the dialog from asking about the jobs.
  questions.clear();
  controller->onDisconnect();
  EXPECT_TRUE(controller->windowShouldClose());
  EXPECT_TRUE(questions.empty());
}

}  // namespace
