// The main controller against a stand-in of the daemon's end: the stored sign-in and the sign-in by form
// send their messages in order after the registration, once per sign-in; "Backup now" by its mnemonic
// sends the backup request, and the Backup tab waits for a sign-in; Send Report and the quota panel's
// Upgrade reach the monitor and the upgrade page; the login details are kept without their secrets; and at
// quit the last request leaves before the process.
#include <optional>

#include "app/backup/BackupsetTableView.h"
#include "app/backup/DedupBackupContainerWidget.h"
#include "app/backup/LocalBackupScreen.h"
#include "app/scheduler/SchedulerController.h"
#include "common/foundation/ScheduleArchive.h"
#include "platform/DistributedNotificationCenter.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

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
      // In each, the settings' first save asks the daemon to store the bandwidth limits they show, which
      // its preference file lacks.
      {"stored", true, "off", false,
       {"AutoLogin:0", "CalculateSize:0", "RemoteManage", "AccountSettingChange:bandwidth", "RemoteManage", "RemoteManage"}},
      {"stored dedup", true, "on", false,
       {"AutoLogin:1", "CalculateSize:1", "RemoteManage", "AccountSettingChange:bandwidth", "RemoteManage", "RemoteManage"}},
      {"form",
       false,
       "off",
       false,
       {"NormalLogin:0", "BackupSetChanged:Online", "BackupSetChanged:Local", "CalculateSize:0",
        "RemoteManage", "AccountSettingChange:bandwidth", "RemoteManage", "RemoteManage"}},
      {"form dedup",
       false,
       "on",
       false,
       {"NormalLogin:1", "BackupSetChanged:Local", "CalculateSize:1", "RemoteManage", "AccountSettingChange:bandwidth",
        "RemoteManage", "RemoteManage"}},
      {"first sign-in",
       false,
       "off",
       true,
       {"NormalLogin:0", "BackupSetChanged:Online", "BackupSetChanged:Local", "RemoteManage",
        "AccountSettingChange:bandwidth", "RemoteManage", "RemoteManage"}},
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
      if (data.contains("setting")) type += ":" + data["setting"].get<std::string>();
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
  // The ping, the sign-in's three requests, the settings tab's two "RemoteManage" Settings and its bandwidth
  // limits for the daemon to store.
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 7; }));
  QWidget* window = controller->mainWindow();
  ASSERT_NE(window, nullptr);
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(controller->backupPage()->backupNowButton()->isEnabled());
  QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
  const auto backupRequest = [&]() -> std::optional<json> {
    for (const json& message : standIn.received())
      if (message.value("type", "") == "clientCoreOperation") return message;
    return std::nullopt;
  };
  ASSERT_TRUE(spinUntil([&] { return backupRequest().has_value(); }));
  const json request = *backupRequest();
  EXPECT_EQ(request["type"], "clientCoreOperation");
  EXPECT_EQ(request["data"]["userName"], "ann@example.com");
  EXPECT_EQ(request["data"]["profileName"], "ann");
  EXPECT_EQ(request["data"]["operationType"], 0);
  EXPECT_EQ(request["data"]["actionType"], 0);
  EXPECT_TRUE(controller->state().isJobInProgress) << "the quota display is not refreshed while it runs";

  // The daemon's progress reaches the tab: Backup Now stays disabled while the panel prepares the list.
  ASSERT_TRUE(standIn.send({{"type", "operationProgress"},
                            {"operationType", 0},
                            {"operationDetailedType", 0},
                            {"operationStartType", 0},
                            {"userName", "ann@example.com"},
                            {"progressType", 0}}));
  velmor::app::ProgressViewController* panel = controller->backupPage()->progressPanel();
  ASSERT_TRUE(spinUntil([&] { return panel->mProceesStatus()->text() == "Preparing file list..."; }));
  EXPECT_FALSE(controller->backupPage()->backupNowButton()->isEnabled());
  // The tab list's progress box brings the tab's progress view to the front.
  velmor::app::BackupTabWidget& tab = *controller->backupPage()->tab();
  EXPECT_FALSE(tab.progressBox()->isVisibleTo(&tab));
  controller->mainWindow()->mTabViewController()->showBackupProgress();
  EXPECT_TRUE(tab.progressBox()->isVisibleTo(&tab));
  EXPECT_TRUE(controller->backupController()->isCustomBtnTap());

  // The Local backup tab takes the Backup row's place, from the container's Local choice (offered to this
  // storage-service account), and gives it back.
  auto* tabs = controller->mainWindow()->mTabViewController();
  auto* container = controller->mainWindow()->findChild<velmor::app::DedupBackupContainerWidget*>();
  ASSERT_NE(container, nullptr);
  ASSERT_TRUE(container->localChoice()->isVisibleTo(container));
  // The container's archive-cleanup button goes with the window's views.
  controller->setEnableViews(false);
  EXPECT_FALSE(container->archiveCleanupButton()->isEnabled());
  controller->setEnableViews(true);
  EXPECT_TRUE(container->archiveCleanupButton()->isEnabled());
  container->localChoice()->click();
  ASSERT_EQ(tabs->mTabView()->currentWidget()->objectName(), "LocalBackupPage");
  EXPECT_FALSE(controller->backupContainerController()->isOnlineTab());
  EXPECT_TRUE(controller->backupModeIsLocal());
  tabs->mTabView()->currentWidget()->findChild<QPushButton*>()->click();  // "Online Backup"
  // The Backup tab's page is in front again, inside the container with the selector on Online.
  QWidget* front = tabs->mTabView()->currentWidget();
  ASSERT_TRUE(front->isAncestorOf(controller->backupPage()));
  EXPECT_TRUE(controller->backupPage()->isVisibleTo(front));
  EXPECT_TRUE(controller->backupContainerController()->isOnlineTab());
  // From the Local tab, the running online backup's mini progress brings the Backup tab back whole.
  tabs->displayLocalBackupView();
  ASSERT_TRUE(controller->backupRuns());
  tabs->showBackupProgress();
  front = tabs->mTabView()->currentWidget();
  ASSERT_TRUE(front->isAncestorOf(controller->backupPage()));
  EXPECT_TRUE(controller->backupPage()->isVisibleTo(front));
  EXPECT_FALSE(controller->backupModeIsLocal());
  EXPECT_FALSE(controller->backupModeIsLocal());

  // A destination picked in the Local tab is the shell's notice, which records the destination.
  std::vector<std::string> notices;
  const auto token = localNotices.addObserver("DestinationDriveSelected", [&](const auto& notice) {
    notices.push_back(notice.userInfo.count("UnmountedVolumnPath") ? "unmounted" : "chosen");
  });
  controller->localBackupController()->destinations().chooseMenuVolume("Drive");
  ASSERT_TRUE(spinUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, (std::vector<std::string>{"chosen"}));
  localNotices.removeObserver(token);
}

