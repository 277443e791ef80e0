/*
 * Runs the log viewer against a temporary home folder that holds session logs, their summaries and
 * one XML index file per day. A test writes a day through the viewer's log manager, asks for a
 * period with DisplayLogsFrom and then runs the Qt loop, because the rows are parsed and ordered
 * asynchronously. The owner's showLogsWindow call marks the end of such a refill, so its counter
 * has to be set back to 0 before waiting for the next one. Deletions, copies and the context menu
 * are checked both in the rows and on disk, and two viewers on a private bus check the
 * notifications.
 */
#include "common/widgets/LogViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QScrollBar>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/widgets/AlertPaneWindowController.h"
#include "common/widgets/QtMainQueue.h"
#include "common/widgets/LocaleTimes.h"
#include "platform/Paths.h"
#include "tests/support/LocalTimeZone.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::LogNode;
using velmor::widgets::LogViewController;

// The count of shown is how the tests learn that a refill has finished; helped counts the requests
// for help.
class CountingOwner : public velmor::widgets::LogViewOwner {
 public:
  void showLogsWindow() override { ++shown; }
  void onlineHelp() override { ++helped; }
  int shown = 0;
  int helped = 0;
};

class LogViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 21:04:07 UTC on that day. The periods are reckoned back from this fixed moment, so the
    // records stay within them whenever the test is run.
    clock_->setSystemNow(std::chrono::system_clock::time_point(std::chrono::seconds(1709672647)));  // Mar 5, 2024
    std::filesystem::create_directories(index());
    viewer_ = std::make_unique<LogViewController>(index(), dir_.file("home/ann"), clock_, &owner_);
    viewer_->resize(760, 520);
    // Answers yes without a panel, since a modal question would block the test until somebody
    // clicked.
    viewer_->setConfirmation([this](const QString& question) {
      asked_.push_back(question.toStdString());
      return true;
    });
  }
  std::string index() const { return dir_.file("home/ann/SessionLogs/LOGXML"); }

  // Writes the log and its summary but does not index them; the caller still has to hand the node
  // to writeToXMLFile.
  LogNode record(const std::string& day, const std::string& time, const std::string& status, const std::string& files,
                 const std::string& optype) {
    // The file name starts with a space, and the deletion by name further down has to pass that
    // space too.
    const std::string log = dir_.write("home/ann/SessionLogs/Backup/ " + day + "-" + time,
                                       "Backup of ann started " + time + "\nFile size: 12 KB /home/ann/notes.txt\n"
                                       "Backup completed successfully\n");
    dir_.write("home/ann/SessionLogs/Backup/ " + day + "-" + time + ".summary",
               "Status Report\nFiles considered for backup: " + files +
                   "\nClick here to view excluded files / folders\n");
    LogNode n;
    // Day "03-04-2024" and time "09-10" give "Mar 04, 2024 09:10:00 AM". The month and the AM are
    // fixed, so only days in March and morning times fit.
    n.datetime = "Mar " + day.substr(3, 2) + ", 2024 " + time.substr(0, 2) + ":" + time.substr(3, 2) + ":00 AM";
    n.uname = "ann";
    n.files = files;
    n.filesinsync = "0";
    n.status = status;
    // Takes the first digit of the file count, so 3 files give 00:02:13 and records with different
    // counts also differ in duration.
    n.duration = "00:02:1" + files.substr(0, 1);
    n.optype = optype;
    n.logfile = log;
    n.logname = day;
    return n;
  }
  // Runs the Qt loop until the viewer lists `count` rows (the parses and the ordering are asynchronous).
  bool waitForRows(std::size_t count) {
    QElapsedTimer timer;
    timer.start();
    // Waits for the parsing first; its results still need the Qt loop below to reach the rows.
    viewer_->logManager().waitForParses();
    while (timer.elapsed() < 20'000) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      // The row count alone is not enough: rows can be listed before the refill is complete, and
      // after a deletion the old, longer list would also satisfy it. Tests that delete therefore
      // reset shown first and check the exact size themselves.
      if (viewer_->rows().rows().size() >= count && owner_.shown > 0) return true;
    }
    return false;
  }

  testsupport::LocalTimeZone utc_;
  velmor::QtMainQueueBinding mainQueue_;
  testsupport::TempDir dir_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  CountingOwner owner_;
  // Declared after the main queue, the folder, the clock and the owner, so it is destroyed before
  // them; it holds a plain pointer to the owner.
  std::unique_ptr<LogViewController> viewer_;
  std::vector<std::string> asked_;
};

