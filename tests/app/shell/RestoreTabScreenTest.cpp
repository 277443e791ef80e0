// The shell's restore screen over the Restore tab and the storage-utility stand-in: no tab before the
// account is known, then the refresh lists the account's root through the utility, a folder opened is
// listed below it, a run that fails leaves its folder listed as failed, and the daemon's restore progress
// reaches the tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/shell/RestoreTabScreen.h"
#include "common/apphelpers/FieldCipher.h"
#include "common/http/HttpContext.h"
#include "app/shell/ScreenPlaceholderPage.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "app/restore/SnapshotCalendar.h"
#include "app/restore/SnapshotCalendarDialog.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/StandInAccount.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmor::app::RemoteTreeModel;
using velmor::app::RestoreSetFiles;
using velmor::app::RestoreSourceMode;
using velmor::app::RestoreTabScreen;
using velmor::app::RestoreTabState;

using Sender = testsupport::RecordingCoreOperationSender;

class RestoreTabScreenTest : public ::testing::Test {
 protected:
  RestoreTabScreenTest()
      : resource(platform::PlistDict{{"RunCLUCommand", dir.file("clu.plist")},
                                     {"DefaultRestoreLocation", dir.file("home/Velmor Restore")},
                                     {"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"}}) {
    EXPECT_TRUE(platform::PropertyList::writeFile(
        dir.file("clu.plist"), platform::PlistValue(platform::PlistDict{{"shouldRunCLUCommand", 1}})));
    setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
    fs::create_directories(dir.file("run"));
    fs::create_directories(dir.file("home"));
    testsupport::signInStandInAccount("acct");
    store("/docs/a.txt", "alpha");
    store("/docs/sub/b.txt", "bravo");
    store("/top.txt", "top");
    velmor::HttpContext context;
    context.trustAnchorsPem = testsupport::HttpsStandIn::certificates().caCertificatePem;
    context.proxySettingsPath = dir.file("no-proxy.plist");
    velmor::HttpContext::setCurrent(context);
  }
  ~RestoreTabScreenTest() override {
    velmor::HttpContext::setCurrent(velmor::HttpContext{});
    unsetenv("XDG_RUNTIME_DIR");
  }

  // The account the service knows, trusted or not on this computer.
  void addAccount(bool trusted) {
    testsupport::AccountServiceStandIn::Account account;
    account.password = "pw-acct";
    account.email = "a***@example.com";
    account.trustedDevice = trusted;
    service.addAccount("acct", account);
  }

  // The tab listed from its root with top.txt ticked.
  velmor::app::RestoreTab& listedWithTopTicked(RestoreTabScreen& screen) {
    signedIn = true;
    screen.refresh("authList");
    velmor::app::RestoreTab& tab = *screen.tab();
    // The sign-in's listing ends it and lists the root once more.
    EXPECT_TRUE(pump.runUntil(
        [&] { return !tab.state().shouldCallSuccessfulLogin && tab.listing().listingsUnderWay() == 0; }));
    RemoteTreeModel& model = tab.widget().model();
    model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole);
    return tab;
  }

  void store(const std::string& path, const std::string& text) {
    const std::string file = utility.stored("acct", path);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << text;
  }

  std::unique_ptr<RestoreTabScreen> makeScreen() {
    RestoreTabScreen::Shell shell;
    shell.sender = &sender;
    shell.clock = clock;
    shell.alert = [this](const std::string& text) { alerts.push_back(text); };
    shell.trace = [this](const std::string& line) { traces.push_back(line); };
    shell.remoteDetailsFolder = [this] { return signedIn ? dir.file("remote") : std::string(); };
    shell.homeFolder = [this] { return dir.file("home"); };
    shell.profileName = [] { return std::string("ann"); };
    shell.accountFacts = [this](RestoreTabState& state) {
      state.isZTSUser = true;
      state.userName = "acct";
      if (moreFacts) moreFacts(state);
    };
    shell.utility = testsupport::StandInUtility::program();
    shell.restoreSetFiles = [this](RestoreSourceMode) {
      return RestoreSetFiles{dir.file("Set.plist"), dir.file("List.plist")};
    };
    shell.accountServiceHost = service.base();
    shell.account = [] { return velmor::app::TrustedDeviceCheck::Account{"acct", "pw-acct"}; };
    shell.fieldKey = velmor::FieldCipher::keyFromSettings();
    auto screen = std::make_unique<RestoreTabScreen>(std::move(shell));
    page.reset(screen->makePage());
    return screen;
  }

  // The names of a folder's rows, with "/" after a folder's.
  static std::vector<std::string> rows(RemoteTreeModel& model, const QModelIndex& parent = {}) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const auto* node =
          static_cast<const velmor::app::RemoteTreeNode*>(model.index(row, 0, parent).internalPointer());
      names.push_back(node->relativePath + (node->isAFile ? "" : "/"));
    }
    return names;
  }

  testsupport::TempDir dir;
  testsupport::AccountServiceStandIn service;
  testsupport::StandInUtility utility;
  testsupport::TestResource resource;
  testsupport::MainQueuePump pump;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  Sender sender;
  std::unique_ptr<QWidget> page;
  std::vector<std::string> alerts;
  std::vector<std::string> traces;
  bool signedIn = false;
  std::function<void(RestoreTabState&)> moreFacts;
};

