#include "app/restore/RestoreTab.h"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::app::RemoteTreeBuilder;
using velmor::app::RemoteTreeModel;
using velmor::app::RestoreSetFiles;
using velmor::app::RestoreSourceMode;
using velmor::app::RestoreTab;

using TabSender = testsupport::RecordingCoreOperationSender;

velmor::app::RemoteEntryRecord item(const std::string& name, bool isFile) {
  return {{"FileName", name}, {"FileSize", "10"}, {"FileModificationDate", "2026/01/02 03:04:05"},
          {"FileType", isFile ? "F" : "D"}};
}

// The tab as a person uses it: the utility lists the root, a file is ticked, Restore is pressed, and the
// daemon's progress ends the restore.
class RestoreTabTest : public ::testing::Test {
 protected:
  RestoreTab::Options options() {
    RestoreTab::Options o;
    o.restoreSetFiles = [this](RestoreSourceMode mode) {
      const std::string tag = mode == RestoreSourceMode::Local ? "Local" : "";
      return RestoreSetFiles{dir.file(tag + "Set.plist"), dir.file(tag + "List.plist")};
    };
    o.destination = {dir.file("RestorePath"), dir.file("home/Velmor Restore"), dir.file("home"), dir.file("media"),
                     [] { return std::vector<std::string>{}; }};
    o.sender = &sender;
    o.clock = std::make_shared<platform::ManualClock>();
    o.shouldRunCLUCommand = [] { return true; };
    o.startOtherListing = [this](RemoteTreeBuilder::ListingSource, const std::string& path, bool) {
      listed.push_back(path);
    };
    o.alert = [this](const std::string& text, const std::string&) { alerts.push_back(text); };
    o.checkForTrustedIP = [this] { return trust; };
    return o;
  }

  testsupport::TempDir dir;
  TabSender sender;
  std::vector<std::string> listed, alerts;
  int trust = 1;
};

// The tree's rows are made anew when a listing answers: the folders the person opened stay open (without
// being listed again), a closed one stays closed, and a ticked item deleted leaves its folder's mark right.
TEST_F(RestoreTabTest, OpenFoldersStayOpenAcrossListingsAndDeletesKeepTheMarks) {
  RestoreTab tab(options());
  tab.refresh();
  tab.listing().listingFinished({"", {item("docs", false), item("pics", false), item("a.txt", true)}});
  RemoteTreeModel& model = tab.widget().model();
  QTreeView* outline = tab.widget().mOutlineView();
  outline->expand(model.index(0, 0));
  outline->expand(model.index(1, 0));
  EXPECT_EQ(listed, (std::vector<std::string>{"", "docs", "pics"}));
  tab.listing().listingFinished({"docs", {item("docs/x.txt", true), item("docs/y.txt", true)}});
  EXPECT_TRUE(outline->isExpanded(model.index(0, 0)));
  EXPECT_TRUE(outline->isExpanded(model.index(1, 0)));
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);
  tab.listing().listingFinished({"pics", {item("pics/p.jpg", true)}});
  EXPECT_EQ(listed, (std::vector<std::string>{"", "docs", "pics"}));
  outline->collapse(model.index(1, 0));
  model.reload();
  EXPECT_TRUE(outline->isExpanded(model.index(0, 0)));
  EXPECT_FALSE(outline->isExpanded(model.index(1, 0)));

  auto& tree = tab.tree();
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("docs/x.txt"));
  ASSERT_EQ(tree.nodeForPath("docs")->checkState, -1);
  tab.deleteFileFromTreeView("/docs/x.txt");
  EXPECT_EQ(tree.nodeForPath("docs")->checkState, 0);
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("docs/y.txt"));
  ASSERT_EQ(tree.nodeForPath("docs")->checkState, 1);
  tab.listing().listingFinished({"pics", {item("pics/p.jpg", true), item("pics/q.jpg", true)}});
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("pics/p.jpg"));
  ASSERT_EQ(tree.nodeForPath("pics")->checkState, -1);
  tab.deleteFileFromTreeView("/pics/q.jpg");
  EXPECT_EQ(tree.nodeForPath("pics")->checkState, 1);
}

