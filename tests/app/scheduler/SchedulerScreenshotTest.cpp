// Pictures of the scheduler tab and of the main window's scheduler panel, for a person to look at: an
// online daily schedule, a local week-day schedule, the restore form, every lock on, the question asked
// while a job runs, and the panel's next event (on the form's clock), running job and "No Event".
#include <QApplication>
#include <QMainWindow>

#include "app/shell/VDTabViewController.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "tests/app/scheduler/SchedulerControllerRig.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"

namespace velmor::app::schedtest {
namespace {

// The panel calls go to a real tab list.
class TabListHost : public RecordingHost {
 public:
  // Keeps only a reference, so the tab list has to outlive this host. Calls not overridden here
  // are still handled by RecordingHost.
  explicit TabListHost(VDTabViewController& tabs) : tabs_(tabs) {}
  void setSchedulerMiniHeadingString(const std::string& heading, const std::optional<std::string>& user) override {
    tabs_.setSchedulerMiniHeadingString(heading, user);
  }
  void setNextScheduleString(const std::string& text,
                             std::optional<std::chrono::system_clock::time_point> time) override {
    tabs_.setNextScheduleString(text, time);
  }
  void displayTabHeaderButtons(bool show) override { tabs_.displayTabHeaderButtons(show); }

 private:
  VDTabViewController& tabs_;
};

class SchedulerScreenshotTest : public ControllerTest {
 protected:
  // Showing the page and processing events lets Qt lay it out and paint it before the picture is
  // taken. The check is only that a picture was saved; how it looks is left to the person.
  void shoot(const std::string& name) {
    QWidget* page = editor().view();
    page->resize(760, 620);
    page->show();
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(*page, name).empty()) << name;
  }
};

TEST_F(SchedulerScreenshotTest, TheSchedulerTab) {
  // The three items share one owner and differ in type and time, 21:30, 19:45 and 23:00, so each
  // picture shows which item the form has loaded.
  Item online = item("bob@example.com: alice");
  online.setScheduleTime(localTime(2027, 3, 10, 21, 30));
  Item local = item("bob@example.com: alice", 1);
  local.setFrequency(Item::kSelectedDays);
  local.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3, 5});
  local.setScheduleTime(localTime(2027, 3, 10, 19, 45));
  Item restore = item("bob@example.com: alice", 3, 1);
  restore.setScheduleTime(localTime(2027, 3, 10, 23, 0));
  seed({online, local, restore});
  // Written before the form is first filled, so that the pictures show the notification boxes from
  // these settings.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      files_.notifications.notification,
      platform::PlistValue(platform::PlistDict{{"emailEnableState", 1}, {"emailIDs", "bob@example.com"},
                                               {"desktopNotfnState", 1}, {"startMissedJobState", 1}, {"notifyMe", 1}}),
      0600));

  editor().setSchedulerUIOnSelectionChange();
  EXPECT_TRUE(form().dailyBox()->isChecked());
  shoot("scheduler-online-daily");
  editor().displaySchedulerGuide(true);
  shoot("scheduler-guide");
  editor().hideSchedulerGuide();

  editor().SelectOnlineMenuItem(1);
  // Days 1, 3 and 5 are fewer than all seven, so the box carries the week-day title instead of the
  // daily one.
  EXPECT_EQ(form().dailyBox()->text().remove('&'), "Week-Day(s)");
  shoot("scheduler-local-weekdays");

  // The restore screen switches the editor into restore mode before it shows the tab.
  editor().setIsRestoreTab(true);
  editor().UpdateSchedulerTab();
  EXPECT_EQ(form().typeField()->text(), "Schedule restore");
  // isVisible() is also false for a child of a hidden page. The check means something here because
  // shoot() has already shown the page.
  EXPECT_FALSE(form().cutoffBox()->isVisible());
  shoot("scheduler-restore");
  // The lock keys below end in DB, which belongs to the online backup, so the editor has to leave
  // restore mode first.
  editor().setIsRestoreTab(false);

  writeLocks({{"nxttrftimeDB", true}, {"freqDB", true}, {"cutoffDB", true}, {"emailDB", true},
              {"desknotiDB", true}, {"missschDB", true}});
  // Selecting the type is enough to put its locks on; the test does not call
  // lockSchedulerDetails() itself.
  editor().SelectOnlineMenuItem(0);
  for (int lock = 0; lock < SchedulerForm::kLockCount; ++lock)
    EXPECT_TRUE(form().lockShown(static_cast<SchedulerForm::Lock>(lock))) << lock;
  shoot("scheduler-locks");
}