TEST_F(RestoreTabScreenTest, TheRefreshListsTheAccountThroughTheUtilityAndAnOpenedFolderBelowIt) {
  auto screen = makeScreen();
  screen->refresh("authList");
  // Before the sign-in the account's folder is not known: the page keeps its placeholder.
  EXPECT_EQ(screen->tab(), nullptr);
  EXPECT_NE(page->findChild<velmor::app::ScreenPlaceholderPage*>(), nullptr);

  signedIn = true;
  screen->refresh("authList");
  ASSERT_NE(screen->tab(), nullptr);
  EXPECT_EQ(page->findChild<velmor::app::ScreenPlaceholderPage*>(), nullptr);
  EXPECT_EQ(page->findChild<velmor::app::RestoreTabWidget*>(), &screen->tab()->widget());
  EXPECT_EQ(screen->tab()->widget().restoreDestination(), dir.file("home/Velmor Restore"));

  velmor::app::RestoreTab& tab = *screen->tab();
  RemoteTreeModel& model = tab.widget().model();
  // The sign-in's listing, then the one its end starts.
  ASSERT_TRUE(pump.runUntil(
      [&] { return !tab.state().shouldCallSuccessfulLogin && tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(utility.callCount(), 2);
  EXPECT_EQ(rows(model), (std::vector<std::string>{"docs/", "top.txt"}));
  EXPECT_EQ(tab.tree().nodeForPath("top.txt")->fileSize.empty(), false);

  tab.widget().mOutlineView()->expand(model.index(0, 0));
  ASSERT_EQ(tab.listing().listingsUnderWay(), 1u);
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(rows(model, model.index(0, 0)), (std::vector<std::string>{"sub/", "a.txt"}));
  EXPECT_EQ(tab.tree().nodeForPath("docs/sub")->parent, tab.tree().nodeForPath("docs"));
  EXPECT_EQ(screen->utilityListing().listingsUnderWay(), 0u);
}

TEST_F(RestoreTabScreenTest, AFailedRunEndsItsListingAndTheDaemonsProgressReachesTheTab) {
  utility.setScript("1: error error: the connection was refused");
  signedIn = true;
  auto screen = makeScreen();
  screen->refresh("authList");
  ASSERT_NE(screen->tab(), nullptr);
  velmor::app::RestoreTab& tab = *screen->tab();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(screen->utilityListing().listingsUnderWay(), 0u);
  EXPECT_EQ(rows(tab.widget().model()), std::vector<std::string>{});
  EXPECT_NE(std::find(traces.begin(), traces.end(), "file Listing Fail With Error"), traces.end());

  screen->didReceiveOperationProgress(
      {{"progressType", 0}, {"operationDetailedType", 2}, {"operationData", json::object()}});
  EXPECT_TRUE(tab.state().isRestoreRunning);
  EXPECT_FALSE(tab.widget().mRestoreButton()->isEnabled());
  // The progress pane takes the restore-set pane's place while the restore runs.
  velmor::app::ProgressViewController& panel = screen->progressPane().panel();
  EXPECT_TRUE(tab.widget().isAncestorOf(&panel));
  EXPECT_FALSE(panel.isHidden());
  screen->didReceiveOperationProgress(
      {{"progressType", 6}, {"operationDetailedType", 2}, {"operationData", {{"completionStatus", 0}}}});
  EXPECT_TRUE(panel.isHidden());
  EXPECT_FALSE(tab.state().isRestoreRunning);
  EXPECT_TRUE(tab.widget().mRestoreButton()->isEnabled());
  EXPECT_EQ(sender.removed, (std::vector<std::string>{"OnlineRestoreOp"}));
}

// An online restore goes out only once the account web service holds this computer trusted: at once when
// it is, after the mailed code when it is not, and not at all when the code window is closed or the service
// cannot be reached.
TEST_F(RestoreTabScreenTest, AnOnlineRestorePassesTheTrustedDeviceCheckFirst) {
  addAccount(true);
  auto screen = makeScreen();
  velmor::app::RestoreTab& tab = listedWithTopTicked(*screen);
  ASSERT_TRUE(tab.RstoreFileFromServer());
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0]["operationData"]["restoreLocation"], dir.file("home/Velmor Restore"));
  EXPECT_EQ(service.trustRequests(), std::vector<std::string>{"check/ip"});
  EXPECT_EQ(screen->trustGate().window(), nullptr);
  // The traces name the reply's status and message, never the account's secrets.
  for (const auto& line : traces) EXPECT_EQ(line.find("pw-acct"), std::string::npos) << line;
}

TEST_F(RestoreTabScreenTest, AnUntrustedComputerRestoresAfterTheMailedCode) {
  addAccount(false);
  auto screen = makeScreen();
  velmor::app::RestoreTab& tab = listedWithTopTicked(*screen);
  ASSERT_TRUE(tab.RstoreFileFromServer());
  EXPECT_TRUE(sender.sent.empty());
  velmor::app::TrustedDeviceWindow* window = screen->trustGate().window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(service.trustRequests(), (std::vector<std::string>{"check/ip", "send/otp"}));
  // Pressing Restore again only brings the window forward.
  EXPECT_FALSE(tab.RstoreFileFromServer());
  EXPECT_EQ(service.trustRequests().size(), 2u);

  window->codeField()->setText("000000");
  window->trustButton()->click();
  EXPECT_EQ(window->errorLabel()->text().toStdString(), velmor::app::TrustedDeviceCheck::kInvalidCode);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(sender.sent.empty());

  const std::string code = service.issuedCode("acct");
  ASSERT_FALSE(code.empty());
  window->codeField()->setText(QString::fromStdString(code));
  window->trustButton()->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(service.deviceTrusted("acct"));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0]["operationData"]["restoreLocation"], dir.file("home/Velmor Restore"));
  EXPECT_TRUE(tab.state().isTrustDeviceValidated);
  for (const auto& line : traces) {
    EXPECT_EQ(line.find("pw-acct"), std::string::npos) << line;
    EXPECT_EQ(line.find(code), std::string::npos) << line;
  }
}

