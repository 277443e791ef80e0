// The Qt scheduler window, its form, the edit sheet and the day picker: the picker's states and one
// delegate call per click, the form's boxes and save prompt, the sheet's controls driving the rules, and
// pictures of each.
#include <deque>

#include <QApplication>
#include <QLabel>
#include <QToolBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "monitor/scheduler/DayControl.h"
#include "monitor/scheduler/InProgressMessageWindow.h"
#include "monitor/scheduler/SchedulerWindow.h"
#include "monitor/scheduler/VelmorSchedulerController.h"
#include "platform/PropertyList.h"
#include "tests/monitor/scheduler/SchedulerRig.h"
#include "tests/support/WidgetScreenshot.h"

namespace velmor::monitor::schedtest {
namespace {

TEST(DayControlTest, StatesSettersAndOneDelegateCallPerClick) {
  DayControl control;
  // Seven cells of 44 pixels fill the width, one for each day number 0 to 6.
  control.resize(7 * 44, 28);
  int calls = 0;
  control.setDelegate([&] { ++calls; });
  // The state sums up the selection: 1 when no day is chosen, 0 when all seven are, -1 when only
  // some are. A fresh picker therefore reads 1 with an empty list.
  EXPECT_EQ(control.dayState(), 1);
  EXPECT_TRUE(control.selectedDays().empty());
  control.setDayState(0);
  EXPECT_EQ(control.dayState(), 0);
  EXPECT_EQ(control.selectedDays(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
  control.setDayState(-1);
  EXPECT_EQ(control.dayState(), 0) << "-1 keeps the selection";
  control.setDayState(1);
  // Day 0 is switched on through its own cell, so the next call can show that setSelectedDays adds
  // to the selection. {0} and {1, 3, 9} give 0, 1, 3; the 9 is dropped because days end at 6.
  control.item(0)->setDayState(true);
  control.setSelectedDays({1, 3, 9});
  EXPECT_EQ(control.selectedDays(), (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_EQ(control.dayState(), -1);
  // An empty list adds nothing and clears nothing, so the three days stay. Clearing goes through
  // setDayState(1), as the next step does.
  control.setSelectedDays({});
  EXPECT_EQ(control.selectedDays().size(), 3u);
  EXPECT_EQ(calls, 0) << "the setters do not tell the delegate";

  control.setDayState(1);
  control.show();
  QTest::mouseClick(control.item(3), Qt::LeftButton);
  EXPECT_EQ(control.selectedDays(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(calls, 1);
  // A second click on the same cell takes day 3 out again. The delegate hears of that too, so the
  // count goes from 1 to 2.
  QTest::mouseClick(control.item(3), Qt::LeftButton);
  EXPECT_TRUE(control.selectedDays().empty());
  EXPECT_EQ(calls, 2);
  control.setSelectedDays({1, 2, 4});
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(control, "monitor-day-picker", "monitor").empty());
}

// Puts a real controller on the rig's archive, home and clock, and keeps what it sends out:
// operation codes land in actions, question texts in panels. A test loads its replies into answers
// before it triggers the command that asks.
class SchedulerWindowTest : public SchedulerTest {
 protected:
  // Returns a controller whose window is already loaded but not yet shown. Its callbacks capture
  // the fixture, so it must not outlive the test body that holds it.
  std::unique_ptr<VelmorSchedulerController> make() {
    VelmorSchedulerController::Options o;
    o.base.archivePath = archive();
    o.base.profileName = "alice";
    o.base.sendCoreOperation = [this](int action) {
      actions.push_back(action);
      return true;
    };
    o.resource = [this](const std::string& key) { return value(key); };
    o.home = home();
    o.clock = clock_;
    // sendData and post come from one storeOptions() result, so the controller's schedule changes
    // travel through the rig's own callbacks.
    const ScheduleStore::Options store = storeOptions();
    o.sendData = store.sendData;
    o.post = store.post;
    o.linkUp = [] { return true; };
    // Questions use up the queued answers in order, and an empty queue answers 1. What a number
    // means depends on the question: 0 confirms a delete, while 1 is the answer that stores the
    // form's changes.
    o.ask = [this](const std::string& text, const std::string&, const std::optional<std::string>&) {
      panels.push_back(text);
      if (answers.empty()) return 1;
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    };
    auto controller = std::make_unique<VelmorSchedulerController>(std::move(o));
    // The rig hands the answer to a schedule change back through this raw pointer. It is taken
    // after the move into the unique_ptr and set before loadNib. A second make() would redirect
    // it, and it must not be called once the controller is gone.
    deliver = [made = controller.get()](const nlohmann::json& answer) { made->scheduleChangeAnswered(answer); };
    controller->loadNib();
    return controller;
  }
  std::vector<int> actions;
  std::vector<std::string> panels;
  std::deque<int> answers;
};

TEST_F(SchedulerWindowTest, TheToolbarSendsItsFiveCommandsToTheSelectedJob) {
  writeArchive({item("bob@example.com"), item("bob@example.com", "alice", 1)});
  auto c = make();
  c->showSchedulerMainWindow();
  auto* window = dynamic_cast<SchedulerWindow*>(c->view());
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->toolbar(), nullptr);
  std::vector<std::string> names;
  // Actions without an object name are skipped, so only the commands are compared, in their order
  // on the bar.
  for (QAction* action : window->toolbar()->actions())
    if (!action->objectName().isEmpty()) names.push_back(action->objectName().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"EditItem", "ImmediateItem", "RefreshItem", "StopTransferItem", "DeleteItem"}));
  // A failed ASSERT inside a lambda leaves only the lambda. A missing action is reported with its
  // name and not triggered, and the test itself goes on.
  auto trigger = [&](const char* name) {
    QAction* action = window->toolbar()->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  };
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "monitor-scheduler-window-toolbar", "monitor").empty());

  window->selectRow(0);
  trigger("EditItem");
  EXPECT_TRUE(window->sheet()->isVisible());
  window->sheet()->cancelButton()->click();

  // Stop on a job that does not run only says so.
  std::vector<std::string> sheets;
  // The hook takes the sheet's text and returns the button number in place of a modal box. Without
  // it the trigger below would wait for a person to close the box.
  window->scriptedSheets = [&](const std::string& text) {
    sheets.push_back(text);
    return 1;
  };
  trigger("StopTransferItem");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_NE(sheets[0].find("currently in progress"), std::string::npos) << sheets[0];
  EXPECT_TRUE(actions.empty()) << "no stop was sent";

  // Run now: the selected job becomes an immediate one, as with the form's box.
  window->selectRow(1);
  trigger("ImmediateItem");
  EXPECT_EQ(archived().at(1).frequency(), Item::kImmediate);
  EXPECT_TRUE(window->immediateBox()->isChecked());

  // Reload: a job another program added shows.
  auto now = archived();
  now.push_back(item("carol@example.com", "carol"));
  writeArchive(now);
  trigger("RefreshItem");
  EXPECT_EQ(window->table()->model()->rowCount(), 3);

  // Delete asks first; "Yes" removes the selected job only, and another user's job says it is not this
  // user's to remove.
  window->selectRow(0);
  // 0 is the Yes of the delete question; with the queue left empty the default 1 would be given
  // instead.
  answers = {0};
  trigger("DeleteItem");
  EXPECT_EQ(panels.back(), "Are you sure you wish to delete the Scheduled job?");
  // Three jobs become two and the rest move up: the immediate job goes from index 1 to 0 and
  // carol's from 2 to 1. That is why row 1 is selected next to try another user's job. The size is
  // asserted first because both indexes are read below.
  ASSERT_EQ(archived().size(), 2u);
  EXPECT_EQ(archived().at(0).frequency(), Item::kImmediate);
  EXPECT_EQ(archived().at(1).velmorUserName(), "carol@example.com");
  window->selectRow(1);
  answers = {0};
  trigger("DeleteItem");
  // The queued 0 is spent on the question, so the refusal panel that follows gets the default 1.
  // Its text is the controller's sentence, a space and the client's reason, and the archive keeps
  // both jobs.
  EXPECT_EQ(panels.back(), std::string(VelmorSchedulerController::kNotSavedText) + " " + ScheduleChangeClient::kNotOwn);
  EXPECT_EQ(archived().size(), 2u);
}

TEST_F(SchedulerWindowTest, TheSheetsBoxesKeepWhatWasTypedBeforeThem) {
  writeArchive({item("bob@example.com")});
  auto c = make();
  c->showSchedulerMainWindow();
  auto* window = dynamic_cast<SchedulerWindow*>(c->view());
  ASSERT_NE(window, nullptr);
  window->selectRow(0);
  window->editAction()->trigger();
  auto* sheet = window->sheet();
  ASSERT_TRUE(sheet->isVisible());
  // The time is typed before any box is clicked. A click that refilled the sheet from the stored
  // job would bring the old time back, and the checks below would see it.
  sheet->timeField()->setTime(QTime(7, 30));
  auto* email = sheet->findChild<QCheckBox*>(QStringLiteral("enableEmailIDNotificationForScheduleJobPreferenceButton"));
  auto* addresses = sheet->findChild<QLineEdit*>(QStringLiteral("emailIDField"));
  auto* cutoff = sheet->findChild<QCheckBox*>(QStringLiteral("enableCutoffForScheduleJobPreferenceButton"));
  // findChild gives null when no child has that name and type, so all three are checked before the
  // first one is used.
  ASSERT_TRUE(email && addresses && cutoff);
  email->click();
  EXPECT_EQ(sheet->timeField()->time(), QTime(7, 30)) << "the e-mail box kept the typed time";
  addresses->setText(QStringLiteral("bob@example.com"));
  // This click comes after both the time and the address were entered, so it has two typed values
  // to keep.
  cutoff->click();
  EXPECT_EQ(addresses->text(), QStringLiteral("bob@example.com")) << "the cut-off box kept the typed address";
  EXPECT_EQ(sheet->timeField()->time(), QTime(7, 30));
  sheet->updateButton()->click();
  ASSERT_EQ(archived().size(), 1u);
  EXPECT_EQ(archived()[0].emailids(), "bob@example.com");
  // Only the hour is compared: the typed 07:30 must come back as 7 in the archived time.
  EXPECT_EQ(ScheduleDates::fields(archived()[0].scheduleTime()).tm_hour, 7);
}

TEST_F(SchedulerWindowTest, RunNowShowsItsMessageWindowUntilOK) {
  using platform::PlistValue;
  writeLoginDetails({{"Username", PlistValue(std::string("bob@example.com"))},
                     {"profileName", PlistValue(std::string("alice"))},
                     {"serverName", PlistValue(std::string("store.example.com"))}});
  writeBackupSet("bob@example.com", {"/home/alice/Documents"});
  auto c = make();
  // There is no message window until a run-now asks for it, so callers must allow for null here.
  EXPECT_EQ(c->inProgressMessage(), nullptr);
  ASSERT_TRUE(c->backupNow());
  InProgressMessageWindow* message = c->inProgressMessage();
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->isVisible());
  // No object name is given, so findChild returns the first label it meets, and that label must
  // carry the message.
  EXPECT_NE(message->widget()->findChild<QLabel*>()->text().toStdString().find("commence in a few seconds"),
            std::string::npos);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*message->widget(), "monitor-run-now-message", "monitor").empty());
  message->okButton()->click();
  EXPECT_FALSE(message->isVisible());
  // This test writes no archive of its own, so the single item can only come from backupNow.
  EXPECT_EQ(archived().size(), 1u) << "the immediate job was stored";
}

