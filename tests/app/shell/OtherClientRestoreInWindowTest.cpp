// A restore the signed-in window did not start (the web console's, a scheduled one, or one already under
// way when the window joins) reaches the real window's Restore tab over the real daemon link: its first
// message the window sees sets the tab up, its figures show, and its end gives the tab back.
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "app/restore/RestoreSetStore.h"
#include "app/restore/RestoreTabWidget.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace vdmain_test {
namespace {

// An "operationProgress" of ann's online restore as the daemon sends it.
json restoreProgress(int progressType, int startType, json data) {
  return {{"type", "operationProgress"}, {"userName", "ann@example.com"}, {"profileName", "ann"},
          {"operationType", 2},          {"operationDetailedType", 2},     {"operationStartType", startType},
          {"progressType", progressType}, {"operationData", std::move(data)}};
}

json underWay(const std::string& percentage) {
  return {{"enumCompleted", 1},
          {"progressData",
           {{"percentage", percentage}, {"filename", "/notes.txt"}, {"filesize", "9 B"}, {"elapsedtime", "00:00:04"},
            {"totalFileCount", 1}}}};
}

json completed() {
  return {{"completionStatus", 0}, {"statsData", {{"fileCountSuccessForEngine", "1"}}}};
}

class OtherClientRestoreInWindow : public RestoreTabInWindow {
 protected:
  // The restore set the other client stored for the account's online restore.
  void storeOtherClientsSet() {
    const std::string list = velmor::app::RestoreSetStore::filesForMode(velmor::app::RestoreSourceMode::Online,
                                                                        velmor::app::VDSupportFileManager::vdFileManager())
                                 .listFile;
    ASSERT_FALSE(list.empty());
    std::filesystem::create_directories(std::filesystem::path(list).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        list, PlistValue(platform::PlistArray{PlistValue(PlistDict{{"FileName", "/notes.txt"}, {"FileType", "File"}})})));
  }
};