TEST_F(RestoreTabScreenTest, AClosedCodeWindowOrAFailedCheckSendsNothing) {
  addAccount(false);
  auto screen = makeScreen();
  velmor::app::RestoreTab& tab = listedWithTopTicked(*screen);
  ASSERT_TRUE(tab.RstoreFileFromServer());
  velmor::app::TrustedDeviceWindow* window = screen->trustGate().window();
  ASSERT_TRUE(window && window->isVisible());
  window->reject();  // the window's close box
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_FALSE(tab.state().isRestoreRunning);
  EXPECT_TRUE(tab.widget().mRestoreButton()->isEnabled());

  // The next press asks again; when the service fails the check nothing goes out.
  service.server().handle(velmor::app::TrustedDeviceCheck::kCheckPath,
                          [](const testsupport::HttpsStandIn::Recorded&) {
                            return testsupport::HttpsStandIn::Reply(500, "unavailable");
                          });
  EXPECT_FALSE(tab.RstoreFileFromServer());
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(alerts.back(),
            "Failed to continue with restore. Try again.\n\nThe account service answered with HTTP status 500.");
  EXPECT_TRUE(tab.widget().isEnabled());
}

// A service that cannot read the sealed fields (it holds another key) refuses the check with 401: the
// person reads that the account's name and password were not accepted.
TEST_F(RestoreTabScreenTest, ACheckTheServiceRefusesSaysSo) {
  addAccount(true);
  service.setFieldKey("a-key-of-another");
  auto screen = makeScreen();
  velmor::app::RestoreTab& tab = listedWithTopTicked(*screen);
  EXPECT_FALSE(tab.RstoreFileFromServer());
  EXPECT_TRUE(sender.sent.empty());
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back(),
            "Failed to continue with restore. Try again.\n\nThe account service did not accept the signed-in "
            "account's name and password (HTTP status 401).");
}