// The Backup and Local tabs' controls and the set tables go with the window's views: off from the start
// until a sign-in, on after it, off again at a sign-out.
TEST_F(VDMainControllerTest, TheBackupControlsWaitForTheSignInAndGoAtTheSignOut) {
  auto controller = makeController(false, true);
  controller->awakeFromNib();
  QWidget* window = controller->mainWindow();
  ASSERT_NE(window, nullptr);
  velmor::app::BackupTabWidget& tab = *controller->backupPage()->tab();
  auto* container = window->findChild<velmor::app::DedupBackupContainerWidget*>();
  auto* online = window->findChild<velmor::app::BackupsetTableView*>(QStringLiteral("OnlineSetTable"));
  auto* network = window->findChild<velmor::app::BackupsetTableView*>(QStringLiteral("NetworkDriveSetTable"));
  auto* local = window->findChild<velmor::app::LocalBackupScreen*>();
  ASSERT_TRUE(container && online && network && local);
  const std::vector<std::pair<const char*, QWidget*>> controls = {
      {"Backup Now", tab.backupNowButton()},          {"Change", tab.changeSetButton()},
      {"Cleanup Now", tab.cleanupButton()},           {"container cleanup", container->archiveCleanupButton()},
      {"online set table", online},                   {"network-drive set table", network},
      {"local set table", local->setTableView()}};
  const auto expectAll = [&](bool enabled) {
    for (const auto& [name, control] : controls) EXPECT_EQ(control->isEnabled(), enabled) << name;
  };
  const auto signIn = [&] {
    controller->loginSuccessfulWithDetails(
        {{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}, {"dedup", "off"}},
        {{"IsZTS", true}, {"dedup", "off"}});
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  };

  // No stored sign-in: the form waits, and nothing of the tabs can start or change a backup.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  {
    SCOPED_TRACE("before the sign-in");
    expectAll(false);
  }
  // Alt+B reaches no request either.
  window->activateWindow();
  QApplication::setActiveWindow(window);
  const std::size_t before = standIn.received().size();
  QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  for (std::size_t i = before; i < standIn.received().size(); ++i)
    EXPECT_NE(standIn.received()[i]["type"], "clientCoreOperation");

  storeSignIn("off", false);
  signIn();
  {
    SCOPED_TRACE("signed in");
    expectAll(true);
  }
  controller->onDisconnect();
  {
    SCOPED_TRACE("signed out");
    expectAll(false);
  }
  signIn();
  {
    SCOPED_TRACE("signed in again");
    expectAll(true);
  }
}

// The main window before a sign-in, drawn by a real X server: the Backup tab's buttons are greyed and
// Alt+B starts nothing.
TEST_F(VDMainControllerTest, BeforeTheSignInScreenshot) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("main-window-before-sign-in");
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("VDMainControllerTest.BeforeTheSignInScreenshot"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  auto controller = makeController(false, true);
  controller->awakeFromNib();
  QWidget* window = controller->mainWindow();
  ASSERT_NE(window, nullptr);
  window->resize(1100, 650);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const std::size_t before = standIn.received().size();
  QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
  QTest::qWait(50);
  EXPECT_FALSE(controller->backupPage()->tab()->backupNowButton()->isEnabled());
  for (std::size_t i = before; i < standIn.received().size(); ++i)
    EXPECT_NE(standIn.received()[i]["type"], "clientCoreOperation");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "main-window-before-sign-in").empty());
}

// The Backup tab's Send Report has the monitor open its error-report form: started with the command when
// it does not run, told by the notice when it does.
TEST_F(VDMainControllerTest, SendReportHasTheMonitorOpenItsErrorReportForm) {
  bool running = false;
  int launches = 0;
  std::vector<std::string> posts;
  monitorOptions.monitorName = "VelmorMonitor";
  monitorOptions.commandFilePath = dir.file("MonitorCommand.txt");
  monitorOptions.openPreferencesNotification = "com.velmor.OpenPreferences";
  monitorOptions.isMonitorRunning = [&] { return running; };
  monitorOptions.launchMonitor = [&] {
    ++launches;
    return true;
  };
  monitorOptions.post = [&](const std::string& name, const platform::PlistDict& info) {
    // Where the monitor reads the object of a notification.
    const auto object = info.find(platform::DistributedNotificationCenter::kObjectKey);
    posts.push_back(name + (object == info.end() ? "" : " " + object->second.stringValue()));
    return true;
  };
  storeSignIn("off");
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  QPushButton* report = controller->backupPage()->tab()->reportButton();
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->isVisibleTo(controller->mainWindow()) && report->isEnabled());

  report->click();
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(testsupport::TempDir::read(dir.file("MonitorCommand.txt")), "sendErrorReport");
  EXPECT_EQ(posts, std::vector<std::string>{"com.velmor.OpenPreferences sendErrorReport"});

  std::filesystem::remove(dir.file("MonitorCommand.txt"));
  running = true;
  report->click();
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("MonitorCommand.txt")));
  EXPECT_EQ(posts.size(), 2u);
}