TEST_F(SchedulerScreenshotTest, TheQuestionWhileAJobRuns) {
  widgets::AlertPaneWindowController panel(QStringLiteral("Yes"), QStringLiteral("No"), std::nullopt);
  // The pane is built directly, with no job seeded. Only the question's text is shared with the
  // controller, so the picture follows a change of kQ1.
  panel.displayMessage(QString::fromUtf8(SchedulerController::kQ1), QStringLiteral("Velmor"), false);
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(panel, "scheduler-question").empty());
}

TEST_F(SchedulerScreenshotTest, TheSchedulerPanel) {
  testsupport::TestResource resource(platform::PlistDict{{"ApplicationFullName", platform::PlistValue("Velmor")}});
  TabListScreens screens;
  QMainWindow window;
  auto* tabs = new VDTabViewController(screens);
  std::array<QWidget*, VDTabViewController::kTabItemCount> pages{};
  for (auto& page : pages) page = new QWidget;
  // The editor's own view takes the scheduler slot. The placeholder made for that slot has no
  // parent to delete it, so it is deleted before its pointer is overwritten.
  delete pages[VDTabViewController::kSchedulerItem];
  pages[VDTabViewController::kSchedulerItem] = editor().view();
  tabs->setControllers(pages, &window);
  tabs->displaySchedulerView();
  window.resize(1100, 680);
  TabListHost host(*tabs);
  editor().setHost(&host);

  Item next = item("bob@example.com: alice");
  next.setScheduleTime(localTime(2027, 3, 10, 21, 30));
  // This job belongs to another account, carol, but to the same local user, alice. The panel is
  // expected to report it ahead of bob's next event.
  Item running = item("carol@example.com: alice");
  running.setStatus(Item::kInProgress);
  struct Shot {
    std::vector<Item> items;
    const char* heading;
    const char* name;
  };
  // The empty list comes last on purpose: the "No Event" check after the loop reads what the final
  // shot left in the panel.
  const std::vector<Shot> shots = {{{next}, "Next Scheduled Event", "scheduler-panel-next-event"},
                                   {{running, next}, "Scheduled backup is in progress...", "scheduler-panel-running"},
                                   {{}, "Next Scheduled Event", "scheduler-panel-no-event"}};
  for (const Shot& shot : shots) {
    // seed() writes the whole archive anew, so no item of the previous shot remains. The editor
    // then has to load it before the panel is told the next event.
    seed(shot.items);
    editor().setSchedulerUIOnSelectionChange();
    editor().displayNextSchedule();
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(tabs->schedulerMiniHeading()->text().toStdString(), shot.heading);
    // Comparing addresses works because the loop binds by reference. Only the first shot has a
    // next event whose time can be compared.
    if (&shot == &shots.front()) {
      // The panel reads the clock of the form's time field, on which the item is shown.
      const QString time = form().startTimePicker()->text();
      EXPECT_EQ(time, QStringLiteral("21:30:00"));
      EXPECT_TRUE(tabs->schedulerMiniText()->text().endsWith(QStringLiteral(" ") + time))
          << tabs->schedulerMiniText()->text().toStdString();
    }
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(window, shot.name).empty());
  }
  EXPECT_EQ(tabs->schedulerMiniText()->text().toStdString(), "No Event");
  // The local host is destroyed when the test ends while the editor belongs to the fixture, so the
  // editor is handed back host_ before that.
  editor().setHost(&host_);
}

}  // namespace
}  // namespace velmor::app::schedtest
