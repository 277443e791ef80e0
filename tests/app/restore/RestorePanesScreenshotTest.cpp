/*
 * Fills the restore tab's panes with sample data, checks the version table's selection, and saves
 * pictures of the widgets. Each screenshot test has two roles in one body. Outside Xvfb it starts
 * a display, deletes old pictures, reruns this program on that display and checks that the
 * pictures were written. In the rerun it builds the widgets, shows them, lets Qt process events
 * and saves each picture. The two processes share only the exit code and the picture files, so
 * both must use the same picture names.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <filesystem>
#include <string>

#include "app/restore/RemoteTreeBuilder.h"
#include "app/restore/RestoreProgressPresenter.h"
#include "app/restore/RestoreItemInformation.h"
#include "app/restore/RestoreSetRemovalPanel.h"
#include "app/restore/RestoreSummaryPanel.h"
#include "app/restore/RestoreTabWidget.h"
#include "app/restore/VersionPaneWidget.h"
#include "app/shell/ProgressViewController.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace {

using velmor::app::RemoteTree;
using velmor::app::RemoteTreeBuilder;
using velmor::app::RestoreItemInformation;
using velmor::app::RestoreProgressPresenter;
using velmor::app::RestoreSummaryPanel;
using velmor::app::RestoreTabState;
using velmor::app::RestoreTabWidget;
using velmor::app::VersionPaneWidget;
using velmor::app::VersionViewController;

TEST(VersionPaneWidget, TheTableShowsTheRecordsAndSelectsForTheRequest) {
  VersionViewController versions;
  versions.setVersionsArray({{"3", "12 KB", "03/04/2026 05:06:07", 12288}, {"2", "10 KB", "02/01/2026 01:00:00", 10240}});
  // The controller is filled before the pane's reload(), so the two rows checked below come from
  // this array.
  versions.setFileLabel(VersionViewController::labelForPath("/Documents/budget.ods"));
  VersionPaneWidget pane(versions);
  pane.reload();
  ASSERT_EQ(pane.table()->rowCount(), 2);
  EXPECT_EQ(pane.table()->item(1, 0)->text(), "2");
  // Loading the table must not select anything by itself; the controller sees a selection only
  // after selectRow.
  EXPECT_FALSE(versions.isVersionTableRowSelected());
  pane.table()->selectRow(1);
  ASSERT_TRUE(versions.isVersionTableRowSelected());
  // Row index 1 is the second record, whose version is "2". The request must carry that version,
  // not the row index.
  EXPECT_EQ(versions.startFileVersionRestore()->at("operationData").at("versionForRestore"), 2);
}

// The progress pane, the versions pane and the summary, drawn by a real X server.
TEST(RestorePanesScreenshot, ProgressVersionsAndSummary) {
  // These names must match the ones passed to saveWidgetScreenshot below, or the parent process
  // looks for files that nobody wrote.
  const char* names[] = {"restore-progress-pane", "restore-versions-pane", "restore-summary"};
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    // A machine that can't start the display skips the test and reports the reason instead of
    // failing.
    if (!display) GTEST_SKIP() << whyNot;
    // Pictures from an earlier run are deleted first, so a file found after the rerun was written
    // by that rerun.
    for (const char* name : names) std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    // The pattern covers the whole suite, so the rerun also draws the removal panel test. A
    // non-zero result ends the test before the files are looked at.
    ASSERT_EQ(display->rerunSelf("RestorePanesScreenshot.*"), 0);
    for (const char* name : names) {
      EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name))) << name;
    }
    // The parent stops here; everything below is for the process running under Xvfb.
    return;
  }
  // With another Qt platform plugin the widgets would not be drawn by the X server, and the
  // pictures would prove nothing about it.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  RestoreTabState state;
  RemoteTree tree;
  tree.setRootNodeWithPath();
  RemoteTreeBuilder(tree, state)
      .fileListingDidFinishSuccessfully(
          {"", {{{"FileName", "Documents"}, {"FileSize", "0"}, {"FileModificationDate", "2026/12/01 09:30:00"},
                 {"FileType", "D"}},
                {{"FileName", "budget.ods"}, {"FileSize", "81920"}, {"FileModificationDate", "2026/12/01 09:30:00"},
                 {"FileType", "F"}, {"VersionInfo", "3"}}}},
          {});
  // The listing is put into the tree before the tab is built on it, so the tab starts with the
  // folder and the file in place.
  RestoreTabWidget tab(tree);
  tab.applyAccount(state, {"Online Account"}, {});
  tab.setRestoreDestination("/home/ann/Velmor Restore");
  tab.resize(900, 420);

  velmor::app::ProgressViewController progress;
  progress.onOperationStart();
  // The indeterminate state ends before the figures are set, because the picture is to show a
  // definite 37 percent.
  progress.stopIndeterminateProgressIndicator();
  progress.setProgressStatus("Restore progress");
  progress.setPercentage("37");
  progress.setFilePath("/Documents/budget.ods");
  progress.setElapsedTime("00:01:12");
  progress.setHiddenStopButton(false);
  tab.showProgressPane(&progress);
  tab.show();
  // No event loop is running in the test, so pending show, layout and paint events are handled
  // here before the capture.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(tab, "restore-progress-pane").empty());

  VersionViewController versions;
  versions.setVersionsArray({{"3", "80 KB", "12/01/2026 09:30:00", 81920}, {"2", "78 KB", "11/20/2026 18:02:11", 79872},
                             {"1", "64 KB", "10/02/2026 08:15:40", 65536}});
  versions.setFileLabel(VersionViewController::labelForPath("/budget.ods"));
  VersionPaneWidget pane(versions);
  pane.reload();
  pane.table()->selectRow(1);
  tab.showVersionPane(&pane);
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(tab, "restore-versions-pane").empty());
  // The pane is a local object, so it is taken out of the tab once its picture is saved. The
  // summary below is shown as a window of its own.
  tab.removePane();

  RestoreSummaryPanel summary;
  // The text comes from the presenter's own summaryText, so the picture follows changes to the
  // wording. The figures agree with each other: 3 files considered, 0 already present, 3 restored,
  // 0 failed.
  summary.setSummary(RestoreProgressPresenter::summaryText(
      {{"startTime", "Thu Dec 17 2026 07:40:02 PM"}, {"endTime", "Thu Dec 17 2026 07:41:15 PM"},
       {"fileCountConsideredForEngine", 3}, {"fileCountSyncForEngine", 0}, {"fileCountSuccessForEngine", 3},
       {"totalBackedUpFileSizeForEngine", 113152}, {"fileCountFailureForEngine", 0}}));
  summary.resize(460, 260);
  summary.show();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(summary, "restore-summary").empty());
}

// The restore-set pane with the removal panel over it, and a folder's information in the message box.
TEST(RestorePanesScreenshot, RemovalPanelAndItemInformation) {
  const char* names[] = {"restore-set-removal-panel", "restore-item-information"};
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    for (const char* name : names) std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    // This filter names one test, so the rerun draws just the two pictures listed above.
    ASSERT_EQ(display->rerunSelf("RestorePanesScreenshot.RemovalPanelAndItemInformation"), 0);
    for (const char* name : names) {
      EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name))) << name;
    }
    return;
  }
  RestoreTabState state;
  RemoteTree tree;
  tree.setRootNodeWithPath();
  RestoreTabWidget tab(tree);
  tab.applyAccount(state, {"Online Account"}, {});
  tab.setRestoreDestination("/home/ann/Velmor Restore");
  tab.updateRestoreSet({"Documents/budget.ods", "Documents/Reports", "Pictures/2026/holiday.jpg"});
  tab.resize(900, 420);
  tab.show();
  QApplication::processEvents();
  // The panel is declared after the tab and so is destroyed before it. In the other order, a Qt
  // parent would try to delete a child that lives on the stack.
  velmor::app::RestoreSetRemovalPanel panel("Documents/budget.ods\nPictures/2026/holiday.jpg", &tab);
  panel.show();
  QApplication::processEvents();
  EXPECT_EQ(panel.size(), QSize(velmor::app::RestoreSetRemovalPanel::kWidth, velmor::app::RestoreSetRemovalPanel::kHeight));
  // Being the default button, it is the one the Enter key triggers in a dialog.
  EXPECT_TRUE(panel.removeButton()->isDefault());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(panel, "restore-set-removal-panel").empty());
  panel.hide();

  velmor::widgets::AlertPaneWindowController alert(QString("OK"), std::nullopt, std::nullopt);
  // The call must return without waiting for an answer, since the picture is taken by the lines
  // after it.
  alert.displayMessage(QString::fromStdString(RestoreItemInformation::onlineInformation(
                           {{"FileSize", "1234567 bytes"},
                            {"FileCount", "42"},
                            {"CreationTime", "2026/01/02 03:04:05"},
                            {"ModificationTime", "2026/12/01 09:30:00"}},
                           "/Documents/Reports")),
                       "Velmor", false);
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(alert, "restore-item-information").empty());
}

}  // namespace