// A backup that ends over quota asks whether to upgrade: Upgrade asks for the account's upgrade-page token
// as the tab list's upgrade button does (here the proxy check refuses it and says so), Continue does not.
TEST_F(VDMainControllerTest, TheQuotaPanelsUpgradeAsksForTheUpgradePage) {
  quotaRequests.emplace();
  quotaRequests->proxyGate = [] { return false; };
  storeSignIn("off");
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  const std::string refused = "Proxy Failure: get access token script failure";
  for (const int choice : {0, 1}) {
    SCOPED_TRACE(choice == 1 ? "Upgrade" : "Continue");
    answer = choice;
    questions.clear();
    traces.clear();
    controller->backupController()->setMBackupRunning(true);
    ASSERT_TRUE(standIn.send({{"type", "operationProgress"},
                              {"operationType", 0},
                              {"operationDetailedType", 0},
                              {"operationStartType", 0},
                              {"userName", "ann@example.com"},
                              {"profileName", "ann"},
                              {"progressType", 6},
                              {"operationData",
                               {{"completionStatus", 1},
                                {"shouldShowDisplaySummary", "1"},
                                {"statsData", {{"errorString", "Quota Exceeded"}}}}}}));
    ASSERT_TRUE(spinUntil([&] { return !questions.empty(); }));
    EXPECT_NE(questions.front().find("upgrade your account"), std::string::npos) << questions.front();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), refused), choice);
  }
}

// The schedule editor's type menu in the window: a plan without online backup offers the upgrade, whose
// Upgrade asks for the upgrade page as the tab list's button does (the proxy check refuses it here), and a
// type the plan allows sets the tab list's account-search placeholder.
TEST_F(VDMainControllerTest, TheSchedulersTypeMenuReachesTheUpgradeAndTheSearchPlaceholder) {
  quotaRequests.emplace();
  quotaRequests->proxyGate = [] { return false; };
  storeSignIn("off");
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  velmor::app::SchedulerController* editor = controller->schedulerController();
  ASSERT_NE(editor, nullptr);
  auto* tabs = controller->tabViewController();
  ASSERT_NE(tabs, nullptr);
  tabs->setMLocalizablePlaceHolder("Search local disk");

  velmor::User::sharedUser().setMAccountPlanType("MobileOnly");
  answer = 1;
  traces.clear();
  editor->form().typePopUp()->setCurrentIndex(0);
  editor->backupSetSelection();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "Proxy Failure: get access token script failure"), 1)
      << "Upgrade did not ask for the upgrade page";
  EXPECT_EQ(editor->form().selectedTag(), 1) << "the local type stays chosen";

  velmor::User::sharedUser().setMAccountPlanType("Personal");
  editor->form().typePopUp()->setCurrentIndex(1);
  editor->backupSetSelection();
  EXPECT_EQ(tabs->mLocalizablePlaceHolder(), "Search your account");
  EXPECT_EQ(tabs->mSearchField()->placeholderText().toStdString(), "Search your account");
}

// The daemon's word of a wrong private key: the person is told, the screens are disabled, the sign-in
// screen asks for the key again, and the next sign-in's set-up knows it has one to store.
TEST_F(VDMainControllerTest, AWrongPrivateKeyIsToldAndTheKeyIsAskedForAgain) {
  storeSignIn("off");
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  alerts.clear();
  traces.clear();
  ASSERT_TRUE(standIn.send(json{{"type", "IncorrectEncryptionKey"}, {"data", ""}}));
  ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts, std::vector<std::string>{
                        "Unable to continue the operation as the private encryption key verification has failed."});
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Incorrect Encryption Message Received\n"), traces.end());
  EXPECT_FALSE(controller->mainWindow()->mTabViewController()->getTabTableView()->isEnabled());
  EXPECT_EQ(controller->loginController()->windows().currentPage(), velmor::app::SignInView::Page::keyEntry);
  EXPECT_TRUE(controller->state().isEncyptionVerificationFailed);
}

TEST_F(VDMainControllerTest, TheLoginDetailsAreKeptWithoutSecretsAndThePasswordInTheKeychain) {
  storeSignIn("off");
  auto controller = makeController(true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 4; }));
  const auto written = platform::PropertyList::readDictionary(lastLogin);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->count("VelmorPassword"), 0u);
  EXPECT_EQ(written->at("VelmorUsername").stringValue(), "ann@example.com");
  const auto perAccount =
      platform::PropertyList::readDictionary(dir.file("ann@example.com/LoginDetails.plist"));
  ASSERT_TRUE(perAccount);
  EXPECT_EQ(perAccount->count("VelmorPassword"), 0u);
  EXPECT_EQ(secrets()->secret(me(), "ann@example.com", "VelmorPassword"), "pw-ann");
  // The names list.
  EXPECT_EQ(testsupport::TempDir::read(dir.file("names.txt")), "ann@example.com");
  // The next start signs in again from what was kept.
  EXPECT_TRUE(makeController(true)->loginController()->autoLogin());
}

TEST_F(VDMainControllerTest, AtQuitTheSizeCalculationStopLeavesBeforeTheProcess) {
  storeSignIn("on");
  auto controller = makeController(true);
  controller->awakeFromNib();
  // The sign-in's messages, the settings tab's bandwidth limits among them.
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 7; }));
  controller->applicationWillTerminate();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 8; }));
  EXPECT_EQ(
      standIn.received().back(),
      (json{{"type", "StopSizeCalculation"},
            {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}, {"userType", 1}}}}));
}

