// The schedule form with a running job R of this user in the archive: the two questions and what "Yes" and
// "No" do, the plan rules of the type menu, the daily box's titles, start-immediately, the time of a running
// immediate job, the administrator's locks per type, an hourly item shown and saved unedited, and the guide.
#include <QTest>
#include <filesystem>

#include "tests/app/scheduler/SchedulerControllerRig.h"

namespace velmor::app::schedtest {
namespace {

// Tests work the widgets of form() and check what the editor holds, what host_ was asked or told,
// and what stored() reads back.
class SchedulerFormTest : public ControllerTest {
 protected:
  // R: this user's running daily online backup at 20:00.
  Item runningDaily() {
    // The ": alice" of the owner key becomes the item's profile name. Backup type and schedule
    // type stay at item()'s default of 0, an online backup.
    Item r = item("bob@example.com: alice");
    r.setStatus(Item::kInProgress);
    r.setFrequency(Item::kDaily);
    r.setSelectedDaysForSchedule(std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6});
    r.setScheduleTime(localTime(2027, 3, 10, 20, 0));
    return r;
  }
  // Setting a Qt time field in code does not emit editingFinished(), the signal that a person's
  // completed edit gives, so the helper emits it itself.
  void editTime(const QTime& time) {
    form().startTimePicker()->setTime(time);
    emit form().startTimePicker()->editingFinished();
  }
};

TEST_F(SchedulerFormTest, ChangingARunningJobsScheduleAsksFirst) {
  // The second item is a local backup that is not running. It must not be mistaken for the online
  // one, so the test later picks items by backup type.
  seed({runningDaily(), item("bob@example.com: alice", 1)});
  editor().setSchedulerUIOnSelectionChange();
  ASSERT_EQ(form().startTimePicker()->time(), QTime(20, 0));

  // The answer has to be in place before the edit, because the question is asked and answered
  // while editingFinished() is being handled.
  host_.answers = {0};  // No
  editTime(QTime(21, 15));
  EXPECT_EQ(host_.asked.back(), SchedulerController::kQ1);
  EXPECT_EQ(form().startTimePicker()->time(), QTime(20, 0)) << "No: the form shows the schedule again";
  EXPECT_TRUE(host_.stopSent.empty());

  host_.answers = {1};  // Yes
  // The refused edit put 20:00 back, so 21:15 is a change once more and the question comes again.
  editTime(QTime(21, 15));
  ASSERT_EQ(host_.stopSent.size(), 1u);
  EXPECT_EQ(host_.stopSent[0], std::make_pair(SchedulerHost::Screen::backup, std::string("bob@example.com")));
  // A single post after both attempts means that the refused edit posted nothing.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, "com.velmor.ScheduleProgress");
  std::vector<Item> online;
  for (const auto& i : editor().velmorSchedulerDetailsForCurrentUser())
    if (i.backupType() == 0) online.push_back(i);
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(online[0].status(), Item::kScheduled) << "the job starts again at the new time";
  // Compared as text so that a failure prints readable local dates. The day stays 10 March; only
  // the time moves, from 20:00 to 21:15.
  EXPECT_EQ(describe(online[0].scheduleTime()), describe(localTime(2027, 3, 10, 21, 15)));
}

TEST_F(SchedulerFormTest, TurningTheDailyBoxOffWhileItRunsAsksToStopAndDelete) {
  seed({runningDaily()});
  editor().setSchedulerUIOnSelectionChange();
  host_.answers = {0};
  // click() unchecks the box before the question is asked, so "No" has to check it again. The
  // second click below therefore starts from a checked box and asks the same question.
  form().dailyBox()->click();
  EXPECT_EQ(host_.asked.back(), SchedulerController::kQ2);
  EXPECT_TRUE(form().dailyBox()->isChecked()) << "No: the form shows the schedule again";
  host_.answers = {1};
  form().dailyBox()->click();
  EXPECT_TRUE(editor().velmorSchedulerDetailsForCurrentUser().empty());
  // A deletion is recorded in stopped, not in stopSent as for a changed time. The single entry
  // also shows that "No" stopped nothing.
  EXPECT_EQ(host_.stopped, std::vector<SchedulerHost::Screen>{SchedulerHost::Screen::backup});
  ASSERT_TRUE(editor().saveSchedularChanges(true));
  EXPECT_TRUE(stored().empty());
}

TEST_F(SchedulerFormTest, StopsGoThroughTheScreenOfTheRunningKind) {
  Item local = runningDaily();
  local.setBackupType(1);
  seed({local});
  // The index is set first and backupSetSelection() called after it, since the handler works on
  // the type that the menu shows at that moment.
  form().typePopUp()->setCurrentIndex(1);
  editor().backupSetSelection();
  host_.answers = {1};
  form().dailyBox()->click();
  EXPECT_EQ(host_.stopped, std::vector<SchedulerHost::Screen>{SchedulerHost::Screen::localBackup});
}

TEST_F(SchedulerFormTest, PlanRulesOfTheTypeMenu) {
  account_.planType = "MobileOnly";
  host_.answers = {1};  // Upgrade
  form().typePopUp()->setCurrentIndex(0);
  editor().backupSetSelection();
  EXPECT_EQ(host_.asked.back(), "Online backup is not part of your plan. Upgrade to back up online.");
  EXPECT_EQ(host_.upgrades, 1);
  // Agreeing to the upgrade does not let type 0 through: the menu still ends on type 1, the local
  // backup.
  EXPECT_EQ(form().selectedTag(), 1);

  account_.planType = "Unlimited";
  // With this plan, type 2 depends on unlimitedAccess. While it is false the choice is refused and
  // falls back to type 1; once true it is kept. The editor stays the same in between, so the
  // account has to be read at each selection.
  account_.unlimitedAccess = false;
  form().typePopUp()->setCurrentIndex(2);
  editor().backupSetSelection();
  EXPECT_EQ(host_.asked.back(), "Scheduled online backups are not available for this account.");
  EXPECT_EQ(form().selectedTag(), 1);

  account_.unlimitedAccess = true;
  form().typePopUp()->setCurrentIndex(2);
  editor().backupSetSelection();
  EXPECT_EQ(form().selectedTag(), 2);
  EXPECT_EQ(editor().rememberedTypeTitle(), "NetworkAndExternal Drive Backup");
}

TEST_F(SchedulerFormTest, DayCellsTitleTheDailyBoxAndTheLastOneRemovesTheSchedule) {
  editor().setSchedulerUIOnSelectionChange();
  form().dailyBox()->click();
  EXPECT_EQ(form().dailyBox()->text().remove('&'), "Daily schedule");
  ASSERT_EQ(editor().velmorSchedulerDetailsForCurrentUser().size(), 1u);
  // The daily box has checked all seven days, 0 to 6. Clicking 0, 2, 4 and 6 clears them and
  // leaves 1, 3 and 5.
  for (int day : {0, 2, 4, 6}) form().dayCell(day)->click();
  EXPECT_EQ(form().dailyBox()->text().remove('&'), "Week-Day(s)");
  // The box stays checked with only some days left: it stands for having a schedule at all, and
  // its title tells daily from chosen days.
  EXPECT_TRUE(form().dailyBox()->isChecked());
  auto items = editor().velmorSchedulerDetailsForCurrentUser();
  // Clearing days changes the existing item and must not add a second one.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].frequency(), Item::kSelectedDays);
  EXPECT_EQ(items[0].selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 3, 5}));
  // Clearing the last three leaves no day to run on, so the item goes and the box returns to its
  // unchecked state and daily title.
  for (int day : {1, 3, 5}) form().dayCell(day)->click();
  EXPECT_EQ(form().dailyBox()->text().remove('&'), "Daily schedule");
  EXPECT_FALSE(form().dailyBox()->isChecked());
  EXPECT_TRUE(editor().velmorSchedulerDetailsForCurrentUser().empty());
}