// Answers the shared alert panels that ask `question` (the default button for yes, the alternate for no),
// in the order given, while it lives; the questions it answered are in `answered`.
class PanelAnswers {
 public:
  explicit PanelAnswers(std::vector<std::pair<std::string, bool>> answers) : answers_(std::move(answers)) {
    // The questions are modal and block the code that asks them, so the answer has to come from a
    // timer that fires inside the panel's own loop.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* panel = velmor::widgets::AlertPaneWindowController::sharedPanel();
      if (!panel || !panel->isVisible() || next_ >= answers_.size()) return;
      const auto& [question, yes] = answers_[next_];
      // A panel with another text stays unanswered, so a wrong question or a wrong order never
      // gets a click by accident.
      if (panel->mMessageString()->text().toStdString() != question) return;
      // Moved on before the click, which may lead straight to the next question.
      ++next_;
      answered.push_back(question);
      (yes ? panel->mOkButton() : panel->mCancelButton())->click();
    });
    timer_.start(10);
  }
  std::vector<std::string> answered;

 private:
  std::vector<std::pair<std::string, bool>> answers_;
  std::size_t next_ = 0;
  QTimer timer_;
};

QAction* menuItem(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  ADD_FAILURE() << "no menu item " << text.toStdString();
  // Callers use the result without checking it. After the failure is recorded they get this empty
  // action instead of a null pointer.
  static QAction none;
  return &none;
}

TEST_F(LogViewControllerTest, TwoDaysWithARunningRowOnTopAndASelectedRecordsSummaryAndLog) {
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile(
      "03-04-2024", {record("03-04-2024", "09-10", "Success", "3", "1"), record("03-04-2024", "11-40", "Failure", "7", "3")}));
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-05-2024", {record("03-05-2024", "08-05", "Success", "5", "2")}));
  // A job that is still running is known from its notification alone and is not in the index. Its
  // "Inprogress" is shown as "In Progress".
  viewer_->receivelogNotification({{"logfile", "03-05-2024"},
                                   {"logFilePath", dir_.file("home/ann/SessionLogs/Backup/running")},
                                   {"OperationCode", "1"},
                                   {"StartTime", "Mar 05, 2024 09:00:00 PM"},
                                   {"TotalFileCount", "12"},
                                   {"Status", "Inprogress"}});
  viewer_->DisplayLogsFrom(3);
  // One record of March 5, two of March 4 and the running job. The running row comes first and the
  // others follow from new to old.
  ASSERT_TRUE(waitForRows(4));
  EXPECT_EQ(viewer_->popupButton().currentData().toInt(), 3);
  const auto& rows = viewer_->rows().rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, "In Progress");
  EXPECT_EQ(rows[1].datetime, "Mar 05, 2024 08:05:00 AM");
  EXPECT_EQ(rows[3].datetime, "Mar 04, 2024 09:10:00 AM");

  viewer_->selectRow(1);
  EXPECT_EQ(viewer_->tabView().tabText(0), "Summary");
  // The summary's line about excluded files is shown as a link to this address.
  EXPECT_TRUE(viewer_->summaryView().toHtml().contains("velmor:Preferences"));
  EXPECT_TRUE(viewer_->detailView().toPlainText().contains("File size: 12 KB"));

  // A column sort keeps the selected record selected and the running row on top.
  viewer_->sortByColumn(4, false);
  EXPECT_EQ(viewer_->rows().rows()[0].status, "In Progress");
  EXPECT_EQ(viewer_->tableView().selectionModel()->selectedRows().front().row(), 2);  // files 5 after 7
  // Back to the newest first, so that the screenshot shows the usual order.
  viewer_->sortByColumn(1, false);
  viewer_->selectRow(1);

  viewer_->show();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*viewer_, "log_viewer").empty());
}