// A refresh leaves a utility listing still running to finish (the sign-in's listing ends the sign-in) and
// lists the root again beside it; the tab's going stops the run that never ended.
TEST_F(RestoreTabScreenTest, ARefreshLeavesARunningUtilityListingToFinish) {
  utility.setScript("1: hang\n");
  signedIn = true;
  auto screen = makeScreen();
  screen->refresh("authList");
  velmor::app::RestoreTab& tab = *screen->tab();
  ASSERT_TRUE(pump.runUntil([&] {
    const auto call = utility.call(1);
    return call && call->hasEvent("hanging");
  }));
  EXPECT_FALSE(tab.widget().mRefreshButton()->isEnabled());  // no Refresh while a listing runs

  screen->refresh("");
  EXPECT_EQ(screen->utilityListing().listingsUnderWay(), 2u);
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(utility.callCount(), 2);
  EXPECT_EQ(rows(tab.widget().model()), (std::vector<std::string>{"docs/", "top.txt"}));
  EXPECT_TRUE(tab.widget().mRefreshButton()->isEnabled());
  EXPECT_EQ(screen->utilityListing().listingsUnderWay(), 1u);

  screen->dropTab();
  EXPECT_EQ(screen->utilityListing().listingsUnderWay(), 0u);
}

// The source menu offers the destination drive beside the online account; choosing it lists the local
// device from its device database, not by the utility, and a drive no longer there is refused. The
// snapshot view lists the account as it stood at the chosen date, the same date its restore carries.
TEST_F(RestoreTabScreenTest, TheLocalDeviceAndTheSnapshotViewAreListedByTheirOwnSources) {
  auto& files = velmor::app::VDSupportFileManager::vdFileManager();
  files.setVelmorUserName("Ann");
  files.setDestinationDrive(dir.file("media/Disk"));
  ASSERT_NO_FATAL_FAILURE(remote_test::makeDeviceDatabase(dir.file("media/Disk/Velmor/Ann/LDBNEW/"), "acct"));
  signedIn = true;
  auto screen = makeScreen();
  screen->refresh("");  // an ordinary refresh: the sign-in's own ends in a second listing
  velmor::app::RestoreTab& tab = *screen->tab();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  QComboBox& source = *tab.widget().mDestination();
  ASSERT_EQ(source.count(), 2);
  EXPECT_EQ(source.itemText(0).toStdString(), "Online Account");
  EXPECT_EQ(source.itemText(1).toStdString(), "Local Device: [Disk]");

  emit tab.widget().sourceChanged(1);
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_TRUE(tab.state().mIsLocalDiskRestore);
  EXPECT_EQ(tab.state().localDeviceName, "Disk");
  EXPECT_EQ(source.currentIndex(), 1);
  EXPECT_EQ(utility.callCount(), 1);  // the online listing before
  EXPECT_EQ(rows(tab.widget().model()), (std::vector<std::string>{"iMac/", "MacBook/"}));

  emit tab.widget().sourceChanged(0);
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(rows(tab.widget().model()), (std::vector<std::string>{"docs/", "top.txt"}));
  files.setDestinationDrive(dir.file("media/Gone"));
  emit tab.widget().sourceChanged(1);
  EXPECT_EQ(alerts.back(), "Unable to proceed as destination volume ejected.");
  EXPECT_FALSE(tab.state().mIsLocalDiskRestore);
  EXPECT_EQ(source.currentIndex(), 0);
  EXPECT_EQ(utility.callCount(), 2);

  const std::string endDate = "01-02-2026 03:04:05";
  moreFacts = [&](RestoreTabState& state) {
    state.isDedup = true;
    state.isSnapShotForDedup = true;
    state.endDate = endDate;
    state.mRestoreDeviceId = "XXXXdev7XXXX";
  };
  screen->refresh("");
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  ASSERT_EQ(utility.callCount(), 3);
  const auto arguments = utility.call(3)->arguments;
  auto has = [&](const std::string& argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
  };
  EXPECT_TRUE(has("--snap-shot2"));
  EXPECT_TRUE(has("--snapshot-edate=" + velmor::app::SnapshotCalendar::snapShotEndDate(endDate)))
      << testing::PrintToString(arguments);
  files.setDestinationDrive("");
}

