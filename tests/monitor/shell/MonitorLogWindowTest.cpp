/*
 * Runs the monitor's log window over a temporary home with a manual clock and its own settings
 * file. Records are written as a day's XML list before start(), which moves older logs into place
 * and lists the day; live notices, a lost link and remote deletions then change the rows. Logs are
 * parsed in the background, so the tests wait for each new row count with spinUntil before they
 * read the rows.
 */
#include "monitor/shell/MonitorLogWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>

#include "common/widgets/QtMainQueue.h"
#include "tests/support/LocalTimeZone.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::LogNode;
using velmor::monitor::MonitorLogWindow;

class MonitorLogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In UTC this is 21:04:07, on the day whose list name, 03-05-2024, the records below are
    // written under. It is set before the window is built, so the window never sees another date.
    clock->setSystemNow(std::chrono::system_clock::time_point(std::chrono::seconds(1709672647)));  // Mar 5, 2024
    std::filesystem::create_directories(folder() + "/LOGXML");
    MonitorLogWindow::Options o;
    o.sessionLogsFolder = folder();
    o.homeFolder = dir.file("home/ann");
    o.clock = clock;
    // The window gets only the address of the settings, which must therefore live longer than the
    // window.
    o.settings = &settings;
    o.title = "Velmor Logs";
    o.manageSchedules = [this] { ++schedules; };
    o.systemRoot = dir.file("system");
    window = std::make_unique<MonitorLogWindow>(std::move(o));
  }
  std::string folder() const { return dir.file("home/ann/SessionLogs"); }
  // A finished backup's record of Mar 5 with its session log in the Backup folder.
  LogNode backupRecord(const std::string& time) {
    LogNode n;
    n.datetime = "Mar 05, 2024 " + time + ":00 AM";
    n.uname = "ann";
    n.files = "3";
    n.filesinsync = "0";
    n.status = "Success";
    n.duration = "00:01:10";
    n.optype = "1";
    // The full path of the written log becomes the record's logfile, the value by which the
    // deletion test names a record. The file name itself starts with a space.
    n.logfile = dir.write("home/ann/SessionLogs/Backup/ 03-05-2024-" + time, "Backup completed successfully\n");
    n.logname = "03-05-2024";
    return n;
  }
  // Each round waits for running parses and then handles events, so that queued results can reach
  // the rows. After 20 seconds it gives up, and the condition is tested once more so that a change
  // in the last round still counts.
  bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20'000) {
      window->viewer().logManager().waitForParses();
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }
  const std::vector<LogNode>& rows() { return window->viewer().rows().rows(); }

  testsupport::LocalTimeZone utc;
  velmor::QtMainQueueBinding mainQueue;
  testsupport::TempDir dir;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  QSettings settings{QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat};
  int schedules = 0;
  // Declared last and so destroyed first, while the settings, clock, folder and main queue it
  // works with still exist.
  std::unique_ptr<MonitorLogWindow> window;
};

TEST_F(MonitorLogWindowTest, TheStartMovesOlderLogsAndTheMenusRequestShowsTheListedRecordsWithTheLiveRowOnTop) {
  // An older log lies directly in the session folder with its operation in front of the date. The
  // start turns that prefix into the subfolder: "Backup03-5-2024-21-4-7" becomes
  // "Backup/03-5-2024-21-4-7".
  dir.write("home/ann/SessionLogs/Backup03-5-2024-21-4-7", "older");
  const LogNode record = backupRecord("08-05");
  ASSERT_TRUE(window->viewer().logManager().writeToXMLFile("03-05-2024", {record}));
  window->start();
  EXPECT_EQ(testsupport::TempDir::read(folder() + "/Backup/03-5-2024-21-4-7"), "older");
  ASSERT_TRUE(spinUntil([&] { return rows().size() == 1; }));
  // Listing alone does not show the window; the person's request does, once the list is filled.
  EXPECT_FALSE(window->isVisible());

  // The daemon's live notice carries numbers; the row shows on top as running.
  window->receivelogNotification(nlohmann::json{{"logfile", "03-05-2024"},
                                                {"logFilePath", folder() + "/Backup/ 03-05-2024-09-00"},
                                                {"opType", "Backup"},
                                                {"OperationCode", 1},
                                                {"StartTime", "Mar 05, 2024 09:00:00 AM"},
                                                {"TotalFileCount", 12},
                                                {"Status", "Inprogress"}});
  window->viewSessionLog();
  // Both conditions are awaited together, because the window appears only after the list is
  // filled: one live row and one stored record.
  ASSERT_TRUE(spinUntil([&] { return window->isVisible() && rows().size() == 2; }));
  EXPECT_EQ(rows()[0].status, "In Progress");
  EXPECT_EQ(rows()[0].files, "12");
  EXPECT_EQ(rows()[1].logfile, record.logfile);
  window->viewer().selectRow(1);
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "monitor-log-window", "monitor").empty());

  // A lost link clears the live row; the summary's scheduler link reaches the monitor.
  window->removeInprogressLog();
  // Only the live row goes; the stored record is still listed, which leaves one.
  ASSERT_TRUE(spinUntil([&] { return rows().size() == 1; }));
  // The link is passed to the viewer as a click would pass it, and must reach the manageSchedules
  // callback exactly once.
  window->viewer().linkClicked(QUrl("velmor:Scheduler"));
  EXPECT_EQ(schedules, 1);
}

TEST_F(MonitorLogWindowTest, TheConsolesDeletionRemovesTheNamedRecordAndItsLogOnly) {
  const LogNode first = backupRecord("07-10");
  const LogNode second = backupRecord("07-20");
  const std::string outside = dir.write("home/ann/notes.txt", "mine");
  ASSERT_TRUE(window->viewer().logManager().writeToXMLFile("03-05-2024", {first, second}));
  window->start();
  ASSERT_TRUE(spinUntil([&] { return rows().size() == 2; }));
  // A path outside the folder or another operation's name matches nothing.
  EXPECT_FALSE(window->deleteLogFromRemote(outside, "Backup"));
  // The path is right this time, but the record is a backup, so the name "Restore" does not match
  // it.
  EXPECT_FALSE(window->deleteLogFromRemote(second.logfile, "Restore"));
  EXPECT_TRUE(window->deleteLogFromRemote(second.logfile, "Backup"));
  // The files are checked only after the list is down to one row, so the deletion has run its
  // course by then.
  ASSERT_TRUE(spinUntil([&] { return rows().size() == 1; }));
  EXPECT_EQ(rows()[0].logfile, first.logfile);
  EXPECT_FALSE(std::filesystem::exists(second.logfile));
  EXPECT_TRUE(std::filesystem::exists(first.logfile));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