TEST_F(SchedulerWindowTest, TheWindowShowsTheMachinesJobsAndItsSheetStoresAMonthlyItem) {
  Item running = item("bob@example.com", "alice", 1, Item::kDaily, Item::kInProgress);
  Item restore = item("carol@example.com", "carol", 0, Item::kSelectedDays);
  // Type 1 is what the table's first column shows as "Restore", checked at row 3 below.
  restore.setScheduleType(1);
  restore.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3});
  writeArchive({item("bob@example.com"), running, item("carol@example.com", "carol", 0, Item::kHourly), restore});
  auto c = make();
  c->showSchedulerMainWindow();
  auto* window = dynamic_cast<SchedulerWindow*>(c->view());
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->table()->model()->rowCount(), 4);
  EXPECT_EQ(window->table()->model()->index(1, 4).data().toString(), QStringLiteral("Inprogress"));
  EXPECT_EQ(window->table()->model()->index(3, 0).data().toString(), QStringLiteral("Restore"));
  EXPECT_EQ(window->selectedRow(), std::optional<std::size_t>(0)) << "the first row is chosen";
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "monitor-scheduler-window", "monitor").empty());

  // The stop sheet: the running row, whichever is selected; Proceed stops it.
  QTimer::singleShot(100, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    testsupport::saveWidgetScreenshot(*box, "monitor-scheduler-stop-sheet", "monitor");
    box->defaultButton()->click();
  });
  window->stopAction()->trigger();
  // 3 is the operation code sent for a stop. Row 0 is selected while the running job is in row 1,
  // so the stop follows the running state and not the selection.
  EXPECT_EQ(actions, std::vector<int>{3});
  EXPECT_EQ(readState(), "<none>") << "the scheduler-state file is the daemon's";

  // The sheet on each rule, as pictures.
  const char* const names[] = {"daily", "running", "hourly", "week-days"};
  for (std::size_t row : {0, 2, 3}) {
    window->selectRow(row);
    window->editAction()->trigger();
    ASSERT_TRUE(window->sheet()->isVisible()) << row;
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window->sheet(), std::string("monitor-edit-sheet-") + names[row], "monitor")
                     .empty());
    // Cancel stores nothing, so row 0 still holds its daily rule when the monthly steps start.
    window->sheet()->cancelButton()->click();
    EXPECT_FALSE(window->sheet()->isVisible());
  }

  // Through the sheet's controls: monthly, the 12th, 07:30, Update.
  window->selectRow(0);
  window->editAction()->trigger();
  auto* sheet = window->sheet();
  sheet->row(EditSheetState::kMonthlyRow)->click();
  EXPECT_TRUE(sheet->dayPopup()->isEnabled());
  // 12 is looked up as the entry's data, not as its position; in a list that starts with day 1 at
  // index 0, the 12th would sit at index 11.
  sheet->dayPopup()->setCurrentIndex(sheet->dayPopup()->findData(12));
  // Typed as a person types it: a step of the hour puts the cursor in it, then the digits.
  sheet->timeField()->setFocus();
  QTest::keyClick(sheet->timeField(), Qt::Key_Up);
  // The field moves on by itself once the hour has its two digits, so "07" fills the hour and "30"
  // the minutes without a separator being typed.
  QTest::keyClicks(sheet->timeField(), QStringLiteral("0730"));
  EXPECT_EQ(sheet->timeField()->time(), QTime(7, 30));
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*sheet, "monitor-edit-sheet-monthly", "monitor").empty());
  sheet->updateButton()->click();
  EXPECT_FALSE(sheet->isVisible());
  const auto items = archived();
  // Still four items: Update replaces the edited job and does not add a fifth.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].frequency(), Item::kMonthly);
  // The rig's clock stands at 10 March 2027, so day 12 still lies ahead and the first run falls in
  // the same month, on 12 March at 07:30.
  EXPECT_EQ(describe(items[0].scheduleTime()), describe(localTime(2027, 3, 12, 7, 30)));
  EXPECT_EQ(window->table()->model()->index(0, 2).data().toString(), QStringLiteral("Monthly"));
  // The table's next run reads the clock the sheet's field shows.
  const QString nextRun = window->table()->model()->index(0, 3).data().toString();
  // Only the end of the text is compared, which leaves the date part's format open.
  EXPECT_TRUE(nextRun.endsWith(QStringLiteral(" 07:30:00"))) << nextRun.toStdString();

  // Once, as a picture.
  window->selectRow(2);
  window->editAction()->trigger();
  sheet->row(EditSheetState::kOnceRow)->click();
  // A job that runs once takes no typed start time, so choosing that row locks the time field.
  EXPECT_FALSE(sheet->timeField()->isEnabled());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*sheet, "monitor-edit-sheet-once", "monitor").empty());
  sheet->cancelButton()->click();
}