TEST_F(VDMainControllerTest, TheCloseDialogAsksAboutWhatRunsAndStopsOnNo) {
  storeSignIn("off");
  storeJobs({{0, 0}, {0, 2}, {1, 1}});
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

  // Signed out: the marker keeps the dialog from asking about the jobs (the quit above is decided, so the
  // jobs it would ask about are looked at directly).
  controller->onDisconnect();
  EXPECT_TRUE(controller->sessionEnd().jobsToAskAboutAtClose().empty());

  // Signed in again: the marker goes, so the jobs count again.
  ASSERT_TRUE(testsupport::TempDir::exists(dir.file("ann@example.com/Disconnected.txt")));
  controller->loginSuccessfulWithDetails(
      {{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}}, {{"IsZTS", true}});
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("ann@example.com/Disconnected.txt")));
  EXPECT_FALSE(controller->sessionEnd().jobsToAskAboutAtClose().empty());
}

// The session's events cross the link: coming back to this login registers the client again, and the
// power-off stops this profile's interactive backup and its restores (a scheduled backup runs on).
TEST_F(VDMainControllerTest, ReturningToTheLoginPingsAndAPowerOffStopsWhatMayNotOutliveIt) {
  storeSignIn("off");
  storeJobs({{1, 0}, {1, 2}, {0, 0}});
  console->setUser("ann", ::getuid());
  auto controller = makeController(true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 4; }));
  std::size_t before = standIn.received().size();

  console->setUser("bob", ::getuid() + 1);
  controller->workspaceEvents().poll();
  EXPECT_EQ(controller->state().profileNameBeforeLockingScreen, "bob");
  console->setUser("ann", ::getuid());
  controller->workspaceEvents().poll();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= before + 1; }));
  EXPECT_EQ(standIn.received()[before],
            (json{{"type", "PingMessage"},
                  {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}}}}));

  before = standIn.received().size();
  power->willPowerOff();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= before + 2; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const auto received = standIn.received();
  ASSERT_EQ(received.size(), before + 2);
  EXPECT_EQ(received[before]["data"]["operationType"], 2);
  EXPECT_EQ(received[before]["data"]["actionType"], 3);
  EXPECT_EQ(received[before + 1]["data"]["operationType"], 0);
  EXPECT_EQ(received[before + 1]["data"]["actionType"], 3);
}

// The other programs' notices: a period chosen in the monitor reaches the log viewer; a language change
// for this profile sets the language list and starts the application again, one for another profile
// changes nothing. The local backup screen's destination notice reaches the destination's handling.
TEST_F(VDMainControllerTest, TheNoticesOfTheOtherProgramsAndOfTheLocalBackupScreenAreFollowed) {
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  struct RecordingLocalBackup : velmor::app::LocalBackupViewController {
    void addLastSelectedDestinationVolumeIfEjected(const std::string& volume) override {
      ejected.push_back(volume);
    }
    std::vector<std::string> ejected;
  } local;
  localBackup = &local;
  auto controller = makeController(false);
  controller->awakeFromNib();
  QSettings().remove("AppleLanguages");

  platform::DistributedNotificationCenter sender(platform::DistributedNotificationCenter::Bus::session,
                                                 bus.address());
  ASSERT_TRUE(sender.post("ShowLastOneMonthLogs"));
  ASSERT_TRUE(spinUntil([&] { return !logViewer.periods.empty(); }));
  EXPECT_EQ(logViewer.periods, (std::vector<std::string>{"ShowLastOneMonthLogs"}));

  ASSERT_TRUE(sender.post("changeLanguage", {{"bob", PlistValue("")}, {"language", PlistValue("fr")}}));
  ASSERT_TRUE(sender.post("changeLanguage", {{"ann", PlistValue("")}, {"language", PlistValue("de")}}));
  ASSERT_TRUE(spinUntil([&] { return relaunches == 1; }));
  EXPECT_EQ(QSettings().value("AppleLanguages").toStringList(), (QStringList{"de", "en", "fr", "es"}));

  // No destination volume is selected: the last one (none yet) is kept in the list as ejected.
  localNotices.post("DestinationDriveSelected", {{"UnmountedVolumnPath", PlistValue("/media/OLD")}});
  ASSERT_TRUE(spinUntil([&] { return !local.ejected.empty(); }));
  EXPECT_EQ(relaunches, 1);
}

// A storage-service sign-in encodes the account's secrets with the utility for the shared account record,
// keeps the encoded key as a keychain item, and asks the utility in the background which kind of server
// database the account has; its answer comes back to the main loop.
TEST_F(VDMainControllerTest, TheSignInEncodesTheSecretsAndLearnsTheServerDatabasesKind) {
  testsupport::StandInUtility utility;
  utility.setScript("3: output <item message=\"SUCCESS\" desc=\"new db\"/>");
  utilityOptions = velmor::app::StorageUtilityCommands::Options{};
  utilityOptions->executable = testsupport::StandInUtility::program();
  utilityOptions->workFolder = dir.file("work");
  utilityOptions->encodePrefix = "Pfx0123456";
  storeSignIn("off");
  velmor::User::sharedUser().setIsNewDBZTSUser(false);
  auto controller = makeController(true);
  controller->awakeFromNib();
  // The password and the key ("pvtkey" for an account without one of its own) are encoded once each.
  ASSERT_TRUE(
      spinUntil([&] { return utility.callCount() >= 3 && velmor::User::sharedUser().isNewDBZTSUser(); }));
  EXPECT_EQ(utility.call(1)->command, "utf8-cmd");
  EXPECT_EQ(utility.call(2)->command, "utf8-cmd");
  EXPECT_EQ(utility.call(3)->command, "db-type-kind");
  EXPECT_EQ(utility.callCount(), 3);
  const std::string encodedKey = velmor::User::sharedUser().encodedPrivKey();
  EXPECT_EQ(encodedKey.rfind("ENC:", 0), 0u);
  EXPECT_EQ(velmor::User::sharedUser().encodedPwd().rfind("ENC:", 0), 0u);
  EXPECT_EQ(secrets()->secret(me(), "ann@example.com", velmor::LoginSecrets::kEncodedPrivateKeyFile),
            encodedKey);
  EXPECT_EQ(utility.call(3)->secrets.back(), "--pvt-key=mode:600 content:" + encodedKey);
}