TEST_F(SchedulerFormTest, StartImmediately) {
  // The fixture's clock starts at 10:00:00, so a picker showing 10:15:20 has taken the time of the
  // click, seconds included.
  setNow(localTime(2027, 3, 10, 10, 15, 20));
  form().immediatelyBox()->click();
  EXPECT_EQ(form().startTimePicker()->time(), QTime(10, 15, 20));
  EXPECT_FALSE(form().startTimePicker()->isEnabled());
  EXPECT_TRUE(editor().startImmediateJobButtonchanged());
  auto items = editor().velmorSchedulerDetailsForCurrentUser();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].frequency(), Item::kImmediate);
  EXPECT_EQ(describe(items[0].scheduleTime()), describe(localTime(2027, 3, 10, 10, 15, 20)));
  form().immediatelyBox()->click();
  EXPECT_TRUE(form().startTimePicker()->isEnabled());
  EXPECT_TRUE(editor().velmorSchedulerDetailsForCurrentUser().empty());
}

TEST_F(SchedulerFormTest, ARunningImmediateJobKeepsItsTime) {
  Item r = runningDaily();
  r.setFrequency(Item::kImmediate);
  r.setScheduleTime(localTime(2027, 3, 10, 9, 30));
  seed({r});
  editor().setSchedulerUIOnSelectionChange();
  // A running daily job asks first, but an immediate one offers no choice: 11:00 is dropped, 9:30
  // comes back and no question is asked.
  editTime(QTime(11, 0));
  EXPECT_EQ(form().startTimePicker()->time(), QTime(9, 30));
  EXPECT_TRUE(host_.asked.empty());
  EXPECT_EQ(describe(editor().velmorSchedulerDetailsForCurrentUser()[0].scheduleTime()),
            describe(localTime(2027, 3, 10, 9, 30)));
}