// A summary's long line wraps in the view: read without scrolling sideways.
TEST_F(LogViewControllerTest, ALongSummaryLineWrapsInsteadOfScrollingSideways) {
  const LogNode node = record("03-04-2024", "09-10", "Failure", "0", "1");
  // Replaces the short summary that record has just written under the same name.
  dir_.write("home/ann/SessionLogs/Backup/ 03-04-2024-09-10.summary",
             "Backup operation failed.\n" + std::string(40, ' ') +
                 "Some of the files/folders selected for backup may have been excluded from the operation. To view "
                 "excluded files / folders, go to the Exclude Files / Folders from backup section of Settings tab.\n");
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-04-2024", {node}));
  viewer_->DisplayLogsFrom(3);
  ASSERT_TRUE(waitForRows(1));
  // The view has to be shown and laid out before its scroll bar has a meaningful range.
  viewer_->show();
  viewer_->selectRow(0);
  QApplication::processEvents();
  // Makes sure that the long line is really there; an empty view would also have nothing to
  // scroll.
  ASSERT_TRUE(viewer_->summaryView().toPlainText().contains("go to the Exclude"));
  EXPECT_EQ(viewer_->summaryView().horizontalScrollBar()->maximum(), 0);
}

TEST_F(LogViewControllerTest, TheTableListsTheRowsAsEachDayArrivesAndOnceOrderedAlsoFromTheCache) {
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-03-2024", {record("03-03-2024", "06-00", "Success", "1", "1")}));
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-04-2024", {record("03-04-2024", "09-10", "Success", "3", "1"),
                                                                  record("03-04-2024", "11-40", "Failure", "7", "3")}));
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-05-2024", {record("03-05-2024", "08-05", "Success", "5", "2")}));
  // Reads the dates from the table's model, while rowDates below takes them from the viewer's row
  // list. The two must agree at every moment, or a click would act on another record than the one
  // seen.
  const auto listed = [this] {
    std::vector<std::string> dates;
    const QAbstractItemModel& model = *viewer_->tableView().model();
    for (int row = 0; row < model.rowCount(); ++row)
      dates.push_back(model.index(row, 1).data().toString().toStdString());
    return dates;
  };
  const auto rowDates = [this] {
    std::vector<std::string> dates;
    // The table shows the index's dates in the desktop's form.
    for (const LogNode& node : viewer_->rows().rows()) dates.push_back(velmor::widgets::LocaleTimes::shown(node.datetime));
    return dates;
  };
  // The second refill takes the past days from the cache, while it fetches.
  for (const int refill : {1, 2}) {
    SCOPED_TRACE(refill);
    owner_.shown = 0;
    viewer_->DisplayLogsFrom(2);
    // Compared before any event has run, so the table must already match right after the call.
    EXPECT_EQ(listed(), rowDates());
    QElapsedTimer timer;
    timer.start();
    while (owner_.shown == 0 && timer.elapsed() < 20'000) {
      // Short turns of 5 ms, so that the states between the arrival of two days are compared too
      // and not just the final one.
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      ASSERT_EQ(listed(), rowDates());
    }
    std::vector<std::string> newestFirst;
    for (const char* stored : {"Mar 05, 2024 08:05:00 AM", "Mar 04, 2024 11:40:00 AM", "Mar 04, 2024 09:10:00 AM",
                               "Mar 03, 2024 06:00:00 AM"})
      newestFirst.push_back(velmor::widgets::LocaleTimes::shown(stored));
    EXPECT_EQ(listed(), newestFirst);
  }
}