// The login screen's own success: the restore screen is refreshed for it, on a dedup server a second later
// (a timer, not a wait) after it learnt that the sign-in answered.
TEST_F(VDMainControllerTest, TheLoginScreensSuccessRefreshesTheRestoreScreenADedupServersASecondLater) {
  struct RecordingRestore : velmor::app::RemoteViewController {
    void setGetResponse(bool answered) override { calls.push_back(answered ? "answered" : "unanswered"); }
    void refresh(const std::string& reason) override { calls.push_back("refresh(" + reason + ")"); }
    std::vector<std::string> calls;
  } recording;
  restore = &recording;
  auto controller = makeController(false);
  controller->awakeFromNib();
  for (const std::string dedup : {"off", "on"}) {
    SCOPED_TRACE(dedup);
    recording.calls.clear();
    controller->authList({{"VelmorUsername", "ann@example.com"}, {"dedup", dedup}});
    if (dedup == "off") {
      EXPECT_EQ(recording.calls, (std::vector<std::string>{"refresh(authList)"}));
      continue;
    }
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"answered"}));
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(spinUntil([&] { return recording.calls.size() == 2; }));
    EXPECT_EQ(recording.calls.back(), "refresh(loginTime)");
  }
}

// An older account is not localized: signed in under another language it is told so, and the settings
// screen switches the program to English (which starts it again); English, or a storage-service account,
// is left alone.
TEST_F(VDMainControllerTest, AnOlderAccountUnderAnotherLanguageIsSwitchedToEnglish) {
  struct RecordingSettings : velmor::app::SettingsViewController {
    void ChangeLocalizedLanguageTo(const std::string& language) override { switched.push_back(language); }
    std::vector<std::string> switched;
  } recording;
  settings = &recording;
  auto controller = makeController(false);
  controller->awakeFromNib();
  const PlistDict older = {{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}};
  struct Case {
    const char* name;
    QStringList languages;
    bool storageService;
    bool switched;
  };
  const Case cases[] = {
      {"older account, German", {"de", "en"}, false, true},
      {"older account, English", {"en", "de"}, false, false},
      {"older account, no language", {}, false, false},
      {"storage-service account, German", {"de", "en"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    recording.switched.clear();
    if (c.languages.isEmpty())
      QSettings().remove("AppleLanguages");
    else
      QSettings().setValue("AppleLanguages", c.languages);
    controller->loginSuccessfulWithDetails(older, {{"IsZTS", c.storageService}});
    if (c.switched) {
      EXPECT_EQ(alerts,
                (std::vector<std::string>{
                    "Relaunching the application as localization is not supported for this account."}));
      EXPECT_EQ(recording.switched, (std::vector<std::string>{"English"}));
    } else {
      EXPECT_TRUE(alerts.empty());
      EXPECT_TRUE(recording.switched.empty());
    }
  }
}

// The online tree learns the plan; an account's first sign-in marks the default online selection, and the
// backup-set table shows it five seconds later; the backup-set screens start their size timers.
TEST_F(VDMainControllerTest, TheTreeLearnsThePlanAndAFirstSignInMarksTheDefaultSelectionShownLater) {
  struct RecordingTree : velmor::app::FileSystemController {
    void setDefaultBackupSetCheckStateToOne(bool state) override { defaults.push_back(state); }
    void setMPlanType(const std::string& plan) override { plans.push_back(plan); }
    std::vector<bool> defaults;
    std::vector<std::string> plans;
  } tree;
  velmor::app::BackupViewController screen;
  screen.setFileSystemController(&tree);
  backupScreen = &screen;
  struct RecordingBackupSet : velmor::app::BackupsetViewController {
    void startBackupSetTimer() override { calls.push_back("timer"); }
    void setTableMenu() override { calls.push_back("menu"); }
    void reloadBackupsetView() override { calls.push_back("reload"); }
    std::vector<std::string> calls;
  } table;
  backupSet = &table;
  auto controller = makeController(false);
  controller->awakeFromNib();
  controller->loginSuccessfulWithDetails(
      {{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}},
      {{"IsZTS", true}, {"AccountPlanType", "Personal"}});
  EXPECT_EQ(tree.plans, (std::vector<std::string>{"Personal"}));
  EXPECT_EQ(tree.defaults, (std::vector<bool>{true}));
  EXPECT_EQ(table.calls, (std::vector<std::string>{"timer", "menu"}));
  clock->advance(std::chrono::seconds(4));
  QTest::qWait(20);
  EXPECT_EQ(table.calls.size(), 2u);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return table.calls.size() == 3; }));
  EXPECT_EQ(table.calls.back(), "reload");
}

// Every sign-in resets the restore screen's destination and the dedup trash screen; an older account's
// restore screen also sets its column headers (a storage-service account chooses its destination drive).
TEST_F(VDMainControllerTest, EverySignInResetsTheRestoreDestinationAndAnOlderAccountsColumns) {
  struct RecordingRestore : velmor::app::RemoteViewController {
    void setRestoreDestinationUI() override { calls.push_back("destination"); }
    void setTableColumnHeader() override { calls.push_back("columns"); }
    std::vector<std::string> calls;
  } recordingRestore;
  restore = &recordingRestore;
  struct RecordingTrash : velmor::app::TrashViewController {
    void resetUIComponents() override { ++resets; }
    int resets = 0;
  } trash;
  dedupTrash = &trash;
  auto controller = makeController(false);
  controller->awakeFromNib();
  recordingRestore.calls.clear();
  controller->loginSuccessfulWithDetails(
      {{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}}, {{"IsZTS", true}});
  EXPECT_EQ(recordingRestore.calls, (std::vector<std::string>{"destination"}));
  EXPECT_EQ(trash.resets, 1);

  recordingRestore.calls.clear();
  controller->setPvtKeyValidatedcalledOnce(true);
  controller->loginSuccessfulWithDetails(
      {{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}}, {{"IsZTS", false}});
  EXPECT_EQ(recordingRestore.calls, (std::vector<std::string>{"columns", "destination"}));
  EXPECT_EQ(trash.resets, 2);
}