// By keyboard a person opens a folder with Right and goes on with Down: the listing's answer, which makes
// the rows anew, leaves them on the row they were on, so Down reaches the folder's first entry.
TEST_F(RestoreTabTest, TheKeyboardGoesOnFromTheRowAfterAListingAnswers) {
  RestoreTab tab(options());
  tab.refresh();
  tab.listing().listingFinished({"", {item("docs", false), item("pics", false)}});
  RemoteTreeModel& model = tab.widget().model();
  QTreeView* outline = tab.widget().mOutlineView();
  outline->setCurrentIndex(model.index(0, RemoteTreeModel::NameColumn));
  QTest::keyClick(outline, Qt::Key_Right);
  ASSERT_EQ(listed, (std::vector<std::string>{"", "docs"}));
  tab.listing().listingFinished({"docs", {item("docs/x.txt", true), item("docs/y.txt", true)}});
  ASSERT_TRUE(outline->currentIndex().isValid());
  EXPECT_EQ(model.nodeForIndex(outline->currentIndex())->fullPath, "docs");
  QTest::keyClick(outline, Qt::Key_Down);
  EXPECT_EQ(model.nodeForIndex(outline->currentIndex())->fullPath, "docs/x.txt");
  QTest::keyClick(outline, Qt::Key_Down);
  QTest::keyClick(outline, Qt::Key_Down);
  EXPECT_EQ(model.nodeForIndex(outline->currentIndex())->fullPath, "pics");
}

// The tree menu's Refresh, Search and trash of a folder.
TEST_F(RestoreTabTest, TheTreeMenusFolderActions) {
  auto o = options();
  std::vector<std::string> searches, trashes;
  bool mounted = true;
  o.searchFolder = [&](const std::string& key, const std::string& root, bool local, const std::string& shown) {
    searches.push_back(key + "|" + root + (local ? "|local" : "") + "|" + shown);
  };
  o.viewTrashFolder = [&](const std::string& root) { trashes.push_back(root); };
  o.driveMounted = [&] { return mounted; };
  RestoreTab tab(std::move(o));
  tab.refresh();
  tab.listing().listingFinished({"", {item("docs", false), item("a.txt", true)}});
  RemoteTreeModel& model = tab.widget().model();
  auto& tree = tab.tree();

  // Refresh of a folder not yet open opens (and lists) it; of a listed one lists it again, its ticked
  // items staying ticked.
  ASSERT_TRUE(tab.RefreshRemoteView(model.index(0, 0)));
  EXPECT_TRUE(tab.widget().mOutlineView()->isExpanded(model.index(0, 0)));
  EXPECT_EQ(listed, (std::vector<std::string>{"", "docs"}));
  tab.listing().listingFinished({"docs", {item("docs/x.txt", true), item("docs/y.txt", true)}});
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("docs/x.txt"));
  tab.saveDataToDisk();
  ASSERT_TRUE(tab.RefreshRemoteView(model.index(0, 0)));
  EXPECT_EQ(listed, (std::vector<std::string>{"", "docs", "docs"}));
  EXPECT_EQ(tree.nodeForPath("docs/x.txt"), nullptr);
  EXPECT_EQ(tree.mBackupSet().count("docs/x.txt"), 1u);
  tab.listing().listingFinished({"docs", {item("docs/x.txt", true), item("docs/y.txt", true)}});
  EXPECT_EQ(tree.nodeForPath("docs/x.txt")->checkState, 1);
  EXPECT_EQ(tree.nodeForPath("docs/y.txt")->checkState, 0);
  EXPECT_FALSE(tab.RefreshRemoteView(model.index(1, 0)));  // a file
  EXPECT_FALSE(tab.RefreshRemoteView({}));

  EXPECT_TRUE(tab.searchFile(tree.nodeForPath("docs")));
  EXPECT_FALSE(tab.searchFile(tree.nodeForPath("a.txt")));
  EXPECT_TRUE(tab.viewTrash(tree.nodeForPath("docs")));
  EXPECT_FALSE(tab.viewTrash(tree.nodeForPath("a.txt")));
  tab.state().mIsLocalDiskRestore = true;
  EXPECT_TRUE(tab.searchFile(tree.nodeForPath("docs")));
  mounted = false;
  EXPECT_FALSE(tab.searchFile(tree.nodeForPath("docs")));
  EXPECT_FALSE(tab.RefreshRemoteView(model.index(0, 0)));
  EXPECT_EQ(alerts, (std::vector<std::string>(2, "Unable to proceed as destination volume ejected.")));
  EXPECT_EQ(searches, (std::vector<std::string>{"*|docs/|docs/", "/docs/||local|/docs/"}));
  EXPECT_EQ(trashes, std::vector<std::string>{"/docs/"});
  tab.state().isZTSUser = false;

  // An older account's snapshot folder, stored under its older login name, is shown under the account's
  // name; its search stays under the stored folder. Other folders are shown as they are.
  tab.state().mIsLocalDiskRestore = false;
  tab.state().loggedUserName = "oldann";
  tab.state().userName = "ann";
  tab.listing().listingFinished(
      {"", {item("docs", false), item("BackUp_nightly.0", false), item("oldann-notes", false)}});
  tab.listing().listingFinished({"BackUp_nightly.0", {item("BackUp_nightly.0/oldann", false)}});
  searches.clear();
  ASSERT_TRUE(tab.searchFile(tree.nodeForPath("BackUp_nightly.0/oldann")));
  ASSERT_TRUE(tab.searchFile(tree.nodeForPath("oldann-notes")));
  EXPECT_EQ(searches, (std::vector<std::string>{"*|BackUp_nightly.0/oldann/|BackUp_nightly.0/ann/",
                                                "*|oldann-notes/|oldann-notes/"}));
}