TEST_F(LogViewControllerTest, ALongLogIsClippedWithALinkAndLiveRowsAreNotDeleted) {
  // One character more than the 10,240 that the view shows, the smallest log that is clipped.
  const std::string log = dir_.write("home/ann/SessionLogs/Backup/ 03-05-2024-07-00", std::string(10'241, 'x'));
  LogNode n;
  n.datetime = "Mar 05, 2024 07:00:00 AM";
  n.status = "Success";
  n.optype = "1";
  n.logfile = log;
  n.logname = "03-05-2024";
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-05-2024", {n}));
  viewer_->receivelogNotification({{"logfile", "03-05-2024"}, {"opType", "Restore"}, {"Status", "Inprogress"},
                                   {"StartTime", "Mar 05, 2024 09:00:00 PM"}});
  viewer_->DisplayLogsFrom(0);
  ASSERT_TRUE(waitForRows(2));
  viewer_->selectRow(1);
  const QString text = viewer_->detailView().toPlainText();
  EXPECT_TRUE(text.contains("[Log clipped]"));
  EXPECT_TRUE(text.contains("View entire log"));
  // Neither the clip note nor the link text contains an x, so this counts exactly the characters
  // taken from the log.
  EXPECT_EQ(text.count('x'), 10'240);

  // The selection includes the running row, which the deletion has to pass over.
  viewer_->tableView().selectAll();
  // Without this reset the two old rows would satisfy the wait for one at once.
  owner_.shown = 0;
  viewer_->deleteSelectedItems();
  ASSERT_TRUE(waitForRows(1));
  EXPECT_EQ(viewer_->rows().rows().size(), 1u);
  EXPECT_EQ(viewer_->rows().rows()[0].status, "In Progress");
  EXPECT_FALSE(std::filesystem::exists(log));
  // The deleted record was the day's only one in the index, so the day's file goes with it.
  EXPECT_FALSE(std::filesystem::exists(index() + "/03-05-2024.xml"));
}

TEST_F(LogViewControllerTest, LogsAreCopiedWithoutReplacingAndTheConsolesDeletionFindsItsRecord) {
  const LogNode first = record("03-05-2024", "07-10", "Success", "3", "1");
  const LogNode second = record("03-05-2024", "07-20", "Success", "4", "3");
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-05-2024", {first, second}));
  viewer_->DisplayLogsFrom(0);
  ASSERT_TRUE(waitForRows(2));
  const std::string copies = dir_.file("Desktop");
  std::filesystem::create_directories(copies);
  // A file of the same name is already in the target folder. It keeps its content, the other log
  // is still copied and the call reports success.
  dir_.write("Desktop/ 03-05-2024-07-10", "already here");
  viewer_->tableView().selectAll();
  EXPECT_TRUE(viewer_->archiveSelectedLogs(copies));
  EXPECT_EQ(testsupport::TempDir::read(copies + "/ 03-05-2024-07-10"), "already here");
  EXPECT_EQ(testsupport::TempDir::read(copies + "/ 03-05-2024-07-20"), testsupport::TempDir::read(second.logfile));
  std::filesystem::permissions(copies, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root may write in spite of the missing permission, so the refusal can be checked only for
  // other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(viewer_->archiveSelectedLogs(copies));
  }
  // Write permission is given back because files in a folder cannot be deleted without it.
  std::filesystem::permissions(copies, std::filesystem::perms::owner_all);

  // Name and kind must both match: the record has type 3, which is a restore, so asking for a
  // backup of that name deletes nothing.
  EXPECT_FALSE(viewer_->deleteLogFromRemote(" 03-05-2024-07-20", "Backup"));  // that one is a restore
  owner_.shown = 0;
  EXPECT_TRUE(viewer_->deleteLogFromRemote(" 03-05-2024-07-20", "Restore"));
  ASSERT_TRUE(waitForRows(1));
  ASSERT_EQ(viewer_->rows().rows().size(), 1u);
  EXPECT_EQ(viewer_->rows().rows()[0].logfile, first.logfile);
  EXPECT_FALSE(std::filesystem::exists(second.logfile));
}

// The person's way to the deletions, the copy and the help is the context menu; each deletion asks on the
// shared alert panel first and a "No" keeps everything.
TEST_F(LogViewControllerTest, TheContextMenuDeletesCopiesAndHelpsOnlyWithARowClickedAndAfterTheQuestion) {
  const LogNode first = record("03-05-2024", "07-10", "Success", "3", "1");
  const LogNode second = record("03-05-2024", "07-20", "Success", "4", "3");
  const LogNode third = record("03-05-2024", "07-30", "Failure", "5", "1");
  // Listed from new to old: row 0 is 07:30, row 1 is 07:20 and row 2 is 07:10. The row numbers
  // passed to contextMenu below rely on this.
  ASSERT_TRUE(viewer_->logManager().writeToXMLFile("03-05-2024", {first, second, third}));
  viewer_->setConfirmation(nullptr);  // the real panel
  viewer_->DisplayLogsFrom(0);
  ASSERT_TRUE(waitForRows(3));

  // No row clicked: only the periods.
  QMenu* menu = viewer_->contextMenu(-1);
  for (const char* item : {"Last week", "Last two weeks", "Last month", "From the beginning"})
    EXPECT_TRUE(menuItem(menu, item)->isEnabled()) << item;
  for (const char* item : {"Delete", "Delete Selected", "Delete All", "Copy Logs...", "Help"})
    EXPECT_FALSE(menuItem(menu, item)->isEnabled()) << item;
  EXPECT_TRUE(menuItem(menu, "Last week")->isChecked());

  // A click on row 1 (07:20) selects it; "No" keeps it, "Yes" deletes it with its log.
  menu = viewer_->contextMenu(1);
  ASSERT_EQ(viewer_->tableView().selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(viewer_->tableView().selectionModel()->selectedRows().front().row(), 1);
  const std::string question = "Would you like to delete selected item(s)?";
  {
    // Has to exist before the menu item is triggered, as trigger returns only after the question
    // is answered. The end of the block stops its timer.
    PanelAnswers answers({{question, false}});
    menuItem(menu, "Delete")->trigger();
    EXPECT_EQ(answers.answered.size(), 1u);
  }
  EXPECT_TRUE(std::filesystem::exists(second.logfile));
  EXPECT_EQ(viewer_->rows().rows().size(), 3u);
  {
    PanelAnswers answers({{question, true}});
    menuItem(viewer_->contextMenu(1), "Delete")->trigger();
    EXPECT_EQ(answers.answered.size(), 1u);
  }
  // Set back so that the wait covers the refill after the deletion; the three old rows would
  // already satisfy a count of two.
  owner_.shown = 0;
  ASSERT_TRUE(waitForRows(2));
  EXPECT_FALSE(std::filesystem::exists(second.logfile));
  EXPECT_TRUE(std::filesystem::exists(first.logfile));
  EXPECT_EQ(testsupport::TempDir::read(index() + "/03-05-2024.xml").find(second.logfile), std::string::npos);

  // The copy: a folder that cannot be written to offers the chooser again.
  std::vector<std::string> offered;
  // The first choice does not exist and the second does. The yes on the panel is what brings the
  // chooser up again, so two calls are expected.
  viewer_->setFolderChooser([&](const std::string& start) -> std::optional<std::string> {
    offered.push_back(start);
    if (offered.size() == 1) return dir_.file("no/such/folder");
    return dir_.file("copies");
  });
  std::filesystem::create_directories(dir_.file("copies"));
  {
    // The text is compared as a whole, so the space at its end belongs to it.
    PanelAnswers answers({{"Selected folder doesn't have write permission. ", true}});
    menuItem(viewer_->contextMenu(0), "Copy Logs...")->trigger();
    EXPECT_EQ(answers.answered.size(), 1u);
  }
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_TRUE(offered.front().ends_with("/Desktop"));
  // Row 0 is the 07:30 record, the newest of the two that are left.
  EXPECT_EQ(testsupport::TempDir::read(dir_.file("copies") + "/" + platform::Paths::lastComponent(third.logfile)),
            testsupport::TempDir::read(third.logfile));

  menuItem(viewer_->contextMenu(0), "Help")->trigger();
  EXPECT_EQ(owner_.helped, 1);

  // "Delete All" asks its own question; the day's index file goes with the last record.
  {
    PanelAnswers answers({{"Would you like to delete all item(s)?", true}});
    menuItem(viewer_->contextMenu(0), "Delete All")->trigger();
    EXPECT_EQ(answers.answered.size(), 1u);
  }
  owner_.shown = 0;
  // A count of 0 is met by any list, so here the wait depends on the owner's call alone.
  ASSERT_TRUE(waitForRows(0));
  EXPECT_TRUE(viewer_->rows().rows().empty());
  EXPECT_FALSE(std::filesystem::exists(first.logfile));
  EXPECT_FALSE(std::filesystem::exists(index() + "/03-05-2024.xml"));
}

TEST_F(LogViewControllerTest, OlderSessionLogsAreIndexedOncePerUser) {
  QSettings settings(QString::fromStdString(dir_.file("settings.ini")), QSettings::IniFormat);
  // A log without an index entry, as the indexing of older logs has to find it.
  dir_.write("home/ann/SessionLogs/Backup/ 03-05-2024-06-00-00", "File size: 1 KB a\nBackup done successfully\n");
  viewer_->setSettings(&settings);
  viewer_->initializers();
  // The indexing runs in the background, so the flag and the file are checked only after it has
  // ended.
  viewer_->waitForOldLogs();
  EXPECT_EQ(settings.value("onlyonce").toInt(), 1);
  EXPECT_TRUE(std::filesystem::exists(index() + "/03-05-2024.xml"));

  // Removed so that a second indexing would show itself by writing the file again.
  std::filesystem::remove(index() + "/03-05-2024.xml");
  // A new viewer on the same settings stands for the next start of the program; the stored flag
  // has to keep it from indexing again.
  LogViewController again(index(), dir_.file("home/ann"), clock_, &owner_);
  again.setSettings(&settings);
  again.initializers();
  again.waitForOldLogs();
  EXPECT_FALSE(std::filesystem::exists(index() + "/03-05-2024.xml"));
}

TEST_F(LogViewControllerTest, APeriodChosenInOneViewerMovesTheOthersOnTheSameBus) {
  // A bus of the test's own, so that the desktop session is neither needed nor disturbed.
  testsupport::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  using Center = platform::DistributedNotificationCenter;
  // Two separate connections to one bus, as two running programs would have.
  Center mine(Center::Bus::session, bus.address()), theirs(Center::Bus::session, bus.address());
  CountingOwner otherOwner;
  QSettings settings(QString::fromStdString(dir_.file("settings.ini")), QSettings::IniFormat);
  LogViewController here(index(), dir_.file("home/ann"), clock_, &owner_, &mine);
  LogViewController there(index(), dir_.file("home/ann"), clock_, &otherOwner, &theirs);
  here.setSettings(&settings);
  there.setSettings(&settings);
  here.popupButton().setCurrentIndex(1);
  // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
  // user, so the test emits it.
  emit here.popupButton().activated(1);  // "Last two weeks", tag 3
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 20'000 && !(here.logsFrom() == 3 && there.logsFrom() == 3))
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(here.logsFrom(), 3);
  EXPECT_EQ(there.logsFrom(), 3);
  EXPECT_EQ(there.popupButton().currentData().toInt(), 3);
  EXPECT_EQ(settings.value("logsFrom").toInt(), 3);

  // The summary's exclusions link opens the settings through the bus.
  std::mutex mutex;
  std::optional<platform::PlistDict> opened;
  // Registered before the link is clicked, because a notification sent earlier would be missed.
  const auto token = theirs.observe("OpenPreferencesNotification", [&](const Center::Notification& note) {
    // The callback and the test share the value under one lock, so it does not matter on which
    // thread the notification arrives.
    std::lock_guard lock(mutex);
    opened = note.userInfo;
  });
  ASSERT_NE(token, 0u);
  here.linkClicked(QUrl("velmor:Preferences"));
  timer.restart();
  while (timer.elapsed() < 20'000) {
    {
      // Held only for the look at the value and released before the events run, so that the
      // callback can take it.
      std::lock_guard lock(mutex);
      if (opened) break;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  std::lock_guard lock(mutex);
  // Stops the test here when nothing arrived, as the lines below read the value without asking
  // again.
  ASSERT_TRUE(opened);
  // Under the key the monitor reads the object from: its exclusions tab.
  ASSERT_TRUE(opened->count(Center::kObjectKey));
  EXPECT_EQ(opened->at(Center::kObjectKey).stringValue(), "ViewExclude");
  theirs.removeObserver(token);
}

}  // namespace
