// Folder sizes and item information from the Restore tab: the texts of the answers and the account's codes,
// the stand-in's answers reaching the alert through the tab, a failure's five-second status line, and the
// restore-set pane's removals.
#include "app/restore/RestoreItemInformation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/restore/RemoteContextMenu.h"
#include "app/restore/RestoreTab.h"
#include "app/restore/RestoreTabWidget.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/apphelpers/DKUtilityListings.h"
#include "common/foundation/User.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Clock.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/TestResource.h"

namespace item_information_test {

using velmor::app::RestoreItemInformation;
using velmor::app::RestoreTab;
using velmor::app::RestoreTabWidget;
using Outcome = RestoreItemInformation::Outcome;
using Kind = Outcome::Kind;

// Expected texts go through the same formatter as the code under test, so these tests fix the
// number of bytes and not how a size is written.
std::string size(std::uint64_t bytes) { return velmor::DKUtility::formatedFileSizeAsString(bytes); }

TEST(RestoreItemInformationTest, FolderSizeAnswersAndTheAccountsCodes) {
  // The flag tells a storage-service account from an older one, which changes the unit of the
  // size.
  struct Case {
    velmor::app::FolderSizeOutput output;
    bool storageService;
    Outcome outcome;
  };
  // A size below zero is a code, not a size: -1 asks to try again, -2 tells of maintenance, and -3
  // to -5 sign out or start a check without any text. An unknown code, a size that is no number
  // and an empty answer all end as "try again". The file count gets thousands separators, and its
  // line is left out when the answer has none.
  const std::vector<Case> cases{
      {{{"fileSize", "1234567"}, {"FileCount", "12345"}}, true,
       {Kind::Alert, "Folder Size: " + size(1234567) + "\nFile Count: 12,345"}},
      {{{"fileSize", "0"}, {"FileCount", "0"}}, true, {Kind::Alert, "Folder Size: " + size(0) + "\nFile Count: 0"}},
      {{{"fileSize", "2048"}}, true, {Kind::Alert, "Folder Size: " + size(2048)}},
      // An older account's script counts in thousands of bytes.
      {{{"fileSize", "5"}, {"FileCount", "3"}}, false, {Kind::Alert, "Folder Size: " + size(5000)}},
      {{{"fileSize", "-1"}}, true, {Kind::Alert, RestoreItemInformation::kTryAgain}},
      {{{"fileSize", "-2"}}, true, {Kind::Alert, RestoreItemInformation::kMaintenance}},
      {{{"fileSize", "-3"}}, true, {Kind::SignOut, ""}},
      {{{"fileSize", "-4"}}, true, {Kind::DeviceCheck, ""}},
      {{{"fileSize", "-5"}}, true, {Kind::EncryptionCheck, ""}},
      {{{"fileSize", "-9"}}, true, {Kind::Alert, RestoreItemInformation::kTryAgain}},
      {{{"fileSize", "lots"}}, true, {Kind::Alert, RestoreItemInformation::kTryAgain}},
      {{}, true, {Kind::Alert, RestoreItemInformation::kTryAgain}},
  };
  for (const auto& c : cases) {
    // Kind and text are both compared, because the codes that start an action have an empty text.
    const auto got = RestoreItemInformation::folderSizeOutcome(c.output, c.storageService);
    EXPECT_EQ(got.kind, c.outcome.kind) << c.outcome.text;
    EXPECT_EQ(got.text, c.outcome.text);
  }
}

// The number is read from the start of "2048 bytes", and the name is the last part of the path.
// Dates turn from year/month/day to month/day/year, while one that cannot be read is shown as it
// came.
TEST(RestoreItemInformationTest, OnlineAndDeviceInformationTexts) {
  // A folder: its count, its creation time named as such, then its modification time.
  EXPECT_EQ(RestoreItemInformation::onlineInformation({{"FileSize", "2048 bytes"},
                                                       {"FileCount", "3"},
                                                       {"CreationTime", "2024/01/02 03:04:05"},
                                                       {"ModificationTime", "2024/02/03 04:05:06"}},
                                                      "/Docs/Photos"),
            "Size of 'Photos' is " + size(2048) +
                "\nContains: 3 files\nDate Created: 01/02/2024 03:04:05\nDate Modified: 02/03/2024 04:05:06\n");
  // A file: no count, and a creation time without a count is not shown.
  EXPECT_EQ(RestoreItemInformation::onlineInformation(
                {{"FileSize", "10"}, {"CreationTime", "2024/01/02 03:04:05"}, {"ModificationTime", "bad date"}},
                "/Docs/a.txt"),
            "Size of 'a.txt' is " + size(10) + "\nDate Modified: bad date\n");

  // Builds a record from only the given keys, since a missing key is itself a case here.
  auto record = [](std::map<std::string, std::string> values) {
    velmor::LocalIndexResultRecord r;
    for (auto& [key, value] : values) r.set(key, value);
    return r;
  };
  struct Case {
    velmor::LocalIndexResultRecord record;
    std::string text;
  };
  // A file count makes the item a folder in the text; without one it is a file. "30.0" counts as
  // 30 bytes. The two spaces after the name belong to the expected text. A record without a size
  // is answered like the code -1.
  const std::vector<Case> cases{
      {record({{"fileSize", "30.0"}, {"FileCount", "1234"}}),
       "Size of folder 'Docs'  is " + size(30) + "\nContains: 1,234 files"},
      {record({{"fileSize", "10"}, {"lastModifiedDate", "2024/01/02 03:04:05"}}),
       "Size of file 'Docs'  is " + size(10) + "\nDate Modified: 01/02/2024 03:04:05"},
      // Without a date the size is the database's bytes as they are.
      {record({{"fileSize", "10"}}), "Size of file 'Docs'  is " + size(10) + "."},
      {record({{"fileSize", "-2"}}), RestoreItemInformation::kMaintenance},
      {record({{"fileSize", "-1"}}), RestoreItemInformation::kTryAgain},
      {record({}), RestoreItemInformation::kTryAgain},
  };
  for (const auto& c : cases) EXPECT_EQ(RestoreItemInformation::localInformation(c.record, "Docs").text, c.text);
}

// Builds one entry as a listing would carry it. The size is the same for each, so it cannot be
// mistaken for the sizes the store answers with.
velmor::app::RemoteEntryRecord listedEntry(const std::string& name, bool isFile) {
  return {{"FileName", name}, {"FileSize", "10"}, {"FileModificationDate", "2026/01/02 03:04:05"},
          {"FileType", isFile ? "F" : "D"}};
}

// The tab over the stand-in: a folder's size from the tree's menu, an item's information from the pane.
class RestoreTabInformationTest : public ::testing::Test {
 protected:
  RestoreTabInformationTest() {
    RestoreTab::Options o;
    o.restoreSetFiles = [this](velmor::app::RestoreSourceMode) {
      return velmor::app::RestoreSetFiles{dir.file("Set.plist"), dir.file("List.plist")};
    };
    o.destination = {dir.file("RestorePath"), dir.file("home/Velmor Restore"), dir.file("home"), dir.file("media"),
                     [] { return std::vector<std::string>{}; }};
    o.sender = &sender;
    o.clock = clock;
    o.shouldRunCLUCommand = [] { return true; };
    // Starts nothing. A listing stays open until the test answers it through listingFinished.
    o.startOtherListing = [](velmor::app::RemoteTreeBuilder::ListingSource, const std::string&, bool) {};
    o.alert = [this](const std::string& text, const std::string&) { alerts.push_back(text); };
    o.utilityPath = testsupport::StandInUtility::program();
    // Both questions are answered with yes, so a removal goes through and the recorded text shows
    // what was asked.
    o.confirm = [this](const std::string& question) {
      questions.push_back(question);
      return true;
    };
    o.confirmRemoval = [this](const std::string& paths) {
      offered.push_back(paths);
      return true;
    };
    o.status = [this](const std::string& text) { status = text; };
    o.accountCancelled = [this] { ++signedOut; };
    // Read at each call, so a test can take the volume away and bring it back on the same tab.
    o.driveMounted = [this] { return mounted; };
    o.scheduledBackupRuns = [] { return false; };
    o.searchFolder = [this](const std::string& key, const std::string&, bool, const std::string&) {
      searched.push_back(key);
    };
    o.reIndexMarkerFile = dir.file("ReIndexing.plist");
    o.deviceFolder = [this] { return rig.standIn.dir().file("media/Disk/Velmor/Ann"); };
    tab = std::make_unique<RestoreTab>(std::move(o));
    tab->state().userName = "ann";
  }