// The menu's Restore Versions of a folder: asked first, the folder alone becomes the stored restore set
// and the request names the version counted back from the newest; refused for a file, while another
// restore runs, on No, and after an untrusted answer until the code was accepted.
TEST_F(RestoreTabTest, AFolderVersionFromTheMenuRestoresThatFolderAlone) {
  auto o = options();
  std::vector<std::string> questions;
  bool yes = true;
  o.confirm = [&](const std::string& question) {
    questions.push_back(question);
    return yes;
  };
  RestoreTab tab(std::move(o));
  tab.refresh();
  tab.listing().listingFinished({"", {item("docs", false), item("a.txt", true)}});
  auto& tree = tab.tree();
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("a.txt"));
  tab.saveDataToDisk();

  struct Case {
    long n;
    const char* title;
  };
  for (const Case& c : {Case{0, "Most Recent"}, Case{2, "3rd Most Recent"}, Case{3, "4th Most Recent"},
                        Case{9, "10th Most Recent"}}) {
    SCOPED_TRACE(c.n);
    const std::size_t before = sender.sent.size();
    ASSERT_TRUE(tab.restoreFolderVersion(tree.nodeForPath("docs"), c.n));
    EXPECT_EQ(questions.back(), std::string("You have chosen '") + c.title +
                                    "' version to restore. \n\n Would you like to continue?");
    ASSERT_EQ(sender.sent.size(), before + 1);
    const json& frame = sender.sent.back();
    EXPECT_EQ(frame["operationType"], 2);
    EXPECT_EQ(frame["operationDetailedType"], 6);
    EXPECT_EQ(frame["operationData"]["versionRestoreType"], 0);
    EXPECT_EQ(frame["operationData"]["versionForRestore"], c.n);
    EXPECT_EQ(frame["operationData"]["restoreLocation"], dir.file("home/Velmor Restore"));
    EXPECT_EQ(velmor::app::RestoreSetStore::restoreFiles(dir.file("List.plist")), std::vector<std::string>{"docs"});
    EXPECT_TRUE(tab.state().isFolderVersionRestore);
  }

  const std::size_t sent = sender.sent.size();
  EXPECT_FALSE(tab.restoreFolderVersion(tree.nodeForPath("a.txt"), 0));
  EXPECT_FALSE(tab.restoreFolderVersion(nullptr, 0));
  yes = false;
  EXPECT_FALSE(tab.restoreFolderVersion(tree.nodeForPath("docs"), 1));
  yes = true;
  tab.state().isRestoreRunning = true;
  const std::size_t asked = questions.size();
  EXPECT_FALSE(tab.restoreFolderVersion(tree.nodeForPath("docs"), 1));
  EXPECT_EQ(alerts.back(), "Unable to proceed as another instance of the restore operation is underway.");
  EXPECT_EQ(questions.size(), asked);
  tab.state().isRestoreRunning = false;
  EXPECT_EQ(sender.sent.size(), sent);

  // Through the tree's own menu: the "More ..." list's first entry restores four versions back once the
  // menu has closed, though the rows were built again meanwhile.
  QTreeView* outline = tab.widget().mOutlineView();
  const QPoint at = outline->visualRect(tab.widget().model().index(0, 0)).center();
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QMenu* versions = nullptr;
    for (QAction* action : menu->actions())
      if (action->text() == "Restore Versions") versions = action->menu();
    ASSERT_NE(versions, nullptr);
    // A listing answers while the menu is open: the rows are built again, the clicked folder stays chosen.
    tab.widget().model().reload();
    versions->actions().back()->menu()->actions().front()->trigger();
    EXPECT_EQ(sender.sent.size(), sent);
    menu->close();
  });
  emit outline->customContextMenuRequested(at);
  QCoreApplication::processEvents();
  ASSERT_EQ(sender.sent.size(), sent + 1);
  EXPECT_EQ(sender.sent.back()["operationData"]["versionForRestore"], 3);
  EXPECT_EQ(questions.back(), "You have chosen '4th Most Recent' version to restore. \n\n Would you like to continue?");

  // Not trusted: nothing goes out until the code was accepted, then the chosen version does.
  trust = 2;
  ASSERT_TRUE(tab.restoreFolderVersion(tree.nodeForPath("docs"), 4));
  EXPECT_EQ(sender.sent.size(), sent + 1);
  ASSERT_TRUE(tab.sendAfterTrust());
  ASSERT_EQ(sender.sent.size(), sent + 2);
  EXPECT_EQ(sender.sent.back()["operationData"]["versionForRestore"], 4);
}