// The sheet's desktop and missed-job boxes show the job's own choices, whatever older switches the preference
// file holds, and an update without a change keeps them.
TEST_F(SchedulerWindowTest, TheSheetShowsAndKeepsTheJobsOwnDesktopAndMissedJobChoices) {
  // The file disagrees with each job in one place. The first job has both choices on while the
  // file says desktop off; the second has both off while the file says missed jobs on. A sheet
  // that read the file would fail on desktop at row 0 and on missed jobs at row 1.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      value("ApplicationPreferenceFile"),
      platform::PlistValue(platform::PlistDict{{"DesktopNotificationKey ", platform::PlistValue(false)},
                                               {"StartMissedScheduleBackupKey", platform::PlistValue(true)}})));
  Item both = item("bob@example.com");
  both.setDisplayDesktopNotification(true);
  both.setShouldStartMissedScheduleBackup(true);
  writeArchive({both, item("carol@example.com")});
  auto c = make();
  c->showSchedulerMainWindow();
  auto* window = dynamic_cast<SchedulerWindow*>(c->view());
  ASSERT_NE(window, nullptr);
  for (std::size_t row : {0, 1}) {
    window->selectRow(row);
    window->editAction()->trigger();
    ASSERT_TRUE(window->sheet()->isVisible()) << row;
    EXPECT_EQ(c->editSheet().state().desktop, row == 0) << row;
    EXPECT_EQ(c->editSheet().state().missed, row == 0) << row;
    // Update is pressed with nothing touched, so the values written back are just what the sheet
    // loaded: both true for row 0, both false for row 1.
    window->sheet()->updateButton()->click();
    const Item stored = archived().at(row);
    EXPECT_EQ(stored.displayDesktopNotification(), row == 0) << row;
    EXPECT_EQ(stored.shouldStartMissedScheduleBackup(), row == 0) << row;
  }
}

