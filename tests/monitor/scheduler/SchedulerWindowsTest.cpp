/*
 * Follows the scheduler's toolbar from identifier to command, then tries two small windows on
 * their own. The toolbar tests share a target that only notes which command reached it: first each
 * item is looked up by identifier and its action called directly, then the five commands are
 * triggered through the actions of a real bar. The window tests show a log viewer changing files
 * and a message that closes with its button.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include "monitor/display/LogViewerWindow.h"
#include "monitor/scheduler/InProgressMessageWindow.h"
#include "monitor/scheduler/SchedulerToolbar.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::monitor::SchedulerToolbar;

// Each override adds one fixed word, so the list gives both the number of commands and their
// order.
struct RecordingTarget : velmor::monitor::SchedulerToolbarTarget {
  std::vector<std::string> calls;
  void editSchedule() override { calls.push_back("edit"); }
  void immidiatelyRunSchedule() override { calls.push_back("immediate"); }
  void reloadSchedules() override { calls.push_back("reload"); }
  void stopRunningSchedule() override { calls.push_back("stop"); }
  void deleteSchedule() override { calls.push_back("delete"); }
};

TEST(SchedulerToolbarTest, EachIdentifierGivesItsItemAndAnUnknownOneAnEmptyItem) {
  const struct {
    const char* identifier;
    const char* label;
    const char* image;
    // Null marks an identifier without an action; the loop then expects an empty function and no
    // recorded call.
    const char* call;
  } cases[] = {
      {"EditItem", "Edit", "schedule_edit", "edit"},
      {"ImmediateItem", "Immediate", "schedule_immidiate", "immediate"},
      {"RefreshItem", "Refresh", "schedule_refresh", "reload"},
      {"StopTransferItem", "Stop Transfer", "schedule_stop_transfer", "stop"},
      {"DeleteItem", "Delete", "schedule_delete", "delete"},
      {"editItem", "", "", nullptr},
      {"NSToolbarSpaceItem", "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    // A new target for each case, so a call left from the case before cannot hide a missing one.
    RecordingTarget target;
    // The lookup is exact about case: "EditItem" gives a full item, "editItem" one with empty
    // texts and no action.
    const auto item = SchedulerToolbar::itemForIdentifier(c.identifier, target);
    EXPECT_EQ(item.label, c.label);
    EXPECT_EQ(item.paletteLabel, c.label);
    EXPECT_EQ(item.image, c.image);
    EXPECT_EQ(static_cast<bool>(item.action), c.call != nullptr);
    // Calling an empty std::function throws, so the action is tested before it is run.
    if (item.action) item.action();
    EXPECT_EQ(target.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }
  const auto defaults = SchedulerToolbar::defaultItemIdentifiers();
  // Asserted because index 1 and the last entry are read next.
  ASSERT_EQ(defaults.size(), 10u);
  EXPECT_EQ(defaults[1], SchedulerToolbar::kSpace);
  EXPECT_EQ(defaults.back(), SchedulerToolbar::kFlexibleSpace);
  // Every default item may be placed.
  const auto allowed = SchedulerToolbar::allowedItemIdentifiers();
  for (const auto& identifier : defaults) EXPECT_NE(std::find(allowed.begin(), allowed.end(), identifier), allowed.end());
}

TEST(SchedulerToolbarTest, TheWindowsToolbarSendsItsFiveCommands) {
  QWidget window;
  // Given the window as parent, the layout installs itself there and is owned by it, so nothing
  // has to delete it.
  new QVBoxLayout(&window);
  RecordingTarget target;
  std::vector<std::string> traces;
  // The path does not exist, yet all five actions must be present and working. The exact
  // comparison of the traces below shows that nothing extra is logged for it.
  QToolBar* toolbar = SchedulerToolbar::setupToolbar(window, target, "/nonexistent",
                                                     [&](const std::string& line) { traces.push_back(line); });
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->objectName().toStdString(), SchedulerToolbar::kIdentifier);
  for (const char* name : {"EditItem", "ImmediateItem", "RefreshItem", "StopTransferItem", "DeleteItem"}) {
    auto* action = toolbar->findChild<QAction*>(QString::fromUtf8(name));
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  }
  EXPECT_EQ(target.calls, (std::vector<std::string>{"edit", "immediate", "reload", "stop", "delete"}));
  EXPECT_EQ(traces, (std::vector<std::string>{"Start of setupToolbar In SchedulerController",
                                              "Exit of setupToolbar In SchedulerController"}));
  window.resize(520, 80);
  window.show();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, "monitor-scheduler-toolbar", "monitor").empty());
}

TEST(SchedulerWindowsTest, TheLogViewerShowsTheLastLogAndItsOwnTextForInvalidUtf8) {
  testsupport::TempDir dir;
  dir.write("first.log", "first log line\n");
  dir.write("second.log", "second log line\n");
  // The byte FF cannot occur in UTF-8. The viewer shows U+FFFD in its place, whose encoding is the
  // three bytes EF BF BD expected below, and keeps the text around it.
  dir.write("broken.log", "bad \xFF byte\n");
  velmor::monitor::LogViewerWindow viewer;
  viewer.showFile(dir.file("first.log"));
  // The same viewer is used again, so the second file must replace the title and text of the first
  // and not add to them.
  viewer.showFile(dir.file("second.log"));
  EXPECT_EQ(viewer.windowTitle().toStdString(), "second.log");
  EXPECT_EQ(viewer.text()->toPlainText().toStdString(), "second log line\n");
  EXPECT_TRUE(viewer.isVisible());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(viewer, "monitor-scheduler-log-viewer", "monitor").empty());
  // Never the other log's text under this log's name.
  viewer.showFile(dir.file("broken.log"));
  EXPECT_EQ(viewer.windowTitle().toStdString(), "broken.log");
  EXPECT_EQ(viewer.text()->toPlainText().toStdString(), "bad \xEF\xBF\xBD byte\n");
}

TEST(SchedulerWindowsTest, TheInProgressMessageGoesAwayWithOk) {
  velmor::monitor::InProgressMessageWindow window;
  window.show("A backup is in progress. The immediate backup starts when it ends.");
  EXPECT_TRUE(window.isVisible());
  // Lets the event loop run for 20 ms, so the window can be laid out and painted before its
  // picture is taken.
  QTest::qWait(20);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window.widget(), "monitor-scheduler-in-progress", "monitor").empty());
  QTest::mouseClick(window.okButton(), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