// A restore the daemon ended on a wrong private key hands over to the shell's key alert, not to an
// ordinary failure alert.
TEST_F(RestoreTabTest, ARestoreEndedOnAWrongKeyOpensTheKeyAlert) {
  auto o = options();
  int keyAlerts = 0;
  o.encryptionCheck = [&] { ++keyAlerts; };
  RestoreTab tab(std::move(o));
  tab.presenter().didReceiveOperationProgress(
      {{"progressType", 0}, {"operationDetailedType", 2}, {"operationData", json::object()}});
  tab.presenter().didReceiveOperationProgress(
      {{"progressType", 6},
       {"operationDetailedType", 2},
       {"operationData", {{"completionStatus", 1}, {"statsData", {{"errorString", "Encryption verification failed"}}}}}});
  EXPECT_EQ(keyAlerts, 1);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(RestoreTabTest, TickRestoreAndFollow) {
  RestoreTab tab(options());
  EXPECT_EQ(tab.widget().restoreDestination(), dir.file("home/Velmor Restore"));
  tab.refresh();
  ASSERT_EQ(listed, (std::vector<std::string>{""}));
  tab.listing().listingFinished({"", {item("docs", false), item("a.txt", true)}});
  RemoteTreeModel& model = tab.widget().model();
  ASSERT_EQ(model.rowCount(), 2);
  tab.widget().mOutlineView()->expand(model.index(0, 0));
  EXPECT_EQ(listed, (std::vector<std::string>{"", "docs"}));

  EXPECT_FALSE(tab.RstoreFileFromServer());
  EXPECT_EQ(alerts.back(), "Please select a file/folder that you wish to restore.");
  model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole);
  ASSERT_EQ(tab.widget().restoreSetTable()->count(), 1);
  EXPECT_EQ(tab.widget().restoreSetTable()->item(0)->text(), "/a.txt");

  ASSERT_TRUE(tab.RstoreFileFromServer());
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent.back()["operationData"]["restoreLocation"], dir.file("home/Velmor Restore"));

  tab.presenter().didReceiveOperationProgress(
      {{"progressType", 0}, {"operationDetailedType", 2}, {"operationData", json::object()}});
  EXPECT_FALSE(tab.widget().mRestoreButton()->isEnabled());
  EXPECT_TRUE(tab.state().isRestoreRunning);
  EXPECT_FALSE(tab.RstoreFileFromServer());
  EXPECT_EQ(alerts.back(), "Unable to proceed as another instance of the restore operation is underway.");
  tab.presenter().didReceiveOperationProgress(
      {{"progressType", 6}, {"operationDetailedType", 2}, {"operationData", {{"completionStatus", 0}}}});
  EXPECT_TRUE(tab.widget().mRestoreButton()->isEnabled());
  EXPECT_EQ(sender.removed, (std::vector<std::string>{"OnlineRestoreOp"}));

  trust = 0;  // the trusted-device check failed: nothing goes out
  EXPECT_FALSE(tab.RstoreFileFromServer());
  EXPECT_EQ(alerts.back().rfind("Failed to continue with restore. Try again.", 0), 0u);
  EXPECT_EQ(sender.sent.size(), 1u);
}