QWidget* restorePage(VDMainController& controller) {
  return controller.mainWindow()->mTabViewController()->mTabView()->widget(
      velmor::app::VDTabViewController::kRestoreItem);
}

// The Restore page holds a placeholder until the sign-in, then the Restore tab, which the sign-in's
// refresh lists and the daemon's restore progress reaches through the core-operation router.
TEST_F(RestoreTabInWindow, AfterTheSignInTheRestorePageIsTheRestoreTab) {
  auto controller = start(false);
  QWidget* page = restorePage(*controller);
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->findChild<velmor::app::ScreenPlaceholderPage*>(), nullptr);
  EXPECT_EQ(page->findChild<velmor::app::RestoreTabWidget*>(), nullptr);

  auto* screen = screenOf(*controller);
  ASSERT_NE(screen, nullptr);
  // The stored sign-in makes the tab and lists the account's root; the account list that follows it
  // refreshes the tab.
  ASSERT_TRUE(spinUntil([&] { return screen->tab() != nullptr; }));
  // The quota's own request to the utility is not a listing.
  const auto listings = [this] {
    int count = 0;
    for (int n = 1; n <= utility.callCount(); ++n) count += utility.call(n)->command != "quota";
    return count;
  };
  ASSERT_TRUE(spinUntil([&] { return screen->tab()->listing().listingsUnderWay() == 0 && listings() == 1; }));
  controller->authList(accountList());
  EXPECT_EQ(page->findChild<velmor::app::RestoreTabWidget*>(), &screen->tab()->widget());
  EXPECT_EQ(page->findChild<velmor::app::ScreenPlaceholderPage*>(), nullptr);
  EXPECT_EQ(screen->tab()->state().userName, "ann@example.com");
  // The refresh ran one more listing of the root through the utility, and its end, which finished the
  // sign-in, one more.
  EXPECT_TRUE(spinUntil([&] {
    return !screen->tab()->state().shouldCallSuccessfulLogin && screen->tab()->listing().listingsUnderWay() == 0;
  }));
  EXPECT_EQ(listings(), 3);

  controller->coreOperations().didReceiveIPCMessageOperationForProgress(
      {{"userName", "ann@example.com"}, {"operationType", 2}, {"operationDetailedType", 2},
       {"operationStartType", 0}, {"progressType", 0}, {"operationData", json::object()}});
  EXPECT_TRUE(screen->tab()->state().isRestoreRunning);
  EXPECT_FALSE(screen->tab()->widget().mRestoreButton()->isEnabled());
}

// Restore pressed in the window with a file ticked: the account service holds this computer trusted, and
// the restore request reaches the daemon's end.
TEST_F(RestoreTabInWindow, AnOnlineRestorePassesTheTrustedDeviceCheckAndReachesTheDaemon) {
  storeFiles({"/notes.txt"});
  auto controller = start();
  velmor::app::RestoreTab* listed = listedTab(*controller);
  ASSERT_NE(listed, nullptr);
  velmor::app::RestoreTab& tab = *listed;
  velmor::app::RemoteTreeModel& model = tab.widget().model();
  ASSERT_EQ(model.rowCount(), 1);
  model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole);

  const std::size_t before = standIn.received().size();
  tab.widget().mRestoreButton()->click();
  // Other messages of the signed-in session (the console's, the scheduler's) may come in between.
  const auto restoreRequest = [&]() -> std::optional<json> {
    const std::vector<json> received = standIn.received();
    for (std::size_t i = before; i < received.size(); ++i)
      if (received[i].value("type", "") == "clientCoreOperation") return received[i];
    return std::nullopt;
  };
  ASSERT_TRUE(spinUntil([&] { return restoreRequest().has_value(); }))
      << testing::PrintToString(questions) << testing::PrintToString(service.trustRequests())
      << testing::PrintToString(traces);
  const json request = *restoreRequest();
  EXPECT_EQ(request["data"]["userName"], "ann@example.com");
  EXPECT_EQ(request["data"]["operationType"], 2);
  EXPECT_EQ(request["data"]["operationData"]["restoreLocation"], dir.file("home/Velmor Restore"));
  EXPECT_EQ(service.trustRequests(), std::vector<std::string>{"check/ip"});
  EXPECT_TRUE(alerts.empty() && questions.empty());
}

// The main window with the Restore tab shown, its tree listed from the stand-in, drawn by a real X server.
TEST_F(RestoreTabInWindow, Screenshot) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("main-window-restore-tab");
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("RestoreTabInWindow.Screenshot"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  storeFiles({"/Documents/report.odt", "/Documents/Photos/beach.jpg", "/notes.txt"});
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  controller->mainWindow()->mTabViewController()->displayRestoreView();
  controller->mainWindow()->resize(1100, 650);
  controller->mainWindow()->show();
  QTest::qWait(50);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*controller->mainWindow(), "main-window-restore-tab").empty());
}

