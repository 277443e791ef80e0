/*
 * Checks the session log window on real files: loading the table, opening logs in an editor or the
 * built-in viewer, and deleting chosen rows with their files. The editor is a callback whose false
 * answer sends the log to the viewer. A last test samples pixels of the painted quota bar, which
 * shares nothing with the log window.
 */
#include "monitor/display/SessionLogWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "monitor/display/QuotaBarView.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::monitor::QuotaBarView;
using velmor::monitor::SessionLogWindow;

class SessionLogWindowTest : public ::testing::Test {
 protected:
  // Each file's text contains its own name, so the viewer's content shows which log was loaded.
  SessionLogWindowTest() {
    for (const char* name : {".hidden", "Backup 12-17-2026-10-30-05", "Restore 12-18-2026-09-00", "Backup 12-16-2026-08-15"})
      dir.write(std::string("logs/") + name, std::string("log of ") + name + "\n");
  }
  testsupport::TempDir dir;
  std::vector<std::string> edited;
};

TEST_F(SessionLogWindowTest, ThreeOpenedGoToTheEditorAndTheOneItRefusesToTheViewer) {
  // Records the path before answering, so a refused log is listed in edited as well.
  SessionLogWindow window(dir.file("logs"), [this](const std::string& path) {
    edited.push_back(path);
    return path.find("Restore") == std::string::npos;
  });
  window.didClickViewLogs();
  // Four files give three rows, as the hidden one is left out.
  ASSERT_EQ(window.table()->rowCount(), 3);
  EXPECT_EQ(window.table()->item(0, 0)->text().toStdString(), "Restore");
  EXPECT_EQ(window.table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "monitor-session-log-window", "monitor").empty());
  // A double click opens the row it chose.
  const QRect second = window.table()->visualRect(window.table()->model()->index(1, 0));
  // Mouse events go to the viewport because visualRect gives its coordinates. The single click
  // comes first, as it does in a real double click.
  QTest::mouseClick(window.table()->viewport(), Qt::LeftButton, {}, second.center());
  QTest::mouseDClick(window.table()->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(edited, std::vector<std::string>{dir.file("logs/Backup 12-17-2026-10-30-05")});
  // Leaves only the paths of the next opening to compare.
  edited.clear();
  window.table()->selectAll();
  window.openSelectedSessionLogs();
  // Follows the table from top to bottom, and the refusal of the first log does not stop the other
  // two.
  EXPECT_EQ(edited, (std::vector<std::string>{dir.file("logs/Restore 12-18-2026-09-00"),
                                              dir.file("logs/Backup 12-17-2026-10-30-05"),
                                              dir.file("logs/Backup 12-16-2026-08-15")}));
  ASSERT_NE(window.logViewer(), nullptr);
  EXPECT_TRUE(window.logViewer()->isVisible());
  EXPECT_EQ(window.logViewer()->windowTitle().toStdString(), "Restore 12-18-2026-09-00");
  EXPECT_EQ(window.logViewer()->text()->toPlainText().toStdString(), "log of Restore 12-18-2026-09-00\n");
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window.logViewer(), "monitor-log-viewer-window", "monitor").empty());
}

TEST_F(SessionLogWindowTest, DeletingTwoLeavesTheThirdAndTheMenuNeedsAChosenRow) {
  // No log is opened in this test, so the editor callback is left empty.
  SessionLogWindow window(dir.file("logs"), {});
  window.reloadSessionLogs();
  window.table()->clearSelection();
  // The menu is not popped up here, so its signal is sent by hand; the actions are switched on or
  // off in answer to it, which is why it is sent again after the selection changes.
  emit window.contextMenu()->aboutToShow();
  for (QAction* action : window.contextMenu()->actions()) EXPECT_FALSE(action->isEnabled());
  window.table()->selectRow(0);
  // In this mode the second selectRow adds to the selection; in single or extended mode it would
  // replace row 0.
  window.table()->setSelectionMode(QAbstractItemView::MultiSelection);
  window.table()->selectRow(2);
  emit window.contextMenu()->aboutToShow();
  for (QAction* action : window.contextMenu()->actions()) EXPECT_TRUE(action->isEnabled());
  window.deleteSelectedSessionLogs();
  ASSERT_EQ(window.sessionLogArray().size(), 1u);
  // Rows 0 and 2 go, so the middle log remains.
  EXPECT_EQ(window.sessionLogArray()[0].filepath, dir.file("logs/Backup 12-17-2026-10-30-05"));
  EXPECT_EQ(window.table()->rowCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("logs/Restore 12-18-2026-09-00")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("logs/Backup 12-16-2026-08-15")));
}

// The painted bar: green up to the value, light gray after it (sampled away from the centred text).
TEST(QuotaBarView, TheBarIsGreenUpToTheValueAndLightGrayAfterIt) {
  const QColor lightGray(Qt::lightGray);
  // Asks only that green clearly leads, so a change of shade does not fail the test.
  auto isGreen = [](QColor c) { return c.green() > 120 && c.green() > c.red() + 60 && c.green() > c.blue() + 60; };
  auto isGray = [&](QColor c) { return std::abs(c.red() - lightGray.red()) < 8 && std::abs(c.green() - lightGray.green()) < 8; };
  const struct {
    int value;
    bool greenAtTenth, greenAtNineTenths;
  } cases[] = {{0, false, false}, {50, true, false}, {100, true, true}, {150, true, true}};
  for (const auto& c : cases) {
    const QImage image = QuotaBarView::render(c.value, QSize(200, 12));
    // In a picture 200 wide, x 20 is a tenth and x 180 nine tenths. At 50 the bar ends near x 100,
    // between the two samples; 150 must look like 100.
    const QColor tenth = image.pixelColor(20, 3), nineTenths = image.pixelColor(180, 3);
    EXPECT_EQ(isGreen(tenth), c.greenAtTenth) << c.value;
    EXPECT_EQ(isGray(tenth), !c.greenAtTenth) << c.value;
    EXPECT_EQ(isGreen(nineTenths), c.greenAtNineTenths) << c.value;
    EXPECT_EQ(isGray(nineTenths), !c.greenAtNineTenths) << c.value;
  }
  QuotaBarView bar;
  // The setter holds a value below the range at 0 instead of keeping it.
  bar.setProgressValue(-5);
  EXPECT_EQ(bar.progressValue(), 0);
}

}  // namespace
