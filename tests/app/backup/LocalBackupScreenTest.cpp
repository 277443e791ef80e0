/*
 * Checks the widgets of the local backup tab against a host that records what the tab asks for.
 * The fixture writes the set and size files at the paths the host gives and has the tab read them;
 * a test then builds a screen over that filled tab. Clicks and keys enter through the widgets and
 * come out as host recordings, while progress messages enter through the tab and come out as
 * widget state. The screenshot test runs in two processes: the outer one provides a display, the
 * inner one draws.
 */
#include "app/backup/LocalBackupScreen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/backup/LocalBackupDesktopHost.h"
#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingLocalBackupHost.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace velmor::app {
namespace {

using test::RecordingLocalBackupHost;

// A tab with a destination, two set entries with sizes and a known used space.
class LocalBackupScreenTest : public ::testing::Test {
 protected:
  LocalBackupScreenTest() {
    host.mountedNames = {"USB", "Backup Disk"};
    host.mounted = {"/media/USB", "/media/Backup Disk"};
    tab.setTabHost(&host);
    const std::string documents = host.files.path() + "/Documents";
    std::filesystem::create_directory(documents);
    const std::string notes = host.files.write("notes.odt", "x");
    // Both files have to use the same path strings: the set lists the members, the sizes are
    // looked up by path, and a member without a size gets no row.
    platform::PropertyList::writeFile(host.applicationFilePath(LocalBackupSetTable::kLocalBackupsetFileId),
                                      platform::PlistValue(platform::PlistArray{platform::PlistValue(documents),
                                                                                 platform::PlistValue(notes)}));
    platform::PropertyList::writeFile(host.applicationFilePath(LocalBackupSetTable::kLocalBackupsetSizeFileId),
                                      platform::PlistValue(platform::PlistDict{
                                          {documents, platform::PlistValue("1520000000")},
                                          {notes, platform::PlistValue("48200")}}));
    tab.initializers();
    tab.destinations().chooseMenuVolume("USB");
    tab.readBackupSetFromFile("test");
    // Hands in the result of a folder size count directly, so no real folder is measured. Units
    // are decimal: 2.5e9 bytes become "2.5 GB".
    tab.setTable().folderSizeCalculationDidFinish(2.5e9);
  }

  // Declared before the tab, so it is destroyed after it; the tab holds a pointer to this host.
  RecordingLocalBackupHost host;
  LocalBackupViewController tab;
};

TEST_F(LocalBackupScreenTest, TheWidgetsDrawTheStateAndHandClicksToTheTab) {
  LocalBackupScreen screen(tab);
  EXPECT_EQ(screen.destinations()->count(), 2);
  EXPECT_EQ(screen.destinations()->currentText(), "USB");
  EXPECT_EQ(screen.setTableView()->model()->rowCount(), 2);
  EXPECT_EQ(screen.usedSpaceLabel()->text(), "Space used: 2.5 GB");
  // The screen is not shown in this test, so isVisible() would be false for each child;
  // isVisibleTo() tells whether the box would appear if the screen did.
  EXPECT_FALSE(screen.progressBox()->isVisibleTo(&screen));

  // The request carries the mount path "/media/USB", although the combo box shows only the name
  // "USB".
  screen.backupNowButton()->click();
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0]["operationData"]["localBackupDestination"], "/media/USB");

  host.destinationPosts.clear();
  screen.destinations()->setCurrentIndex(1);
  // Qt sends activated only for a person's choice, not for setCurrentIndex, so the test emits it
  // itself. The single post counted below shows that the index change and the signal do not both
  // reach the host.
  emit screen.destinations()->activated(1);
  EXPECT_EQ(tab.mLocalVolume(), "Backup Disk");
  EXPECT_EQ(host.destinationPosts.size(), 1u);

  tab.didReceiveOperationProgress({{"progressType", 0}, {"operationDetailedType", 8}});
  EXPECT_FALSE(screen.backupNowButton()->isEnabled());
  tab.customProgressBtnAction();
  EXPECT_TRUE(screen.progressBox()->isVisibleTo(&screen));
  EXPECT_EQ(screen.statusLabel()->text(), "Local backup is in progress...");
  // The button turns to "Resume" on the click itself; no progress message comes in between to
  // confirm the pause.
  screen.pauseButton()->click();
  EXPECT_EQ(host.requests.back()["actionType"], 1);
  EXPECT_EQ(screen.pauseButton()->toolTip(), "Resume");
}