// The Backup tab's log notice reaches the monitor's session bus as texts, its log file the cleanup's own
// for a deletion although a backup ran in the same session.
TEST_F(VDMainControllerTest, TheBackupTabsLogNoticeReachesTheSessionBus) {
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  storeSignIn("off");
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  platform::DistributedNotificationCenter monitor(platform::DistributedNotificationCenter::Bus::session,
                                                  bus.address());
  std::mutex lock;
  std::vector<PlistDict> received;
  ASSERT_NE(monitor.observe("logNotification",
                            [&](const platform::DistributedNotificationCenter::Notification& notice) {
                              std::lock_guard<std::mutex> hold(lock);
                              received.push_back(notice.userInfo);
                            }),
            0u);
  velmor::app::BackupViewController& tab = *controller->backupController();
  ASSERT_NE(tab.screen(), nullptr);
  tab.state().mBackupSessionFilePath = dir.file("SessionLogs/Backup/06-15-2026-14-03-22");
  tab.state().mTotalFileCount = 7;
  tab.screen()->setArchiveCleanupSessionFilePath(dir.file("SessionLogs/Cleanup/06-16-2026-09-00-01"));
  tab.screen()->postLogNotification("Delete", "DeleteOperationDidRetry", "Retry", "06/16/2026 09:00:01 am",
                                    "06/16/2026 09:00:30 am");
  ASSERT_TRUE(spinUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !received.empty();
  }));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(received[0], (PlistDict{{"opType", PlistValue("Delete")},
                                    {"Status", PlistValue("Retry")},
                                    {"TotalFileCount", PlistValue("7")},
                                    {"SyncFileCount", PlistValue("0")},
                                    {"StartTime", PlistValue("06/16/2026 09:00:01 am")},
                                    {"logFilePath", PlistValue(dir.file("SessionLogs/Cleanup/06-16-2026-09-00-01"))},
                                    {"logfile", PlistValue("06-16-2026")},
                                    {"username", PlistValue("ann@example.com")},
                                    {platform::DistributedNotificationCenter::kObjectKey,
                                     PlistValue("DeleteOperationDidRetry")}}));
}

}  // namespace

namespace {

using namespace vdmain_test;

// The sign-in message tells the daemon what to do with the account's files in root's folders: the plan
// texts and the account's kind; a storage-service account signing in after an older one in the same run
// is marked as the switch, and an offline sign-in keeps the cancelled marker.
TEST_F(VDMainControllerTest, TheSignInMessageCarriesWhatTheDaemonDoesWithTheAccountsRootFiles) {
  auto controller = makeController(false);
  controller->awakeFromNib();
  auto signInFilesOfLast = [&]() -> json {
    const auto received = standIn.received();
    for (auto it = received.rbegin(); it != received.rend(); ++it)
      if ((*it)["type"] == "NormalLogin") return (*it)["data"]["signInFiles"];
    return nullptr;
  };
  auto signIn = [&](const PlistDict& details, const PlistDict& account) {
    const std::size_t before = standIn.received().size();
    controller->postLoginSetup().setPvtKeyValidatedcalledOnce();
    controller->loginSuccessfulWithDetails(details, account);
    return spinUntil([&] {
      const auto received = standIn.received();
      for (std::size_t i = before; i < received.size(); ++i)
        if (received[i]["type"] == "NormalLogin") return true;
      return false;
    });
  };
  ASSERT_TRUE(signIn({{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}},
                     {{"IsZTS", false}, {"AccountPlan", "Personal"}}));
  EXPECT_EQ(signInFilesOfLast(),
            (json{{"offlineLogin", false}, {"rsyncSwitch", false}, {"storageService", false}, {"plan", "Personal"}}));

  login->signInFlow().isDisconnected = true;
  const PlistDict storage{{"IsZTS", true}, {"AccountPlan", "Business"}, {"SubAccount", "true"}};
  ASSERT_TRUE(signIn({{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}}, storage));
  EXPECT_EQ(signInFilesOfLast(), (json{{"offlineLogin", false},
                                       {"rsyncSwitch", true},
                                       {"storageService", true},
                                       {"plan", "Business"},
                                       {"accountType", "true"}}));

  // The same storage-service account again, offline: no switch, and the daemon keeps the cancelled marker.
  login->signInFlow().isDisconnected = true;
  login->signInFlow().mIsOfflineLogin = true;
  ASSERT_TRUE(signIn({{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}}, storage));
  EXPECT_EQ(signInFilesOfLast()["offlineLogin"], true);
  EXPECT_EQ(signInFilesOfLast()["rsyncSwitch"], false);
}

}  // namespace

namespace {

using namespace vdmain_test;

// Each sign-in sets the backup types the screens offer: the container starts on its online side even when
// the previous sign-in left it on Local, and the schedule editor's type choice is there for a
// storage-service account only.
TEST_F(VDMainControllerTest, EachSignInOffersTheBackupTypesOfItsAccount) {
  auto controller = makeController(false, true);
  controller->awakeFromNib();
  auto signIn = [&](const PlistDict& details, const PlistDict& account) {
    controller->postLoginSetup().setPvtKeyValidatedcalledOnce();
    controller->loginSuccessfulWithDetails(details, account);
  };
  QWidget* schedule = controller->schedulerController()->view();
  QComboBox* scheduleTypes = controller->schedulerController()->form().typePopUp();
  signIn({{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}}, {{"IsZTS", true}});
  EXPECT_TRUE(scheduleTypes->isVisibleTo(schedule));
  auto* container = controller->mainWindow()->findChild<velmor::app::DedupBackupContainerWidget*>();
  ASSERT_NE(container, nullptr);
  container->localChoice()->click();
  ASSERT_FALSE(controller->backupContainerController()->isOnlineTab());

  controller->onDisconnect();
  login->signInFlow().isDisconnected = true;
  signIn({{"VelmorUsername", "ann@example.com"}, {"Username", "ann@example.com"}}, {{"IsZTS", true}});
  EXPECT_TRUE(controller->backupContainerController()->isOnlineTab());
  EXPECT_TRUE(scheduleTypes->isVisibleTo(schedule));

  controller->onDisconnect();
  login->signInFlow().isDisconnected = true;
  signIn({{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}}, {{"IsZTS", false}});
  EXPECT_TRUE(controller->backupContainerController()->isOnlineTab());
  EXPECT_FALSE(scheduleTypes->isVisibleTo(schedule));
}

// The administrator's lock of the online set ("Default BackupSet" in the account's lock table): the change
// button shows the lock and cannot be used, the set tables refuse removal, and Backup Now with the set empty
// starts at once instead of offering a selection. Lifted, and the tab told of the lock change, the lock goes.
class OnlineSetLock : public RestoreTabInWindow {
 protected:
  void lock(bool online, bool local = false) {
    const std::string file = dir.file("locks/ann@example.com/LockDetails.plist");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        file, PlistValue(PlistDict{{"Default BackupSet", PlistValue(online ? 1 : 0)},
                                   {"LocalBackupSet", PlistValue(local ? 1 : 0)},
                                   {"exclude", PlistValue(0)}})));
  }
  std::size_t starts() const {
    std::size_t n = 0;
    for (const json& message : standIn.received()) n += message.value("type", "") == "clientCoreOperation";
    return n;
  }
};