TEST_F(OtherClientRestoreInWindow, ARestoreJoinedUnderWayIsTakenUpShownAndGivenBackAtItsEnd) {
  storeFiles({"/notes.txt"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  auto* screen = screenOf(*controller);
  ASSERT_TRUE(tab->widget().mRestoreButton()->isEnabled());
  ASSERT_NO_FATAL_FAILURE(storeOtherClientsSet());

  // The first message the window sees is one of the figures: the file list is already written.
  ASSERT_TRUE(standIn.send(restoreProgress(1, 0, underWay("40"))));
  ASSERT_TRUE(spinUntil([&] { return tab->state().isRestoreRunning; })) << testing::PrintToString(traces);
  EXPECT_FALSE(tab->widget().mRestoreButton()->isEnabled());
  EXPECT_TRUE(screen->isRestoreRunning());
  EXPECT_TRUE(screen->isOnlineRestoreRunning());
  EXPECT_EQ(screen->progressPane().panel().levelValue(), 40);
  // The tab shows what the other client asked for.
  ASSERT_EQ(tab->widget().restoreSetTable()->count(), 1);
  EXPECT_NE(tab->widget().restoreSetTable()->item(0)->text().toStdString().find("notes.txt"), std::string::npos);

  ASSERT_TRUE(standIn.send(restoreProgress(1, 0, underWay("75"))));
  ASSERT_TRUE(spinUntil([&] { return screen->progressPane().panel().levelValue() == 75; }));

  ASSERT_TRUE(standIn.send(restoreProgress(6, 0, completed())));
  ASSERT_TRUE(spinUntil([&] { return !tab->state().isRestoreRunning; }));
  EXPECT_TRUE(tab->widget().mRestoreButton()->isEnabled());
  EXPECT_FALSE(screen->isRestoreRunning());
  // The end let the job go: the next restore of the kind is set up again.
  EXPECT_FALSE(controller->coreOperations().isInCurrentProcess("OnlineRestoreOp"));
}

// One pane at a time stands beside the tree. With nothing ticked there is no restore set to show; a
// restore's progress pane takes the restore set's place, hides the Restore controls and fixes the divider
// until the restore ends (a file's versions shown meanwhile leave its progress to the tab list's box); the
// versions pane takes the place too, the Restore button staying for a version.
TEST_F(OtherClientRestoreInWindow, TheRestoreSetProgressAndVersionsPanesTakeTurnsBesideTheTree) {
  storeFiles({"/notes.txt"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  velmor::app::RestoreTabWidget& widget = tab->widget();
  QWidget* pane = &screenOf(*controller)->progressPane().panel();
  const auto shown = [&](QWidget* part) { return part->isVisibleTo(&widget); };
  EXPECT_FALSE(shown(widget.restoreSetTable()));
  ASSERT_NO_FATAL_FAILURE(storeOtherClientsSet());

  ASSERT_TRUE(standIn.send(restoreProgress(1, 0, underWay("40"))));
  ASSERT_TRUE(spinUntil([&] { return widget.shownPane() == pane; })) << testing::PrintToString(traces);
  ASSERT_EQ(widget.restoreSetTable()->count(), 1);
  EXPECT_FALSE(shown(widget.restoreSetTable()));
  EXPECT_FALSE(shown(widget.mRestoreButton()));
  EXPECT_FALSE(shown(widget.mRestoreDestinationLabel()));
  EXPECT_FALSE(widget.panes().layout().dividerDraggable);

  // A file's versions asked for meanwhile take the pane's place; the tab list's box shows the restore and
  // brings its pane back.
  velmor::app::VDTabViewController* tabs = controller->tabViewController();
  ASSERT_NE(tabs, nullptr);
  tab->showVersionHistory("notes.txt");
  EXPECT_TRUE(tab->versionPaneShown());
  EXPECT_FALSE(tabs->restoreMiniProgressBox()->isHidden());
  QTest::mouseClick(tabs->restoreMiniProgressBox(), Qt::LeftButton);
  EXPECT_EQ(widget.shownPane(), pane);
  EXPECT_FALSE(tab->versionPaneShown());

  ASSERT_TRUE(standIn.send(restoreProgress(6, 0, completed())));
  ASSERT_TRUE(spinUntil([&] { return !tab->state().isRestoreRunning; }));
  EXPECT_NE(widget.shownPane(), pane);
  EXPECT_TRUE(shown(widget.restoreSetTable()));
  EXPECT_TRUE(shown(widget.mRestoreButton()));
  EXPECT_TRUE(shown(widget.mRestoreDestinationLabel()));
  EXPECT_TRUE(widget.panes().layout().dividerDraggable);

  tab->showVersionHistory("notes.txt");
  ASSERT_TRUE(tab->versionPaneShown());
  EXPECT_FALSE(shown(widget.restoreSetTable()));
  EXPECT_TRUE(shown(widget.mRestoreButton()));
  EXPECT_FALSE(widget.panes().layout().dividerDraggable);
  tab->removeVersionView();
  EXPECT_FALSE(tab->versionPaneShown());
  EXPECT_TRUE(shown(widget.restoreSetTable()));
  EXPECT_TRUE(widget.panes().layout().dividerDraggable);
}

// A scheduled restore is one the scheduler panel sees running while it does, and the window takes the next
// one as the person's again.
TEST_F(OtherClientRestoreInWindow, AScheduledRestoreIsSeenAsScheduledWhileItRuns) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  velmor::app::RemoteViewController& screen = *controller->restoreController();

  ASSERT_TRUE(standIn.send(restoreProgress(0, 1, json::object())));
  ASSERT_TRUE(spinUntil([&] { return screen.isRestoreRunning(); })) << testing::PrintToString(traces);
  EXPECT_FALSE(screen.isInteractive());
  EXPECT_FALSE(tab->state().isInteractive);
  EXPECT_FALSE(tab->widget().mRestoreButton()->isEnabled());

  ASSERT_TRUE(standIn.send(restoreProgress(6, 1, completed())));
  ASSERT_TRUE(spinUntil([&] { return !screen.isRestoreRunning(); }));
  EXPECT_TRUE(screen.isInteractive());
  EXPECT_TRUE(tab->widget().mRestoreButton()->isEnabled());
}

// The link to the daemon is lost while a restore runs: the tab is at rest (its Restore button back), and once
// the link is back the restore's next message sets the tab up again.
TEST_F(OtherClientRestoreInWindow, ALostLinkPutsTheTabAtRestAndTheNextMessageTakesTheRestoreUpAgain) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(standIn.send(restoreProgress(1, 0, underWay("30"))));
  ASSERT_TRUE(spinUntil([&] { return !tab->widget().mRestoreButton()->isEnabled(); }));

  const int connections = standIn.connectionCount();
  standIn.closeClient();
  ASSERT_TRUE(spinUntil([&] { return tab->widget().mRestoreButton()->isEnabled(); }));
  EXPECT_FALSE(tab->state().isRestoreRunning);
  EXPECT_FALSE(controller->coreOperations().isInCurrentProcess("OnlineRestoreOp"));

  // The link tries again after its first delay.
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return standIn.connectionCount() > connections && standIn.hasClient(); }));
  ASSERT_TRUE(standIn.send(restoreProgress(1, 0, underWay("60"))));
  ASSERT_TRUE(spinUntil([&] { return tab->state().isRestoreRunning; }));
  EXPECT_FALSE(tab->widget().mRestoreButton()->isEnabled());
  auto* screen = screenOf(*controller);
  EXPECT_EQ(screen->progressPane().panel().levelValue(), 60);
}