// A window made before the account had a job, shown once the job is there: the view chooses the first row
// itself, and the form shows that job without a click on it.
TEST_F(SchedulerWindowTest, TheFormShowsTheRowTheWindowChoseWhenItFirstShows) {
  writeArchive({});
  // The controller loads its window over an empty archive, so there is no row to choose at this
  // point. The job is written only afterwards.
  auto c = make();
  Item selected = item("bob@example.com", "alice", 0, Item::kSelectedDays);
  selected.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3});
  // 21:45 and days 1 and 3 differ from the rig's plain job, which is daily at 20:00, so the right
  // values on the form must have come from this job.
  selected.setScheduleTime(localTime(2027, 3, 10, 21, 45));
  writeArchive({selected});
  c->showSchedulerMainWindow();
  auto* window = dynamic_cast<SchedulerWindow*>(c->view());
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->selectedRow(), std::optional<std::size_t>(0));
  EXPECT_EQ(window->formTime()->time(), QTime(21, 45));
  // One box serves both rules: it is checked for chosen week days as well as for every day, and
  // its text tells the two apart.
  EXPECT_TRUE(window->dailyBox()->isChecked());
  for (int d = 0; d < 7; ++d) EXPECT_EQ(window->dayCell(d)->isChecked(), d == 1 || d == 3) << d;
}