TEST_F(SchedulerFormTest, LocksByTheTypesKeys) {
  // Keys ending in LB act on type 1 and those ending in DB on type 0. cutoffDB is present but
  // false, which must not count as a lock.
  writeLocks({{"nxttrftimeLB", true}, {"freqLB", true}, {"emailDB", true}, {"cutoffDB", false}});
  struct Case {
    int tag;
    bool startTime, frequency, email;
  };
  // Type 2 has no key in the file. Coming last, it also shows that the locks of the types selected
  // before it are taken off again.
  for (const Case c : {Case{1, true, true, false}, Case{0, false, false, true}, Case{2, false, false, false}}) {
    editor().SelectOnlineMenuItem(c.tag);
    // True even for type 2, which has nothing locked: the result follows the lock file and turns
    // false below once that file is gone.
    EXPECT_TRUE(editor().lockSchedulerDetails());
    EXPECT_EQ(form().lockShown(SchedulerForm::kStartTimeLock), c.startTime) << c.tag;
    EXPECT_EQ(form().startTimePicker()->isEnabled(), !c.startTime) << c.tag;
    EXPECT_EQ(form().lockShown(SchedulerForm::kFrequencyLock), c.frequency) << c.tag;
    EXPECT_EQ(form().dailyBox()->isEnabled(), !c.frequency) << c.tag;
    EXPECT_EQ(form().dayCell(3)->isEnabled(), !c.frequency) << c.tag;
    EXPECT_EQ(form().lockShown(SchedulerForm::kEmailLock), c.email) << c.tag;
    EXPECT_EQ(form().emailBox()->isEnabled(), !c.email) << c.tag;
    EXPECT_FALSE(form().lockShown(SchedulerForm::kCutoffLock));
  }
  std::filesystem::remove(files_.lockFile);
  EXPECT_FALSE(editor().lockSchedulerDetails());
}

TEST_F(SchedulerFormTest, AnHourlyItemShownAndSavedUneditedStaysHourly) {
  Item hourly = item("bob@example.com: alice");
  hourly.setFrequency(Item::kHourly);
  seed({hourly});
  editor().setSchedulerUIOnSelectionChange();
  // An hourly item looks like a daily one on the form, so the widgets alone cannot tell the two
  // apart. A save that rebuilt an unedited item from them would turn hourly into daily.
  EXPECT_TRUE(form().dailyBox()->isChecked());
  EXPECT_TRUE(form().dayCell(0)->isChecked());
  ASSERT_TRUE(editor().saveSchedularChanges(true));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].frequency(), Item::kHourly);
}

TEST_F(SchedulerFormTest, CutoffQuestionCancelledLeavesTheBoxOffAndTheFileAsItWas) {
  host_.answers = {0};  // Cancel
  form().cutoffBox()->click();
  // Stops the test on an empty list, because back() on an empty vector is undefined.
  ASSERT_FALSE(host_.asked.empty());
  EXPECT_NE(host_.asked.back().find("as the cut-off time for the scheduled backup operation"), std::string::npos);
  // The time as the cut-off field shows it, on its 24-hour clock.
  EXPECT_NE(host_.asked.back().find("'" + form().cutoffPicker()->text().toStdString() + "'"), std::string::npos)
      << host_.asked.back();
  EXPECT_FALSE(form().cutoffBox()->isChecked());
  EXPECT_FALSE(testsupport::TempDir::exists(files_.notifications.cutoff));
  host_.answers = {1};
  form().cutoffBox()->click();
  EXPECT_TRUE(form().cutoffBox()->isChecked());
  EXPECT_EQ(editor().rememberedTypeTitle(), "Online Backup");
}

TEST_F(SchedulerFormTest, TheGuideShowsOncePerRunForTenSeconds) {
  using G = SchedulerForm;
  for (const bool restore : {false, true}) {
    // A new editor counts as a new run, so the guide may show again for the second tab.
    remake();
    form();
    editor().setIsRestoreTab(restore);
    editor().displaySchedulerGuide(true);
    EXPECT_TRUE(form().guideShown(G::kStartTimeGuide)) << restore;
    EXPECT_TRUE(form().guideShown(G::kDaysGuide)) << restore;
    EXPECT_EQ(form().guideShown(G::kCutoffGuide), !restore) << restore;
    // Time moves only by advance(): after 9 seconds the guide still shows, and the tenth second
    // hides it without any real waiting.
    advance(std::chrono::seconds(9));
    EXPECT_TRUE(form().guideShown(G::kStartTimeGuide)) << restore;
    advance(std::chrono::seconds(1));
    for (const auto guide : {G::kStartTimeGuide, G::kDaysGuide, G::kCutoffGuide, G::kEmailGuide})
      EXPECT_FALSE(form().guideShown(guide)) << restore << guide;
    editor().displaySchedulerGuide(true);  // already shown in this run
    EXPECT_FALSE(form().guideShown(G::kStartTimeGuide)) << restore;
  }
  remake();
  editor().displaySchedulerGuide(true);
  editor().displaySchedulerGuide(false);  // NO hides what shows
  EXPECT_FALSE(form().guideShown(G::kDaysGuide));
}

}  // namespace
}  // namespace velmor::app::schedtest