// Delete on the set table asks to remove the selected rows; a right click selects its row first, or keeps
// a selection it lands in, and opens the table's menu.
TEST_F(LocalBackupScreenTest, TheSetTableTakesDeleteKeysAndRightClicks) {
  LocalBackupScreen screen(tab);
  screen.resize(760, 520);
  screen.show();
  widgets::DraggableTableView& table = *screen.setTableView();
  ASSERT_EQ(table.model()->rowCount(), 2);
  // Folders sort first, so row 1 is notes.odt. Taking the path from the state keeps the test
  // independent of that order.
  const std::string second = tab.screenState().setRows[1].fullPath;
  table.selectRow(1);
  QTest::keyClick(&table, Qt::Key_Delete);
  EXPECT_EQ(host.removalPanels, (std::vector<std::string>{second}));

  // Row 1 is still selected here, so the press on row 0 has to move the selection. visualRect
  // gives viewport coordinates, which is why the viewport receives the event and not the table.
  QTest::mousePress(table.viewport(), Qt::RightButton, {}, table.visualRect(table.model()->index(0, 1)).center());
  EXPECT_EQ(table.selectedRowIndexes(), (std::vector<int>{0}));
  // The press has returned while the popup is still open, so the menu must not run an event loop
  // of its own that blocks the caller.
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr);
  menu->close();
}

// The tab at rest, during a backup, its summary, its volume window and the removal panel, drawn by a real X
// server.
TEST_F(LocalBackupScreenTest, Screenshots) {
  // The outer run starts an X server, runs this same test again in a child process and checks its
  // exit code and picture. The child finds itself under that server and skips this block.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("local-backup-tab");
    // A picture left by an earlier run would otherwise satisfy the check after the rerun.
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("LocalBackupScreenTest.Screenshots"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  LocalBackupScreen screen(tab);
  screen.resize(760, 520);
  screen.show();
  // Lets the pending layout and paint events run before the window is grabbed.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(screen, "local-backup-tab").empty());

  // The volume window, grabbed while it waits for the person.
  QTimer::singleShot(300, [&] {
    // Runs inside the event loop of the window that localBackupVolumes() opens below. The timer
    // has to be set before that call, which returns only once reject() closes the window.
    if (QDialog* window = screen.volumeWindow()) {
      testsupport::saveWidgetScreenshot(*window, "local-backup-volume-window");
      window->reject();
    }
  });
  screen.localBackupVolumes();
  EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath("local-backup-volume-window")));

  // The removal panel, grabbed while it waits: its remove button confirms, Cancel does not.
  LocalBackupDesktopHost desktop(tab, &screen);
  // The first pass cancels and takes the picture, the second confirms; the panel's return value
  // must match the choice in both.
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    QTimer::singleShot(300, [&] {
      // showRemovalPanel() gives out no handle while it waits, so the panel is found as the active
      // modal widget.
      auto* panel = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!panel) return;
      if (!confirm) testsupport::saveWidgetScreenshot(*panel, "local-backup-removal-panel");
      confirm ? panel->accept() : panel->reject();
    });
    EXPECT_EQ(desktop.showRemovalPanel("/home/ann/Documents\n/home/ann/Music"), confirm);
  }
  EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath("local-backup-removal-panel")));

  tab.didReceiveOperationProgress({{"progressType", 0}, {"operationDetailedType", 8}});
  tab.didReceiveOperationProgress({{"progressType", 2}, {"operationDetailedType", 8}});
  tab.didReceiveOperationProgress(
      {{"progressType", 1},
       {"operationDetailedType", 8},
       {"operationData",
        {{"progressData",
          {{"percentage", "42"}, {"estimatedTime", "00:05:40"}, {"elapsedtime", "00:04:12"},
           {"transferSpeed", "12.4 MB/s, 512 out of 1,204 files"}, {"filename", "/home/ann/Documents/report.odt"},
           {"filesize", "1.2 MB"}, {"tansferMode", "Copying"}, {"totalFileCount", 1204}}}}}});
  // The box starts folded, so without this the picture would not show the figures just sent.
  tab.customProgressBtnAction();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(screen, "local-backup-tab-progress").empty());

  // The figures agree with each other: 980 files in sync plus 224 backed up make the 1204
  // considered. Type 6 ends the run, and shouldShowDisplaySummary asks for the panel checked
  // below.
  tab.didReceiveOperationProgress(
      {{"progressType", 6},
       {"operationDetailedType", 8},
       {"profileName", "ann"},
       {"operationData",
        {{"completionStatus", 0},
         {"shouldShowDisplaySummary", true},
         {"statsData",
          {{"startTime", "Dec 17 2026 06:48:12 pm"}, {"endTime", "Dec 17 2026 06:58:30 pm"},
           {"fileCountConsideredForEngine", "1204"}, {"fileCountSyncForEngine", "980"},
           {"fileCountSuccessForEngine", "224"}, {"totalBackedUpFileSizeForEngine", "734003200"}}}}}});
  QApplication::processEvents();
  ASSERT_TRUE(screen.summaryPanel()->isVisible());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*screen.summaryPanel(), "local-backup-summary").empty());
}

}  // namespace
}  // namespace velmor::app