// A dedup account's Snapshot button: the date picked in the calendar lists the computer as it was backed up
// on or before it, with Back, Change Date and the date's label in place of the other buttons, and the
// snapshot's stored selection emptied; Back lists the computer as it is again.
TEST_F(RestoreTabScreenTest, TheSnapshotButtonShowsTheComputerAsItWasAndBackAsItIs) {
  moreFacts = [](RestoreTabState& state) { state.isDedup = true; };
  auto screen = makeScreen();
  signedIn = true;
  screen->refresh("");  // an ordinary refresh: the sign-in's own ends in a second listing
  velmor::app::RestoreTab& tab = *screen->tab();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  // The computer shown (the sign-in reads it from the service, which the stand-in does not answer).
  tab.setComputer("XXXXdev7XXXX", "iMac");
  tab.refresh();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0 && tab.widget().model().rowCount() == 2; }));
  tab.widget().model().setData(tab.widget().model().index(1, 0), Qt::Checked, Qt::CheckStateRole);
  velmor::app::RestoreTabWidget& widget = tab.widget();
  ASSERT_EQ(widget.restoreSetTable()->count(), 1);
  ASSERT_TRUE(widget.snapshotButton()->isVisibleTo(&widget));
  const int before = utility.callCount();

  const QDateTime picked(QDate(2026, 1, 2), QTime(15, 4, 5));
  QTimer::singleShot(0, [&] {
    auto* calendar = qobject_cast<velmor::app::SnapshotCalendarDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(calendar, nullptr);
    calendar->dateCalendar()->setDateTime(picked);
    calendar->accept();
  });
  widget.snapshotButton()->click();
  ASSERT_TRUE(tab.state().isSnapShotForDedup);
  EXPECT_EQ(tab.state().endDate, "01-02-2026 15:04:05");
  EXPECT_EQ(widget.snapshotLabelText().toStdString(), "List of files backed up on or before 01-02-2026 03:04:05 PM");
  for (QWidget* shown : {static_cast<QWidget*>(widget.backButton()), static_cast<QWidget*>(widget.changeDateButton())})
    EXPECT_TRUE(shown->isVisibleTo(&widget));
  for (QWidget* hidden : {static_cast<QWidget*>(widget.snapshotButton()), static_cast<QWidget*>(widget.mRefreshButton()),
                          static_cast<QWidget*>(widget.mDeleteButton()), static_cast<QWidget*>(widget.mNickName())})
    EXPECT_FALSE(hidden->isVisibleTo(&widget));
  EXPECT_EQ(widget.restoreSetTable()->count(), 0);
  EXPECT_FALSE(fs::exists(dir.file("List.plist")));
  ASSERT_TRUE(pump.runUntil(
      [&] { return utility.callCount() == before + 1 && tab.listing().listingsUnderWay() == 0; }));
  auto arguments = utility.call(before + 1)->arguments;
  EXPECT_NE(std::find(arguments.begin(), arguments.end(),
                      "--snapshot-edate=" + velmor::app::SnapshotCalendar::snapShotEndDate(tab.state().endDate)),
            arguments.end())
      << testing::PrintToString(arguments);

  widget.backButton()->click();
  EXPECT_FALSE(tab.state().isSnapShotForDedup);
  EXPECT_TRUE(tab.state().endDate.empty());
  EXPECT_FALSE(widget.backButton()->isVisibleTo(&widget));
  EXPECT_TRUE(widget.snapshotButton()->isVisibleTo(&widget));
  EXPECT_TRUE(widget.mRefreshButton()->isVisibleTo(&widget));
  ASSERT_TRUE(pump.runUntil(
      [&] { return utility.callCount() == before + 2 && tab.listing().listingsUnderWay() == 0; }));
  arguments = utility.call(before + 2)->arguments;
  EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "--snap-shot2"), arguments.end());
}