TEST_F(SchedulerWindowTest, TheFormStoresItsDaysAndAsksBeforeAClickMovesTheSelection) {
  writeArchive({item("bob@example.com"), item("carol@example.com")});
  auto c = make();
  c->showSchedulerMainWindow();
  auto* window = dynamic_cast<SchedulerWindow*>(c->view());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->dailyBox()->isChecked());
  for (int d = 0; d < 7; ++d) ASSERT_TRUE(window->dayCell(d)->isChecked()) << d;

  // Sunday and Saturday off: week days, stored only on Save.
  const std::string before =
      platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
  // Cells count from Sunday as 0 to Saturday as 6. With both off, days 1 to 5 remain and the rule
  // becomes the selected-days one.
  window->dayCell(0)->click();
  window->dayCell(6)->click();
  EXPECT_EQ(window->dailyBox()->text(), QStringLiteral("Week-Day(s)"));
  EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(), before);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "monitor-scheduler-form", "monitor").empty());
  window->saveButton()->click();
  Item saved = archived().at(0);
  EXPECT_EQ(saved.frequency(), Item::kSelectedDays);
  // A job without a day list compares as an empty one, so the check fails with a readable
  // difference and does not throw.
  EXPECT_EQ(saved.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{}),
            (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // Save states the person's choice already, so no question is asked.
  EXPECT_TRUE(panels.empty());

  // A new start time waits; a click on the other row asks, and Yes stores it before the form moves on.
  window->formTime()->setTime(QTime(22, 15));
  EXPECT_TRUE(c->isScheduleChanged());
  // visualRect answers in the viewport's coordinates, so the click must go to the viewport and not
  // to the table around it.
  const QRect other = window->table()->visualRect(window->table()->model()->index(1, 0));
  QTest::mouseClick(window->table()->viewport(), Qt::LeftButton, {}, other.center());
  // No answer was queued, so the fixture replies 1, and for this question that stores the change.
  // Comparing the whole list also shows that it was asked once.
  EXPECT_EQ(panels, std::vector<std::string>{"Do you want to save the changes?"});
  // 22:15 is later than the clock's 10:00, so the next run stays on 10 March.
  EXPECT_EQ(describe(archived().at(0).scheduleTime()), describe(localTime(2027, 3, 10, 22, 15)));
  EXPECT_EQ(window->selectedRow(), std::optional<std::size_t>(1));
  EXPECT_EQ(window->formTime()->time(), QTime(20, 0)) << "the form shows the clicked row's job";
  EXPECT_TRUE(window->dailyBox()->isChecked());
  EXPECT_EQ(window->dailyBox()->text(), QStringLiteral("Daily schedule"));
  // The change was stored and the form refilled from the other job; filling the form must not
  // itself count as a change.
  EXPECT_FALSE(c->isScheduleChanged());

  // The immediate box applies at once: the days go and the job runs now.
  window->immediateBox()->click();
  EXPECT_FALSE(window->dailyBox()->isChecked());
  for (int d = 0; d < 7; ++d) EXPECT_FALSE(window->dayCell(d)->isChecked()) << d;
  // The field takes the clock's present time, 10:00, and is locked, because an immediate job has
  // no start time to choose.
  EXPECT_EQ(window->formTime()->time(), QTime(10, 0));
  EXPECT_FALSE(window->formTime()->isEnabled());
  // The archive already holds the immediate rule although Save was not pressed, unlike the day
  // cells above.
  EXPECT_EQ(archived().at(1).frequency(), Item::kImmediate);
  EXPECT_EQ(describe(archived().at(1).scheduleTime()), describe(localTime(2027, 3, 10, 10, 0)));
}

}  // namespace
}  // namespace velmor::monitor::schedtest