// A file chosen in the tree has its versions listed below it; a version chosen there is what Restore
// restores, and the button says so. With the pane gone, Restore restores the ticked items again.
TEST_F(RestoreTabTest, AVersionChosenInThePaneIsWhatRestoreRestoresAndTheButtonSaysSo) {
  auto o = options();
  std::vector<std::string> versionsAsked;
  o.listVersions = [&](const std::string& path) { versionsAsked.push_back(path); };
  RestoreTab tab(std::move(o));
  tab.state().isZTSUser = true;
  tab.refresh();
  tab.listing().listingFinished({"", {item("a.txt", true), item("b.txt", true)}});
  RemoteTreeModel& model = tab.widget().model();
  model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole);
  tab.widget().mOutlineView()->setCurrentIndex(model.index(0, 0));
  ASSERT_EQ(versionsAsked, std::vector<std::string>{"/a.txt"});
  tab.versionsListed({{"2", "10 bytes", "01/02/2026 03:04:05", 10}, {"1", "8 bytes", "01/01/2026 03:04:05", 8}});
  ASSERT_TRUE(tab.versionPaneShown());
  QPushButton* restore = tab.widget().mRestoreButton();
  EXPECT_EQ(restore->text(), "Restore") << "no version chosen yet: the ticked items";

  tab.versionPane().table()->selectRow(1);
  EXPECT_EQ(restore->text(), "Restore Version 1");
  ASSERT_TRUE(tab.RstoreFileFromServer());
  ASSERT_EQ(sender.sent.size(), 1u);
  const json& version = sender.sent.back()["operationData"];
  EXPECT_EQ(version["versionRestoreType"], 1);
  EXPECT_EQ(version["versionForRestore"], 1);
  EXPECT_EQ(version["versionRestoreFileName"], "/a.txt");
  EXPECT_FALSE(tab.versionPaneShown());
  EXPECT_EQ(restore->text(), "Restore");

  tab.presenter().didReceiveOperationProgress(
      {{"progressType", 6}, {"operationDetailedType", 6}, {"operationData", {{"completionStatus", 0}}}});
  tab.state().isRestoreRunning = false;
  ASSERT_TRUE(tab.RstoreFileFromServer());
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_FALSE(sender.sent.back()["operationData"].contains("versionRestoreType")) << sender.sent.back().dump();
  EXPECT_EQ(velmor::app::RestoreSetStore::restoreFiles(dir.file("List.plist")), std::vector<std::string>{"b.txt"});
}

// An older account's restore that ends well has the attribute lists of the restored time-machine store
// put back (below the destination, where the item landed); a failed one does not.
TEST_F(RestoreTabTest, AnOlderRestoresSuccessRepairsTheRestoredStoresAttributes) {
  auto o = options();
  std::vector<std::string> repaired;
  o.repairAttributes = [&](const std::string& folder) { repaired.push_back(folder); };
  RestoreTab tab(std::move(o));
  tab.refresh();
  tab.listing().listingFinished({"", {item("Backups.backupdb", false), item("a.txt", true)}});
  RemoteTreeModel& model = tab.widget().model();
  model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole);
  ASSERT_TRUE(tab.RstoreFileFromServer());
  const std::string restored = dir.file("home/Velmor Restore/Backups.backupdb");
  ASSERT_TRUE(std::filesystem::create_directories(restored));

  tab.olderProgress().didreceiveProgressMessage(json::array({json::object(), "Start"}));
  tab.olderProgress().didreceiveProgressMessage(json::array({{{"ErrorString", "no route"}}, "FailWithError"}));
  EXPECT_TRUE(repaired.empty());
  tab.olderProgress().didreceiveProgressMessage(json::array({json::object(), "Start"}));
  tab.olderProgress().didreceiveProgressMessage(json::array({json::object(), "Success"}));
  EXPECT_EQ(repaired, (std::vector<std::string>{restored}));
}

TEST_F(RestoreTabTest, ASelectionStoredEarlierMarksTheTreeAgain) {
  {
    RestoreTab first(options());
    first.refresh();
    first.listing().listingFinished({"", {item("docs", false), item("a.txt", true)}});
    first.widget().model().setData(first.widget().model().index(0, 0), Qt::Checked, Qt::CheckStateRole);
  }
  RestoreTab again(options());
  again.refresh();
  again.listing().listingFinished({"", {item("docs", false), item("a.txt", true)}});
  EXPECT_EQ(again.tree().nodeForPath("docs")->checkState, 1);
  EXPECT_EQ(again.tree().nodeForPath("a.txt")->checkState, 0);
}

}  // namespace