// A restore running while the person looks at another row is seen in the tab list's restore box, with its
// figures; a click on the box brings its pane back in the Restore tab. The visual help waits meanwhile.
TEST_F(OtherClientRestoreInWindow, ARestoreBehindAnotherRowShowsInTheTabListsBoxWhichBringsItsPaneBack) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  auto* screen = screenOf(*controller);
  velmor::app::VDTabViewController* tabs = controller->tabViewController();
  ASSERT_NE(tabs, nullptr);
  QWidget* box = tabs->restoreMiniProgressBox();
  QWidget* pane = &screen->progressPane().panel();
  tabs->getTabTableView()->setCurrentRow(velmor::app::VDTabViewController::kRestoreRow);

  ASSERT_TRUE(standIn.send(restoreProgress(1, 0, underWay("40"))));
  ASSERT_TRUE(spinUntil([&] { return tab->widget().shownPane() == pane; })) << testing::PrintToString(traces);
  EXPECT_TRUE(box->isHidden());
  EXPECT_TRUE(tabs->isBackuporRestoreIsInProgress());

  tabs->getTabTableView()->setCurrentRow(velmor::app::VDTabViewController::kBackupRow);
  EXPECT_FALSE(box->isHidden());
  EXPECT_NE(tab->widget().shownPane(), pane);
  EXPECT_EQ(tabs->restoreMiniPercentage()->text().toStdString(), "40 %");
  ASSERT_TRUE(standIn.send(restoreProgress(1, 0, underWay("75"))));
  ASSERT_TRUE(spinUntil([&] { return tabs->restoreMiniPercentage()->text() == "75 %"; }));
  // The figures keep to the box while the person stays away.
  EXPECT_NE(tab->widget().shownPane(), pane);

  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(tabs->getTabTableView()->currentRow(), velmor::app::VDTabViewController::kRestoreRow);
  EXPECT_EQ(tab->widget().shownPane(), pane);
  EXPECT_TRUE(box->isHidden());
  EXPECT_EQ(screen->progressPane().panel().levelValue(), 75);

  // Away again, then the end: the box goes with the restore.
  tabs->getTabTableView()->setCurrentRow(velmor::app::VDTabViewController::kSettingsRow);
  EXPECT_FALSE(box->isHidden());
  ASSERT_TRUE(standIn.send(restoreProgress(6, 0, completed())));
  ASSERT_TRUE(spinUntil([&] { return !tab->state().isRestoreRunning; }));
  EXPECT_TRUE(box->isHidden());
  EXPECT_FALSE(tabs->isBackuporRestoreIsInProgress());
}

}  // namespace
}  // namespace vdmain_test