  // The order matters: the root's answer creates Docs, the row can then be expanded, and only then
  // is there a folder for the second answer to fill.
  void listDocs() {
    tab->refresh();
    tab->listing().listingFinished({"", {listedEntry("Docs", false)}});
    tab->widget().mOutlineView()->expand(tab->widget().model().index(0, 0));
    tab->listing().listingFinished({"Docs", {listedEntry("Docs/a.txt", true), listedEntry("Docs/b.txt", true),
                                             listedEntry("Docs/c.txt", true)}});
  }
  // This flips the mark, so a second call for the same path unchecks it. Saving afterwards brings
  // the restore-set pane in line with the tree.
  void check(const std::string& path) {
    tab->tree().toggleCheckboxStateforNode(*tab->tree().nodeForPath(path));
    tab->saveDataToDisk();
  }

  remote_test::RemoteTestRig rig;
  testsupport::TempDir dir;
  testsupport::RecordingCoreOperationSender sender;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  // Declared after the rig, the folder, the sender and the clock, so it is destroyed before them.
  std::unique_ptr<RestoreTab> tab;
  std::vector<std::string> alerts, questions, offered, searched;
  // Starts with some text so that a test can see the line being cleared.
  std::string status = "old text";
  int signedOut = 0;
  bool mounted = true;
};

TEST_F(RestoreTabInformationTest, AFoldersSizeAndAnItemsInformationComeFromTheStore) {
  // The store holds two files of 4 and 2 bytes, while the tree below lists three of 10. The answer
  // of 6 bytes in 2 files therefore has to come from the store.
  rig.storeFile("/Docs/a.txt", "aaaa");
  rig.storeFile("/Docs/b.txt", "bb");
  listDocs();
  // Without a node there is nothing to ask for, and the call reports that it started nothing.
  EXPECT_FALSE(tab->getFolderSize(nullptr));
  ASSERT_TRUE(tab->getFolderSize(tab->tree().nodeForPath("Docs")));
  // The old status text is cleared as soon as the request starts, before any answer.
  EXPECT_EQ(status, "");
  // The answer arrives through the main queue, so the test has to pump it before looking at the
  // alert.
  ASSERT_TRUE(rig.pump.runUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts, std::vector<std::string>{"Folder Size: " + size(6) + "\nFile Count: 2"});

  // The checked file becomes row 0 of the pane, the only one, so asking about row 1 is refused.
  check("Docs/a.txt");
  alerts.clear();
  EXPECT_FALSE(tab->getInfo(1));
  ASSERT_TRUE(tab->getInfo(0));
  ASSERT_TRUE(rig.pump.runUntil([&] { return !alerts.empty(); }));
  ASSERT_EQ(alerts.size(), 1u);
  // Only the first line is compared: 4 is the length of "aaaa".
  EXPECT_TRUE(alerts[0].starts_with("Size of 'a.txt' is " + size(4) + "\n")) << alerts[0];

  // A local device whose volume went: the alert, nothing asked.
  tab->state().mIsLocalDiskRestore = true;
  mounted = false;
  alerts.clear();
  EXPECT_FALSE(tab->getFolderSize(tab->tree().nodeForPath("Docs")));
  EXPECT_FALSE(tab->getInfo(0));
  // Both refused calls tell the user, hence the same text twice.
  EXPECT_EQ(alerts, (std::vector<std::string>(2, "Unable to proceed as destination volume ejected.")));
  EXPECT_FALSE(tab->information()->isRunning());
}

TEST_F(RestoreTabInformationTest, ADeviceItemThatCannotBeAnsweredShowsInTheStatusLineForFiveSeconds) {
  // The pattern takes the drive first and the user name second, which gives the folder where the
  // database is made below.
  testsupport::TestResource resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"}});
  // One manager serves the whole process. The name and the drive set here are what the lookup of
  // the device's database goes by, and the drive is taken back at the end.
  auto& files = velmor::app::VDSupportFileManager::vdFileManager();
  files.setVelmorUserName("Ann");
  files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
  remote_test::makeDeviceDatabase(rig.standIn.dir().file("media/Disk/Velmor/Ann/LDBNEW/"), "Ann");

  // The item is handed over directly, without a row in the pane, so no listing is needed first.
  RestoreItemInformation::Item item;
  item.fullPath = "MacBook/Docs/report.pdf";
  item.isFile = true;
  item.local = true;
  ASSERT_TRUE(tab->information()->getInfo(item));
  ASSERT_TRUE(rig.pump.runUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts, std::vector<std::string>{"Size of file 'report.pdf'  is " + size(10) +
                                             "\nDate Modified: 01/02/2024 03:04:05"});

  // The database has no such item. The request still starts, and its failure shows in the status
  // line, not in an alert.
  item.fullPath = "MacBook/Docs/gone.pdf";
  ASSERT_TRUE(tab->information()->getInfo(item));
  ASSERT_TRUE(rig.pump.runUntil([&] { return !tab->information()->isRunning(); }));
  EXPECT_EQ(status, RestoreItemInformation::kFailedStatus);
  // The clock is moved by hand: after 4 seconds the text is still there, and the fifth clears it.
  clock->advance(std::chrono::seconds(4));
  EXPECT_EQ(status, RestoreItemInformation::kFailedStatus);
  clock->advance(std::chrono::seconds(1));
  // The clearing is waited for with the pump rather than expected straight after the clock moves.
  ASSERT_TRUE(rig.pump.runUntil([&] { return status.empty(); }));
  // Still only the alert of the first item.
  EXPECT_EQ(alerts.size(), 1u);
  // Leaves no drive behind in the shared manager for the tests that follow.
  files.setDestinationDrive("");
}

// An older account's folder size is asked of the service's script on a thread of its own; its answer, in
// thousands of bytes, reaches the alert on the main thread, and a failed request the status line.
TEST(RestoreItemInformationOlderTest, AnOlderAccountsFolderSizeComesFromTheScript) {
  testsupport::HttpsStandIn server;
  testsupport::HttpTestContext http;
  testsupport::MainQueuePump pump;
  velmor::User& user = velmor::User::sharedUser();
  user.setUserName("acct");
  user.setLoggedUserName("olduser");
  user.setLoggedPassword("secret");
  user.setWebServerIP("127.0.0.1:" + std::to_string(server.port()));
  std::vector<std::string> alerts;
  std::string status = "old text";
  RestoreItemInformation::Hooks hooks;
  hooks.alert = [&](const std::string& text) { alerts.push_back(text); };
  hooks.status = [&](const std::string& text) { status = text; };
  // Only the alert and status hooks are set; this path needs no others.
  auto information = RestoreItemInformation::create(hooks);

  RestoreItemInformation::Item folder;
  folder.fullPath = "BackUp_nightly.1/olduser/Docs";
  folder.storageService = false;
  // The answers are used in turn. The first has a size and, on a second line, a path; the second
  // is a single word and cannot be read as a size.
  server.script("/cgi-bin/compute_size_long.cgi", {{200, "5\n /BackUp_nightly.1/acct/Docs"}, {200, "lonely"}});
  // The call returns while the request is still under way, which the next check relies on.
  ASSERT_TRUE(information->getFolderSize(folder));  // no storage utility is needed for it
  EXPECT_TRUE(information->isRunning());
  ASSERT_TRUE(pump.runUntil([&] { return !information->isRunning(); }));
  // The 5 stands for thousands of bytes, so 5000 are shown. The script sends no file count, and
  // that line is left out.
  EXPECT_EQ(alerts, std::vector<std::string>{"Folder Size: " + size(5000)});
  ASSERT_FALSE(server.requests().empty());
  // The path is sent with a leading slash and its slashes percent-encoded. It keeps the name from
  // the item, "olduser", although the answer names "acct".
  EXPECT_NE(server.requests().back().body.find("&path=%2FBackUp_nightly.1%2Folduser%2FDocs"), std::string::npos)
      << server.requests().back().body;

  // Emptied so that the check below can prove that the failed request raises no alert.
  alerts.clear();
  ASSERT_TRUE(information->getFolderSize(folder));
  ASSERT_TRUE(pump.runUntil([&] { return !information->isRunning(); }));
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(status, RestoreItemInformation::kFailedStatus);
  user.setWebServerIP("");
}

// An older account's Trash button switches its snapshots: on when they are off, off when on, each through
// the service's script; a refusal is told. The tree menu's trash item only switches them on. A
// storage-service account's button asks nothing of the scripts.
TEST_F(RestoreTabInformationTest, AnOlderAccountsTrashButtonSwitchesItsSnapshots) {
  // The status file lies in the temporary folder, so the snapshot state kept between clicks is
  // this test's own.
  testsupport::TestResource resource(platform::PlistDict{{"snapShotStatusDetails", dir.file("SnapshotStatus.plist")},
                                                         {"SnapshotsSupportAddress", "help@velmor.example"}});
  testsupport::HttpsStandIn server;
  testsupport::HttpTestContext http;
  velmor::User& user = velmor::User::sharedUser();
  user.setUserName("ann");
  user.setLoggedUserName("oldann");
  user.setPassword("secret");
  user.setWebServerIP("127.0.0.1:" + std::to_string(server.port()));
  // Each address has its own queue of answers. The three for enabling serve the first click, the
  // refused one and the menu item, in that order.
  server.script("/cgi-bin/enable_snapshots", {{200, "Y"}, {200, "N"}, {200, "Y"}});
  server.script("/cgi-bin/disable_snapshots", {{200, "ok"}});
  listDocs();
  // Changed only after the listing, which was answered as for a storage-service account.
  tab->state().isZTSUser = false;
  // The status is checked before pumping, while the request is still open; afterwards the text
  // would be gone.
  const auto switched = [&](const char* shownMeanwhile) {
    EXPECT_EQ(status, shownMeanwhile);
    return rig.pump.runUntil([&] { return !tab->snapshotsSwitching(); });
  };

  // The button goes by the stored state: nothing is on yet, so it enables. The success is written
  // down for the user "ann", which makes the next click disable.
  tab->widget().mViewTrashButton()->click();
  ASSERT_TRUE(switched("Enabling Snapshots"));
  EXPECT_EQ(server.requests().back().target, "/cgi-bin/enable_snapshots");
  EXPECT_TRUE(velmor::app::DKUtility::FetchSnapshotStatusForUser("ann"));
  EXPECT_EQ(status, "");
  EXPECT_EQ(tab->widget().mViewTrashButton()->toolTip(), "Historical view of your backed up files and folders");

  tab->widget().mViewTrashButton()->click();
  ASSERT_TRUE(switched("Disabling Snapshots"));
  EXPECT_EQ(server.requests().back().target, "/cgi-bin/disable_snapshots");
  EXPECT_FALSE(velmor::app::DKUtility::FetchSnapshotStatusForUser("ann"));

  // The service answers "N": the reason comes as an alert, the status line is cleared, and the
  // snapshots stay off.
  tab->widget().mViewTrashButton()->click();
  ASSERT_TRUE(switched("Enabling Snapshots"));
  EXPECT_EQ(alerts, std::vector<std::string>{velmor::app::RSyncSnapshotsController::notConfiguredText()});
  EXPECT_EQ(status, "");

  // They are still off after the refusal, so the menu item can switch them on and takes the last
  // scripted answer.
  ASSERT_TRUE(tab->viewTrash(tab->tree().nodeForPath("Docs")));
  ASSERT_TRUE(switched("Enabling Snapshots"));
  EXPECT_EQ(server.requests().back().target, "/cgi-bin/enable_snapshots");
  EXPECT_TRUE(velmor::app::DKUtility::FetchSnapshotStatusForUser("ann"));

  // The number of requests is noted first, so that the check below proves that none was added.
  const std::size_t asked = server.requests().size();
  tab->state().isZTSUser = true;
  EXPECT_FALSE(tab->viewTrashButton());
  EXPECT_EQ(server.requests().size(), asked);
  user.setWebServerIP("");
}

// While the device is re-indexed the tree's actions on it are refused with one alert each; once the
// re-index ends they act again.
TEST_F(RestoreTabInformationTest, TheTreesActionsWaitForTheDevicesReIndex) {
  testsupport::TestResource resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"}});
  auto& files = velmor::app::VDSupportFileManager::vdFileManager();
  files.setVelmorUserName("Ann");
  files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
  // A stored file in the device's folder, next to where the database belongs.
  rig.standIn.dir().write("media/Disk/Velmor/Ann/Docs/a.txt_DKVER1", "a");
  listDocs();
  // Set after the listing, so the rows come from the ordinary answer and only the actions below
  // count as local.
  tab->state().mIsLocalDiskRestore = true;
  const velmor::app::RemoteTreeNode* docs = tab->tree().nodeForPath("Docs");
  ASSERT_NE(docs, nullptr);
  // The index is taken once and stays usable because nothing lists the tree again while the
  // re-index holds.
  const QModelIndex docsRow = tab->widget().model().index(0, 0);

  rig.standIn.setScript("slow 60000\n");
  ASSERT_TRUE(tab->reIndexLocalDisk());
  ASSERT_TRUE(tab->isReIndexing());
  alerts.clear();
  tab->RenameFile(docsRow);
  EXPECT_FALSE(tab->searchFile(docs));
  EXPECT_FALSE(tab->getFolderSize(docs));
  EXPECT_FALSE(tab->RefreshRemoteView(docsRow));
  EXPECT_FALSE(tab->deleteFileFromServer());
  EXPECT_FALSE(tab->reIndexLocalDisk());
  tab->widget().mRefreshButton()->click();
  // With an item checked the restore set is not empty, so the restore below cannot be refused for
  // lack of items.
  check("Docs/a.txt");
  EXPECT_FALSE(tab->RstoreFileFromServer());
  // A refusal has to come before any work: nothing was sent to the core and no search was opened.
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(alerts, std::vector<std::string>(7, velmor::app::RemoteContextMenu::kReIndexing));
  EXPECT_TRUE(searched.empty());

  mounted = false;  // the tree is not listed again after the stop, so its rows stay
  tab->stopReIndexing();
  // Stopping only asks for the end; the actions are open again once the main queue has delivered
  // it.
  ASSERT_TRUE(rig.pump.runUntil([&] { return !tab->isReIndexing(); }));
  mounted = true;
  alerts.clear();
  EXPECT_TRUE(tab->searchFile(tab->tree().nodeForPath("Docs")));
  // The search gets the folder's path with a slash at both ends.
  EXPECT_EQ(searched, std::vector<std::string>{"/Docs/"});
  EXPECT_TRUE(alerts.empty());
  files.setDestinationDrive("");
}

TEST_F(RestoreTabInformationTest, ThePanesRemovalsTakeItemsOutOfTheSelection) {
  // The first entry needs a selected row, the second needs rows in the pane, and the third needs
  // both the flag and exactly one selected row: with two selected it is off again.
  EXPECT_EQ(RestoreTabWidget::paneMenu(false, 0, 0), (RestoreTabWidget::PaneMenu{false, false, false}));
  EXPECT_EQ(RestoreTabWidget::paneMenu(true, 0, 2), (RestoreTabWidget::PaneMenu{false, true, false}));
  EXPECT_EQ(RestoreTabWidget::paneMenu(true, 1, 2), (RestoreTabWidget::PaneMenu{true, true, true}));
  EXPECT_EQ(RestoreTabWidget::paneMenu(true, 2, 2), (RestoreTabWidget::PaneMenu{true, true, false}));
  EXPECT_EQ(RestoreTabWidget::paneMenu(false, 1, 2), (RestoreTabWidget::PaneMenu{true, true, false}));

  listDocs();
  check("Docs/a.txt");
  check("Docs/b.txt");
  check("Docs/c.txt");
  // All three checked make the folder the one item of the set; uncheck one to have three rows of two.
  check("Docs/c.txt");
  ASSERT_EQ(tab->widget().restoreSetTable()->count(), 2);
  // The selection now has both kinds of item, marks in the tree and a path without a node, and the
  // pane shows a row for each.
  tab->tree().mBackupSet().insert("Old/kept.txt");  // a kept path of a folder never listed
  tab->saveDataToDisk();
  ASSERT_EQ(tab->widget().restoreSetTable()->count(), 3);

  // There is no row 7. The call is refused before any question, which is why only one was offered
  // after the next call.
  EXPECT_FALSE(tab->deleteIndexes({7}));
  // Rows 0 and 2 are one item of each kind. The checked file loses its mark, the kept path leaves
  // its set, and the row between them is untouched.
  ASSERT_TRUE(tab->deleteIndexes({0, 2}));
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], "Docs/a.txt\nOld/kept.txt");
  EXPECT_EQ(tab->tree().nodeForPath("Docs/a.txt")->checkState, 0);
  EXPECT_EQ(tab->tree().nodeForPath("Docs/b.txt")->checkState, 1);
  EXPECT_EQ(tab->tree().getBackupSet(), std::vector<std::string>{"Docs/b.txt"});
  ASSERT_EQ(tab->widget().restoreSetTable()->count(), 1);

  // Two checked files again, so that clearing the set has marks to take back; the folder above
  // must end unchecked as well.
  check("Docs/c.txt");
  ASSERT_TRUE(tab->deleteAllItems());
  // Emptying the set asks one question for all items, through the other dialog, which does not
  // list the paths.
  EXPECT_EQ(questions, std::vector<std::string>{"Are you sure you want to remove all item(s) from restore set ?"});
  EXPECT_TRUE(tab->tree().getBackupSet().empty());
  EXPECT_EQ(tab->tree().nodeForPath("Docs")->checkState, 0);
  EXPECT_EQ(tab->widget().restoreSetTable()->count(), 0);
}

}  // namespace item_information_test