TEST_F(OnlineSetLock, TheLockedSetCannotBeChangedAndItsEmptinessAsksNothing) {
  extraKeys = {{"lockDetailsPath", dir.file("locks/%@/LockDetails.plist")},
               {"SessionLogsFolderPath", dir.file("logs")}};
  lock(true);
  auto controller = start();
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("BackupSet.plist"), PlistValue(platform::PlistArray{})));
  velmor::app::BackupTabWidget& tab = *controller->backupPage()->tab();
  QPushButton* change = tab.changeSetButton();
  EXPECT_FALSE(change->isEnabled());
  EXPECT_FALSE(change->icon().isNull());
  EXPECT_NE(change->toolTip().indexOf("locked by Administrator"), -1) << change->toolTip().toStdString();
  EXPECT_TRUE(controller->setTables()->setLocked());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(tab, "backup-tab-locked-set").empty());

  answer = 2;  // No to any question
  tab.backupNowButton()->click();
  ASSERT_TRUE(spinUntil([&] { return starts() == 1; }));
  EXPECT_TRUE(questions.empty()) << questions.front();

  // Lifted: the tab hears of the lock change from the daemon.
  lock(false);
  ASSERT_TRUE(standIn.send(json{{"type", "RemoteManage"},
                                {"data", {{"ChannelType", "UpdateLockDetails"}, {"tabType", "AllTabs"}}}}));
  ASSERT_TRUE(spinUntil([&] { return change->icon().isNull(); }));
  EXPECT_EQ(change->toolTip().indexOf("locked by Administrator"), -1);
  EXPECT_FALSE(controller->setTables()->setLocked());
}

// The local set's own lock ("LocalBackupSet") locks the Local tab's change button, and only that one.
TEST_F(OnlineSetLock, TheLocalSetsLockLocksTheLocalTabsChangeButton) {
  extraKeys = {{"lockDetailsPath", dir.file("locks/%@/LockDetails.plist")}};
  lock(false, true);
  auto controller = start();
  auto* local = controller->mainWindow()->findChild<velmor::app::LocalBackupScreen*>();
  ASSERT_NE(local, nullptr);
  controller->localBackupController()->setDisableUI(false);
  QCoreApplication::processEvents();
  QPushButton* change = local->changeSetButton();
  EXPECT_FALSE(change->isEnabled());
  EXPECT_FALSE(change->icon().isNull());
  EXPECT_NE(change->toolTip().indexOf("locked by Administrator"), -1) << change->toolTip().toStdString();
  EXPECT_TRUE(controller->backupPage()->tab()->changeSetButton()->isEnabled());

  lock(false, false);
  controller->localBackupController()->setDisableUI(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(change->isEnabled());
  EXPECT_TRUE(change->icon().isNull());
}

}  // namespace

namespace {

using namespace vdmain_test;

// The scheduler panel's refresh reaches the backup screens' own controls: while a scheduled local backup
// of this user runs, the backup screen's location button and the local backup screen's volumes pop-up are
// disabled; once the next event is only a waiting item, both are usable again.
TEST_F(VDMainControllerTest, TheSchedulerPanelHoldsTheBackupLocationAndVolumesWhileAScheduledBackupRuns) {
  velmor::app::ScheduleAccount account;
  account.userName = "ann@example.com";
  account.consoleUser = "ann";
  const std::string archive = dir.file("SchedulerSettings.plist");
  velmor::app::SchedulerController::Options options;
  options.clock = clock;
  options.account = [account] { return account; };
  options.files = [&](const velmor::app::ScheduleAccount&) {
    velmor::app::SchedulerController::Files files;
    files.archive = archive;
    files.statusFile = dir.file("SchedulerStatus.txt");
    files.notifications = {dir.file("Notification.plist"), dir.file("Cutoff.plist"), dir.file("App.plist")};
    return files;
  };
  options.text = [](const std::string& key) { return key; };
  options.post = [](const std::string&, const PlistDict&) {};
  options.observe = [](const std::string&, std::function<void()>) {};
  velmor::app::SchedulerController editor(options);
  scheduler = &editor;
  auto controller = makeController(false);
  controller->awakeFromNib();
  auto write = [&](std::uint32_t status) {
    velmor::VelmorScheduleItem local(clock->systemNow() + std::chrono::hours(1));
    local.setUsername("ann@example.com: ann");
    local.setVelmorUserName("ann@example.com");
    local.setBackupType(1);
    local.setStatus(status);
    ASSERT_TRUE(velmor::ScheduleArchive::write(archive, {velmor::ScheduleArchive::Entry::of(local)}));
  };

  ASSERT_NO_FATAL_FAILURE(write(velmor::VelmorScheduleItem::kInProgress));
  editor.displayNextSchedule();
  EXPECT_FALSE(controller->backupController()->state().locationButtonEnabled);
  EXPECT_FALSE(controller->localBackupController()->screenState().volumesEnabled);

  ASSERT_NO_FATAL_FAILURE(write(velmor::VelmorScheduleItem::kScheduled));
  editor.displayNextSchedule();
  EXPECT_TRUE(controller->backupController()->state().locationButtonEnabled);
  EXPECT_TRUE(controller->localBackupController()->screenState().volumesEnabled);
  controller.reset();
  scheduler = nullptr;
}

}  // namespace