// The tab list showing a restore's progress switches the source by program: a local restore's progress
// shows the local device (the computer shown forgotten), an online one the account; the same source is
// listed again.
TEST_F(RestoreTabScreenTest, TheTabListsProgressSwitchesTheSourceToTheRestoresOwn) {
  auto& files = velmor::app::VDSupportFileManager::vdFileManager();
  files.setVelmorUserName("Ann");
  files.setDestinationDrive(dir.file("media/Disk"));
  ASSERT_NO_FATAL_FAILURE(remote_test::makeDeviceDatabase(dir.file("media/Disk/Velmor/Ann/LDBNEW/"), "acct"));
  signedIn = true;
  auto screen = makeScreen();
  screen->refresh("");  // an ordinary refresh: the sign-in's own ends in a second listing
  velmor::app::RestoreTab& tab = *screen->tab();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  QComboBox& source = *tab.widget().mDestination();

  struct Case {
    const char* name;
    bool onlineRunning;
    bool snapshotRunning;
    bool local;
    std::vector<std::string> rows;
  } cases[] = {
      {"a local restore", false, false, true, {"iMac/", "MacBook/"}},
      {"the local device again", false, false, true, {"iMac/", "MacBook/"}},
      {"an online restore", true, false, false, {"docs/", "top.txt"}},
      {"a snapshot restore is no online one", true, true, true, {"iMac/", "MacBook/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tab.state().isOnlineRestoreRunning = c.onlineRunning;
    tab.state().isSnapShotRestoreRunning = c.snapshotRunning;
    tab.state().mRestoreDeviceId = "5c0bdev14b5z";
    screen->isOnlineRestoreTab(screen->onlineRestoreTabMeant());
    ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
    EXPECT_EQ(tab.state().mIsLocalDiskRestore, c.local);
    EXPECT_EQ(source.currentIndex(), c.local ? 1 : 0);
    EXPECT_EQ(rows(tab.widget().model()), c.rows);
    EXPECT_TRUE(tab.state().mRestoreDeviceId.empty());
  }
  files.setDestinationDrive("");

  // The guide to Refresh the tab list shows after a restore: never in the dedup snapshot view.
  screen->displayRefreshGuide(true);
  EXPECT_TRUE(tab.widget().isRefreshGuideShown());
  screen->displayRefreshGuide(false);
  EXPECT_FALSE(tab.widget().isRefreshGuideShown());
  // Shown, it hides itself ten seconds later by the program's clock.
  screen->displayRefreshGuide(true);
  clock->advance(std::chrono::seconds(9));
  EXPECT_TRUE(tab.widget().isRefreshGuideShown());
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(pump.runUntil([&] { return !tab.widget().isRefreshGuideShown(); }));
  tab.state().isDedup = true;
  tab.state().isSnapShotForDedup = true;
  screen->displayRefreshGuide(true);
  EXPECT_FALSE(tab.widget().isRefreshGuideShown());
}

// Before a scheduled restore is saved the same check runs: an untrusted computer gets the code window, and
// its end saves the schedule without a new check (a good code) or drops the unsaved changes (closed);
// no restore goes out either way.
TEST_F(RestoreTabScreenTest, AScheduledRestoreIsSavedOrDroppedByTheCodeWindow) {
  addAccount(false);
  signedIn = true;
  auto screen = makeScreen();
  screen->refresh("authList");
  for (const bool goodCode : {true, false}) {
    int saved = 0, dropped = 0;
    EXPECT_EQ(screen->checkForTrustedIPBeforeScheduleRestore([&] { ++saved; }, [&] { ++dropped; }),
              velmor::app::TrustedDeviceCheck::kNotTrusted);
    velmor::app::TrustedDeviceWindow* window = screen->trustGate().window();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_EQ(screen->tab()->state().authenticationType, 1);
    if (goodCode) {
      window->codeField()->setText(QString::fromStdString(service.issuedCode("acct")));
      window->trustButton()->click();
    } else {
      window->reject();
    }
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(saved, goodCode ? 1 : 0) << goodCode;
    EXPECT_EQ(dropped, goodCode ? 0 : 1) << goodCode;
    EXPECT_TRUE(sender.sent.empty());
    if (goodCode) {
      // Trusted now: the next save goes on at once.
      EXPECT_EQ(screen->checkForTrustedIPBeforeScheduleRestore([&] { ++saved; }, [&] { ++dropped; }),
                velmor::app::TrustedDeviceCheck::kTrusted);
      addAccount(false);
    }
  }
  // A check that fails saves nothing and says why.
  service.server().handle(velmor::app::TrustedDeviceCheck::kCheckPath,
                          [](const testsupport::HttpsStandIn::Recorded&) {
                            return testsupport::HttpsStandIn::Reply(503, "unavailable");
                          });
  int saved = 0, dropped = 0;
  EXPECT_EQ(screen->checkForTrustedIPBeforeScheduleRestore([&] { ++saved; }, [&] { ++dropped; }),
            velmor::app::TrustedDeviceCheck::kFailure);
  EXPECT_EQ(saved, 0);
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back(),
            "The scheduled restore could not be saved. Try again.\n\nThe account service answered with HTTP status 503.");
}

// Without the utility asked for, the account is listed through the service's web interface: the refresh
// lists the root, a folder opened is listed below it, and each item's kind and size reach its row.
TEST_F(RestoreTabScreenTest, WithoutTheUtilityTheTabListsThroughTheWebInterface) {
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("clu.plist"), platform::PlistValue(platform::PlistDict{{"shouldRunCLUCommand", 0}})));
  velmor::User::sharedUser().setWebServerAddress("127.0.0.1:" + std::to_string(service.server().port()));
  service.server().handle("/sc/zts/browseFolder", [](const testsupport::HttpsStandIn::Recorded& request) {
    const std::string item = "restype=\"1\" ver=\"2\" lmd=\"2024/07/01 23:30:00\" thumb=\"0\"";
    if (request.body.ends_with("&p=%2F"))
      return testsupport::HttpsStandIn::Reply{
          200, "<tree message=\"SUCCESS\">\n<item resname=\"docs\" restype=\"0\" size=\"0\" ver=\"1\" lmd=\"\" thumb=\"0\"/>\n"
               "<item resname=\"top.txt\" size=\"2048\" " + item + "/>\n</tree>"};
    return testsupport::HttpsStandIn::Reply{200, "<tree message=\"SUCCESS\"><item resname=\"a.txt\" size=\"5\" " + item + "/></tree>"};
  });
  auto screen = makeScreen();
  signedIn = true;
  // An ordinary refresh: the sign-in's own listing goes through the utility.
  screen->refresh("");
  ASSERT_NE(screen->tab(), nullptr);
  velmor::app::RestoreTab& tab = *screen->tab();
  RemoteTreeModel& model = tab.widget().model();
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(rows(model), (std::vector<std::string>{"docs/", "top.txt"}));
  EXPECT_EQ(tab.tree().nodeForPath("top.txt")->mSize, 2048);

  tab.widget().mOutlineView()->expand(model.index(0, 0));
  ASSERT_EQ(tab.listing().listingsUnderWay(), 1u);
  ASSERT_TRUE(pump.runUntil([&] { return tab.listing().listingsUnderWay() == 0; }));
  EXPECT_EQ(rows(model, model.index(0, 0)), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(utility.callCount(), 0);
  const auto requests = service.server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.back().body.ends_with("&p=%2Fdocs")) << requests.back().body;
  velmor::User::sharedUser().setWebServerAddress("");
}

}  // namespace
