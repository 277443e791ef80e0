// The Qt scheduler window, edit sheet and day picker: the picker's states and one delegate call per
// click, the sheet's controls driving the rules, and pictures of each.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "monitor/scheduler/DayControl.h"
#include "monitor/scheduler/SchedulerWindow.h"
#include "monitor/scheduler/VelmorSchedulerController.h"
#include "tests/monitor/scheduler/SchedulerRig.h"
#include "tests/support/WidgetScreenshot.h"

namespace velmor::monitor::schedtest {
namespace {

TEST(DayControlTest, StatesSettersAndOneDelegateCallPerClick) {
  DayControl control;
  control.resize(7 * 44, 28);
  int calls = 0;
  control.setDelegate([&] { ++calls; });
  EXPECT_EQ(control.dayState(), 1);
  EXPECT_TRUE(control.selectedDays().empty());
  control.setDayState(0);
  EXPECT_EQ(control.dayState(), 0);
  EXPECT_EQ(control.selectedDays(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
  control.setDayState(-1);
  EXPECT_EQ(control.dayState(), 0) << "-1 keeps the selection";
  control.setDayState(1);
  control.item(0)->setDayState(true);
  control.setSelectedDays({1, 3, 9});
  EXPECT_EQ(control.selectedDays(), (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_EQ(control.dayState(), -1);
  control.setSelectedDays({});
  EXPECT_EQ(control.selectedDays().size(), 3u);
  EXPECT_EQ(calls, 0) << "the setters do not tell the delegate";

  control.setDayState(1);
  control.show();
  QTest::mouseClick(control.item(3), Qt::LeftButton);
  EXPECT_EQ(control.selectedDays(), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(calls, 1);
  QTest::mouseClick(control.item(3), Qt::LeftButton);
  EXPECT_TRUE(control.selectedDays().empty());
  EXPECT_EQ(calls, 2);
  control.setSelectedDays({1, 2, 4});
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(control, "monitor-day-picker", "monitor").empty());
}

class SchedulerWindowTest : public SchedulerTest {
 protected:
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
    const ScheduleStore::Options store = storeOptions();
    o.sendData = store.sendData;
    o.post = store.post;
    o.linkUp = [] { return true; };
    o.ask = [](const std::string&, const std::string&, const std::optional<std::string>&) { return 1; };
    auto controller = std::make_unique<VelmorSchedulerController>(std::move(o));
    controller->loadNib();
    return controller;
  }
  std::vector<int> actions;
};

TEST_F(SchedulerWindowTest, TheWindowShowsTheMachinesJobsAndItsSheetStoresAMonthlyItem) {
  Item running = item("bob@example.com", "alice", 1, Item::kDaily, Item::kInProgress);
  Item restore = item("carol@example.com", "carol", 0, Item::kSelectedDays);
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
  window->stopButton()->click();
  EXPECT_EQ(actions, std::vector<int>{3});
  EXPECT_EQ(readState(), "3");

  // The sheet on each rule, as pictures.
  const char* const names[] = {"daily", "running", "hourly", "week-days"};
  for (std::size_t row : {0, 2, 3}) {
    window->selectRow(row);
    window->editButton()->click();
    ASSERT_TRUE(window->sheet()->isVisible()) << row;
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window->sheet(), std::string("monitor-edit-sheet-") + names[row], "monitor")
                     .empty());
    window->sheet()->cancelButton()->click();
    EXPECT_FALSE(window->sheet()->isVisible());
  }

  // Through the sheet's controls: monthly, the 12th, 07:30, Update.
  window->selectRow(0);
  window->editButton()->click();
  auto* sheet = window->sheet();
  sheet->row(EditSheetState::kMonthlyRow)->click();
  EXPECT_TRUE(sheet->dayPopup()->isEnabled());
  sheet->dayPopup()->setCurrentIndex(sheet->dayPopup()->findData(12));
  // Typed as a person types it: a step of the hour puts the cursor in it, then the digits.
  sheet->timeField()->setFocus();
  QTest::keyClick(sheet->timeField(), Qt::Key_Up);
  QTest::keyClicks(sheet->timeField(), QStringLiteral("0730"));
  EXPECT_EQ(sheet->timeField()->time(), QTime(7, 30));
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*sheet, "monitor-edit-sheet-monthly", "monitor").empty());
  sheet->updateButton()->click();
  EXPECT_FALSE(sheet->isVisible());
  const auto items = archived();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].frequency(), Item::kMonthly);
  EXPECT_EQ(describe(items[0].scheduleTime()), describe(localTime(2027, 3, 12, 7, 30)));
  EXPECT_EQ(window->table()->model()->index(0, 2).data().toString(), QStringLiteral("Monthly"));

  // Once, as a picture.
  window->selectRow(2);
  window->editButton()->click();
  sheet->row(EditSheetState::kOnceRow)->click();
  EXPECT_FALSE(sheet->timeField()->isEnabled());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*sheet, "monitor-edit-sheet-once", "monitor").empty());
  sheet->cancelButton()->click();
}

}  // namespace
}  // namespace velmor::monitor::schedtest
