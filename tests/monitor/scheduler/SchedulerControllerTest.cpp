// The scheduler window's rules, its form and the edit sheet over a recording view: refusals, deletes and
// the state file, menu validation, the selection across reloads, the form's saves and questions, and every
// repeat rule stored from the sheet.
#include "monitor/scheduler/VelmorSchedulerController.h"

#include <deque>

#include "tests/monitor/scheduler/SchedulerRig.h"

namespace velmor::monitor::schedtest {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// Stands in for the window and plays the user. The tests set a row or an answer and read back what
// the controller showed. Nothing blocks: alertSheet records its text and returns a preset button
// number at once. The edit sheet's contents are read from the controller's own sheet state, so
// refreshEditSheet has nothing to record.
class RecordingView : public SchedulerWindowView {
 public:
  void showWindow() override { visible = true; }
  bool isWindowVisible() const override { return visible; }
  void closeWindow() override { visible = false; }
  void reloadRows() override { ++reloads; }
  std::optional<std::size_t> selectedRow() const override { return row; }
  void selectRow(std::optional<std::size_t> r) override { row = r; }
  int alertSheet(const std::string& text, const std::string&, const std::optional<std::string>&) override {
    sheets.push_back(text);
    return sheetAnswer;
  }
  void openEditSheet() override { sheetOpen = true; }
  void refreshEditSheet() override {}
  void closeEditSheet() override { sheetOpen = false; }
  void refreshForm() override { ++formRefreshes; }

  bool visible = false;
  bool sheetOpen = false;
  int reloads = 0;
  int formRefreshes = 0;
  // The button number that alertSheet returns. At 1 the window's stop question goes through, so a
  // test that wants the user to decline has to change it first.
  int sheetAnswer = 1;
  // Shared by both sides: a test writes it to act as a click in the table, and the controller
  // writes it through selectRow. After a reload it therefore holds the controller's decision
  // rather than the test's earlier click.
  std::optional<std::size_t> row;
  // Texts shown on the window's own sheets. Questions that go through the ask callback land in the
  // fixture's panels instead, so a test can tell which of the two ways a message took.
  std::vector<std::string> sheets;
};

// Builds a controller whose ways out are callbacks into the fixture: core operations, panels,
// trace lines and view creation. The archive, clock, home folder and resource values come from the
// base class, so a test changes the world by writing those files and then looks at the archive,
// the panels and the actions.
class SchedulerControllerTest : public SchedulerTest {
 protected:
  // Returns a controller whose window is already loaded, with the rows read at that moment.
  // Archive, login and clock values that the first load should see must be in place before the
  // call. Something written later reaches the table through reloadSchedules.
  std::unique_ptr<VelmorSchedulerController> make() {
    VelmorSchedulerController::Options o;
    o.base.archivePath = archive();
    // The user whose jobs this controller may change. It matches the "alice" given to most items,
    // is the name checked by isNibLoadedForUser, and is the second half of the user name of a job
    // made from the form.
    o.base.profileName = "alice";
    // Records the number and reports success, so a stop counts as delivered as soon as it is sent.
    // Tests check the recorded list to see whether a running job was stopped and how often.
    o.base.sendCoreOperation = [this](int action) {
      actions.push_back(action);
      return true;
    };
    o.base.trace = [this](const std::string& line) { traces.push_back(line); };
    o.resource = [this](const std::string& key) { return value(key); };
    o.home = home();
    o.clock = clock_;
    const ScheduleStore::Options store = storeOptions();
    // Makes one address count as this special kind of account. The notification test signs in with
    // it to reach the branch that takes the account's other name, "zed", instead of the address.
    o.isZTSUser = [](const std::string& account) { return account == "zts@example.com"; };
    // The change messages and the posts use the same callbacks as the rig's own store, so a change
    // asked for by the controller ends up in the archive that archived() reads back.
    o.sendData = store.sendData;
    o.post = store.post;
    o.linkUp = [] { return true; };
    // Answers come off the queue in the order the test put them there, and 1 is returned once it
    // is empty. What 1 means depends on the question: for a delete it is "No", while for the save
    // prompt and the running-job questions it is the answer that goes ahead. A test that depends
    // on the answer should therefore queue one.
    o.ask = [this](const std::string& text, const std::string&, const std::optional<std::string>&) {
      panels.push_back(text);
      if (answers.empty()) return 1;
      const int a = answers.front();
      answers.pop_front();
      return a;
    };
    // The controller owns the view and the fixture keeps a bare pointer to it. That pointer is
    // good while the controller lives and is replaced by the next make(), so tests that build one
    // controller per case must set view->row again after each make().
    o.makeView = [this](VelmorSchedulerController&) {
      ++viewsMade;
      auto made = std::make_unique<RecordingView>();
      view = made.get();
      return made;
    };
    auto controller = std::make_unique<VelmorSchedulerController>(std::move(o));
    // Hands the answers to schedule changes back to the controller made last. The callback holds a
    // bare pointer, so the unique_ptr returned by make() has to be kept for as long as changes can
    // be answered. It is set before loadNib so that an answer during loading already has a
    // receiver.
    deliver = [made = controller.get()](const nlohmann::json& answer) { made->scheduleChangeAnswered(answer); };
    controller->loadNib();
    return controller;
  }
  // Opens the sheet on the row.
  void openOn(VelmorSchedulerController& c, std::size_t row) {
    // The row goes in first because editSchedule reads the selection from the view.
    view->row = row;
    c.editSchedule();
    // A failed ASSERT leaves this helper but not the test that called it. The checks after openOn
    // would still run, on a sheet that never opened.
    ASSERT_TRUE(view->sheetOpen);
  }

  RecordingView* view = nullptr;
  int viewsMade = 0;
  std::vector<int> actions;
  std::vector<std::string> panels;
  std::deque<int> answers;
};

TEST_F(SchedulerControllerTest, TheWindowIsMadeOncePerUser) {
  auto c = make();
  // make() has already loaded the window once. Loading it again and then showing it must reuse
  // that view, which the count of 1 proves; a second view would also leave the fixture's pointer
  // aimed at the first.
  c->loadNib();
  c->showSchedulerMainWindow();
  EXPECT_EQ(viewsMade, 1);
  EXPECT_TRUE(c->isNibLoadedForUser("alice"));
  EXPECT_FALSE(c->isNibLoadedForUser("carol"));
  EXPECT_TRUE(c->schedulerSummaryWindowVisible());
}

TEST_F(SchedulerControllerTest, EditAndDeleteRefuseWithoutASelectionAndOnARunningRow) {
  auto c = make();
  c->editSchedule();
  c->deleteSchedule();
  // With no rows there is nothing the user could have selected, so both commands return without a
  // word. The "select a job" texts below need at least one row in the list.
  EXPECT_TRUE(view->sheets.empty() && panels.empty()) << "an empty list: nothing to say";

  writeArchive({item("bob@example.com"), item("carol@example.com", "alice", 0, Item::kDaily, Item::kInProgress)});
  c->reloadSchedules();
  // Cleared after the reload, so that nothing is selected when the commands run, whatever the
  // reload did to the selection.
  view->row.reset();
  c->editSchedule();
  c->deleteSchedule();
  // The two refusals take different ways out: the edit one appears on the window's sheet, the
  // delete one through the ask callback. Comparing whole lists also shows that the earlier calls
  // on the empty list added nothing.
  EXPECT_EQ(view->sheets, std::vector<std::string>{"Select the scheduled job that you wish to edit."});
  EXPECT_EQ(panels, std::vector<std::string>{"Select a scheduled job that you wish to delete."});

  // Row 1 is the item in progress. Both commands refuse it before any question or sheet, so the
  // archive still holds two items at the end.
  view->row = 1;
  c->editSchedule();
  EXPECT_EQ(view->sheets.back(), "You cannot edit a scheduled job which is currently in progress.");
  EXPECT_FALSE(view->sheetOpen);
  c->deleteSchedule();
  EXPECT_EQ(panels.back(), "You cannot delete a scheduled job which is in progress.");
  EXPECT_EQ(archived().size(), 2u);
}

TEST_F(SchedulerControllerTest, ADeleteAfterYesRemovesTheRowAndTheDaemonClearsTheStateUnlessAnImmediateJobWaits) {
  // Three near neighbours of the row to be deleted: the same account with another backup type, and
  // another account of another user. A delete that matched on the account alone would take the
  // second item too and leave one instead of two.
  writeArchive({item("bob@example.com"), item("bob@example.com", "alice", 1), item("carol@example.com", "carol")});
  auto c = make();
  // The state is set to "2" before the delete so that a change to "0" can be seen. The second half
  // of the test starts from the same value and expects it to stay.
  ASSERT_TRUE(SchedulerStateFile::write(stateFile(), "2"));
  view->row = 0;
  answers = {1};  // "No", the default
  c->deleteSchedule();
  EXPECT_EQ(archived().size(), 3u);
  EXPECT_EQ(panels.back(), "Are you sure you wish to delete the Scheduled job?");
  answers = {0};  // "Yes"
  c->deleteSchedule();
  auto items = archived();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].backupType(), 1u) << "the other rows stay in order";
  EXPECT_EQ(items[1].velmorUserName(), "carol@example.com");
  EXPECT_EQ(readState(), "0");

  // An immediate backup of this user waits: its "2" stays.
  writeArchive({item("bob@example.com"), item("bob@example.com", "alice", 0, Item::kImmediate)});
  c->reloadSchedules();
  ASSERT_TRUE(SchedulerStateFile::write(stateFile(), "2"));
  view->row = 0;
  answers = {0};
  c->deleteSchedule();
  EXPECT_EQ(archived().size(), 1u);
  EXPECT_EQ(readState(), "2");
}

TEST_F(SchedulerControllerTest, MenuItemsFollowTheSelectedRow) {
  writeArchive({item("bob@example.com"), item("carol@example.com", "alice", 0, Item::kDaily, Item::kInProgress)});
  // The expected pairs are: no row gives false and false, the waiting row 0 gives false and true,
  // the running row 1 gives true and true. The argument tells the stop item from the others, so
  // stopping needs a running row while the rest need just a selection.
  auto c = make();
  struct Case {
    std::optional<std::size_t> row;
    bool stop, other;
  };
  for (const Case& k : {Case{std::nullopt, false, false}, Case{0, false, true}, Case{1, true, true}}) {
    view->row = k.row;
    // 99 is a label for "no row" in the failure text and is not used as an index.
    EXPECT_EQ(c->validateMenuItem(true), k.stop) << (k.row ? *k.row : 99);
    EXPECT_EQ(c->validateMenuItem(false), k.other) << (k.row ? *k.row : 99);
  }
  // The window's stop asks on a sheet and stops the running row.
  view->row = 0;
  view->sheetAnswer = 1;
  EXPECT_TRUE(c->stopFromWindow());
  EXPECT_EQ(actions, std::vector<int>{3});
  EXPECT_EQ(readState(), "<none>") << "the scheduler-state file is the daemon's";
}

TEST_F(SchedulerControllerTest, TheSelectionFollowsItsItemAcrossAReload) {
  writeArchive({item("bob@example.com"), item("carol@example.com")});
  auto c = make();
  // The click refers to the rows loaded by make(), where row 1 is carol. The archive is rewritten
  // afterwards, so the reload has to remember the item and not the number: carol moves from 1 to 2
  // when dave is put in front. Keeping the number would silently select bob, and the next edit or
  // delete would hit the wrong job.
  view->row = 1;
  writeArchive({item("dave@example.com"), item("bob@example.com"), item("carol@example.com")});
  c->reloadSchedules();
  ASSERT_TRUE(view->row);
  EXPECT_EQ(*view->row, 2u);
  writeArchive({item("bob@example.com")});
  c->reloadSchedules();
  EXPECT_FALSE(view->row) << "its item is gone";
}

TEST_F(SchedulerControllerTest, TheSheetOpensOnEachRepeatRule) {
  // An empty day list is read differently by rule. Selected days without any day open as Monday to
  // Friday, {1, 2, 3, 4, 5}, while the weekday rule falls back to the weekday of its scheduled
  // time, here {3}. Days count from Sunday as 0.
  Item selected = item("bob@example.com", "alice", 0, Item::kSelectedDays);
  selected.setSelectedDaysForSchedule(std::vector<std::int64_t>{});
  Item weekdays = item("bob@example.com", "alice", 1, Item::kWeekdays);  // 2027-03-10 is a Wednesday
  weekdays.setSelectedDaysForSchedule(std::vector<std::int64_t>{});
  Item monthly = item("carol@example.com", "alice", 0, Item::kMonthly);
  // The day of the month on the sheet comes from the scheduled time, so the 17th must show up in
  // the last case. The other cases expect 10, the day of their own time, with the day field
  // disabled.
  monthly.setScheduleTime(localTime(2027, 3, 17, 8, 0));
  writeArchive({item("bob@example.com"), selected, weekdays, item("dave@example.com", "alice", 0, Item::kHourly),
                item("eve@example.com", "alice", 0, Item::kImmediate), monthly});
  auto c = make();
  // What the sheet should show for one archive row. rowOn is the ticked repeat row: 0 for daily
  // and day-based rules, 1 for hourly, 2 for immediate, 3 for monthly. An immediate job disables
  // the time, and the monthly rule is the one that enables the day of the month.
  struct Case {
    std::size_t row;
    std::optional<int> rowOn;
    std::string title;
    std::vector<std::int64_t> days;
    bool timeEnabled, monthDayEnabled;
    int monthDay;
  };
  const Case cases[] = {
      {0, 0, EditSheetState::kDailyTitle, {0, 1, 2, 3, 4, 5, 6}, true, false, 10},
      {1, 0, EditSheetState::kWeekDaysTitle, {1, 2, 3, 4, 5}, true, false, 10},
      {2, 0, EditSheetState::kWeekDaysTitle, {3}, true, false, 10},
      {3, 1, EditSheetState::kDailyTitle, {}, true, false, 10},
      {4, 2, EditSheetState::kDailyTitle, {}, false, false, 10},
      {5, 3, EditSheetState::kDailyTitle, {}, true, true, 17},
  };
  for (const Case& k : cases) {
    openOn(*c, k.row);
    const EditSheetState& s = c->editSheet().state();
    EXPECT_EQ(s.rowOn, k.rowOn) << k.row;
    EXPECT_EQ(s.firstRowTitle, k.title) << k.row;
    EXPECT_EQ(s.selectedDays(), k.days) << k.row;
    EXPECT_EQ(s.timeEnabled, k.timeEnabled) << k.row;
    EXPECT_EQ(s.monthDayEnabled, k.monthDayEnabled) << k.row;
    EXPECT_EQ(s.monthDay, k.monthDay) << k.row;
    // Closes the sheet before the next row, so that the check in openOn proves a new opening and
    // not the one left from the previous case.
    c->cancelSchedulerEditWindow();
    EXPECT_FALSE(view->sheetOpen);
  }
}

TEST_F(SchedulerControllerTest, TheDailyRowClickedTwiceSelectsThenClearsTheDays) {
  writeArchive({item("bob@example.com", "alice", 0, Item::kHourly)});
  auto c = make();
  openOn(*c, 0);
  // The flag is reached through the class and not through one sheet, so it can carry a value over
  // from an earlier click or test. Setting it after the opening and before the first click makes
  // that click the one that selects the days.
  ScheduleEditSheet::dailyFlag() = false;
  auto& sheet = c->editSheet();
  sheet.clickRow(EditSheetState::kRepeatRow, clock_->systemNow());
  EXPECT_EQ(sheet.state().selectedDayCount(), 7);
  EXPECT_EQ(sheet.item().frequency(), Item::kDaily);
  sheet.clickRow(EditSheetState::kRepeatRow, clock_->systemNow());
  // The second click on the same row takes the days from 7 to 0 but leaves the time controls
  // usable. Both clicks go through clickRow, so the order of the two checks matters.
  EXPECT_EQ(sheet.state().selectedDayCount(), 0);
  EXPECT_TRUE(sheet.enableTimeControls());
}

TEST_F(SchedulerControllerTest, ThreeDaysPickedAreStoredAsWeekDays) {
  writeArchive({item("bob@example.com")});
  auto c = make();
  openOn(*c, 0);
  auto& s = c->editSheet().state();
  // Opening a daily job ticks all seven days, so they are cleared before three are picked.
  // Otherwise the count would stay at seven and the rule would remain daily.
  s.setAllDays(false);
  for (int d : {1, 3, 5}) s.days[static_cast<std::size_t>(d)] = true;
  // The test writes the day array directly, which tells the sheet nothing. This call makes it work
  // out the title and the ticked row from the array again, and it must follow such a write before
  // the update.
  c->editSheet().daysChanged();
  EXPECT_EQ(s.firstRowTitle, EditSheetState::kWeekDaysTitle);
  // The clock stands at Wednesday 10 March, 10:00, and the time picked is 9:00 that day. Of the
  // days {1, 3, 5}, Wednesday has gone by and Monday would be the 15th, so Friday the 12th at 9:00
  // is the next run.
  s.time = localTime(2027, 3, 10, 9, 0);
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  const auto items = archived();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].frequency(), Item::kSelectedDays);
  EXPECT_EQ(items[0].selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_EQ(describe(items[0].scheduleTime()), describe(localTime(2027, 3, 12, 9, 0))) << "Wednesday 9:00 passed: Friday";
  EXPECT_FALSE(view->sheetOpen);
  EXPECT_TRUE(c->refreshTimerRuns() || !view->visible);
}

TEST_F(SchedulerControllerTest, AMonthlyDateIsClampedToItsMonthAndMovesOnWhenPast) {
  // One picked day of the month against one present moment. The picked day is cut to the length of
  // the month first and then compared with the clock. If that moment has passed, the next month
  // starts again from the picked day: on 30 April at 10:00 day 31 becomes 30 April 9:00, which is
  // past, and the result is 31 May, not 30 May.
  struct Case {
    const char* name;
    Time now;
    int day;
    Time stored;
  };
  const Case cases[] = {
      {"ahead this month", localTime(2027, 3, 10, 10, 0), 20, localTime(2027, 3, 20, 9, 0)},
      {"past: next month", localTime(2027, 3, 10, 10, 0), 5, localTime(2027, 4, 5, 9, 0)},
      {"the 31st in April", localTime(2027, 4, 10, 10, 0), 31, localTime(2027, 4, 30, 9, 0)},
      {"the 31st, April's passed", localTime(2027, 4, 30, 10, 0), 31, localTime(2027, 5, 31, 9, 0)},
  };
  for (const Case& k : cases) {
    // The clock moves before the controller is made and the sheet is opened, so that opening and
    // update see the same present moment.
    clock_->setSystemNow(k.now);
    writeArchive({item("bob@example.com")});
    auto c = make();
    openOn(*c, 0);
    auto& sheet = c->editSheet();
    // Opening the day popup is what selects the monthly rule here; the job was daily when the
    // sheet opened, and it is stored as monthly below.
    sheet.popupWillPop();
    EXPECT_TRUE(sheet.enableTimeControls());
    // The date part is deliberately 1 March, which none of the expected results contain. It shows
    // that the field gives just the time of day, 9:00, and that the date comes from monthDay and
    // the clock.
    sheet.state().time = localTime(2027, 3, 1, 9, 0);
    sheet.state().monthDay = k.day;
    ASSERT_TRUE(c->updateSchedulerEditWindow()) << k.name;
    const auto items = archived();
    ASSERT_EQ(items.size(), 1u) << k.name;
    EXPECT_EQ(items[0].frequency(), Item::kMonthly) << k.name;
    EXPECT_EQ(items[0].status(), Item::kScheduled) << k.name;
    EXPECT_EQ(describe(items[0].scheduleTime()), describe(k.stored)) << k.name;
  }
}

TEST_F(SchedulerControllerTest, NoRepeatRowDeletesTheItemUnlessItStartedMeanwhile) {
  writeArchive({item("bob@example.com"), item("carol@example.com")});
  auto c = make();
  openOn(*c, 0);
  c->editSheet().state().setAllDays(false);
  c->editSheet().daysChanged();
  // With no day left the sheet has no ticked repeat row, and an update in that state means
  // deleting the job. The ASSERT matters because with a row still ticked the next call would store
  // the job instead.
  ASSERT_FALSE(c->editSheet().state().rowOn);
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  auto items = archived();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].velmorUserName(), "carol@example.com");

  // Row 0 is now carol, since bob's job is gone and the table has been reloaded by the update.
  openOn(*c, 0);
  // The file changes behind the open sheet, without a reload, as when the job starts while the
  // user is looking at it. The sheet still knows the job as waiting, so the delete has to go by
  // the status in the archive. The update returns true although the job is kept.
  writeArchive({item("carol@example.com", "alice", 0, Item::kDaily, Item::kInProgress)});
  c->editSheet().state().rowOn.reset();
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  EXPECT_EQ(archived().size(), 1u) << "it runs: kept";
}

TEST_F(SchedulerControllerTest, NoRepeatRowDeletesTheOpenedJobNotTheAccountsOtherOneOfTheSameRule) {
  // One account's online and local backups, both daily: the sheet opened on the local one removes it.
  writeArchive({item("bob@example.com", "alice", 0), item("bob@example.com", "alice", 1)});
  auto c = make();
  // The two jobs share account, user and rule and differ in the backup type alone. The delete
  // therefore has to carry the type as well; matching on the rest would find row 0 first and
  // remove the online backup.
  openOn(*c, 1);
  c->editSheet().state().rowOn.reset();
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  const auto items = archived();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].backupType(), 0u) << "the online backup stays";
}

TEST_F(SchedulerControllerTest, TheSheetSetsTheMultipleComputerDestination) {
  // Covers three states of the setting: on with a folder name, on without one, and no entry for
  // the account. The expected destinations are the stored name, a fixed default name, and the
  // item's own value left as it was. The switch is stored as the text "1", not as a boolean.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      value("MultiplePCStateFilePath"),
      PlistValue(PlistDict{{"bob@example.com", PlistValue(PlistDict{{"EnableMultipleMacBackupKey", PlistValue(std::string("1"))},
                                                                    {"MultipleMacFolderName", PlistValue(std::string("Laptop"))}})},
                           {"carol@example.com", PlistValue(PlistDict{{"EnableMultipleMacBackupKey", PlistValue(std::string("1"))}})}})));
  writeArchive({item("bob@example.com"), item("carol@example.com"), item("dave@example.com")});
  auto c = make();
  // One controller saves the rows one after another. This works because an ordinary update leaves
  // a job in its place, so rows 1 and 2 still mean carol and dave after the saves before them.
  for (std::size_t row : {0, 1, 2}) {
    openOn(*c, row);
    ASSERT_TRUE(c->updateSchedulerEditWindow());
  }
  const auto items = archived();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].destination(), "Laptop");
  EXPECT_EQ(items[1].destination(), "MyDunmeer") << "on without a name";
  EXPECT_EQ(items[2].destination(), Item().destination()) << "no entry: unchanged";
}

TEST_F(SchedulerControllerTest, AOnceItemEditedIntoADailyOneReplacesTheAccountsOnceItems) {
  // Two immediate jobs of one account that differ in the backup type, and one of another account.
  // Turning the first into a daily job removes both of bob's and adds the daily one at the end, so
  // three items become two, with carol's first.
  Item first = item("bob@example.com", "alice", 0, Item::kImmediate);
  Item second = item("bob@example.com", "alice", 1, Item::kImmediate);
  writeArchive({first, second, item("carol@example.com", "alice", 0, Item::kImmediate)});
  auto c = make();
  openOn(*c, 0);
  EXPECT_TRUE(c->shouldEditOnceJob());
  // Reset so that this single click ticks the days; with a flag left from elsewhere it could clear
  // them, and an update without a repeat row deletes the job.
  ScheduleEditSheet::dailyFlag() = false;
  c->editSheet().clickRow(EditSheetState::kRepeatRow, clock_->systemNow());
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  const auto items = archived();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].velmorUserName(), "carol@example.com");
  EXPECT_EQ(items[1].velmorUserName(), "bob@example.com");
  EXPECT_EQ(items[1].frequency(), Item::kDaily);
}

TEST_F(SchedulerControllerTest, AnAddressProblemKeepsTheSheetOpenAndChangesNothing) {
  writeArchive({item("bob@example.com")});
  auto c = make();
  // The raw bytes are compared instead of the parsed items, so that even a rewrite with equal
  // contents would be noticed.
  const std::string before =
      platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
  openOn(*c, 0);
  c->editSheet().setEmailOn(true);
  struct Case {
    const char* emails;
    const char* message;
  };
  // An empty field and a bad address have separate messages. One bad entry in a list is enough to
  // refuse it, even though the first address is good.
  for (const Case& k : {Case{"", "Enter an email address to receive the email notification"},
                        Case{"bob@example.com,not an address", "Provide a valid email address"}}) {
    c->editSheet().state().emails = k.emails;
    EXPECT_FALSE(c->updateSchedulerEditWindow());
    EXPECT_EQ(panels.back(), k.message);
    EXPECT_TRUE(view->sheetOpen);
    EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(), before);
  }
  c->editSheet().state().emails = "bob@example.com, carol@example.com";
  c->editSheet().state().emails = "bob@example.com,carol@example.com";
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  EXPECT_EQ(archived().at(0).emailids(), "bob@example.com,carol@example.com");
  EXPECT_TRUE(archived().at(0).sendEmailNotification());
}

TEST_F(SchedulerControllerTest, TheSheetReadsAndStoresTheCutoffOfTheItemsTarget) {
  const std::string file = dir.path() + "/accounts/bob@example.com/NotificationDetails.plist";
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  const Time stored = localTime(2027, 3, 10, 23, 0), picked = localTime(2027, 3, 10, 22, 15);
  // The file holds the online keys and one unrelated key, but no local ones. So row 0 must open
  // with the cut-off on at 23:00 and row 1 with it off, although both jobs belong to the same
  // account and share this file.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      file, PlistValue(PlistDict{{"EnableCutoffTimeKey", PlistValue(true)},
                                 {"CutoffTimeKey", PlistValue(platform::PlistDate{stored})},
                                 {"EmailNotificationKey", PlistValue(std::int64_t{1})}})));
  writeArchive({item("bob@example.com"), item("bob@example.com", "alice", 1)});
  auto c = make();
  // Backup type 0 uses the plain key names and type 1 the ones beginning with "Local". Reading or
  // writing the wrong pair would change the cut-off of the account's other backup.
  struct Case {
    std::size_t row;
    bool openedOn;
    const char *enabledKey, *timeKey;
  };
  for (const Case& k : {Case{0, true, "EnableCutoffTimeKey", "CutoffTimeKey"},
                        Case{1, false, "LocalEnableCutoffTimeKey", "LocalCutoffTimeKey"}}) {
    openOn(*c, k.row);
    EXPECT_EQ(c->editSheet().state().cutoffOn, k.openedOn) << k.enabledKey;
    if (k.openedOn) {
      EXPECT_EQ(c->editSheet().state().cutoff, stored);
    }
    // An empty address refuses the update: the cut-off file stays as it was.
    const std::string before =
        platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value();
    c->editSheet().setEmailOn(true);
    c->editSheet().state().emails = "";
    // The cut-off edits are made before the refused update, so the refusal has something to lose:
    // if the cut-off were written ahead of the address check, the file would already differ. The
    // sheet stays open, and the same edits go through once the address is filled in.
    c->editSheet().state().cutoffOn = true;
    c->editSheet().state().cutoff = picked;
    EXPECT_FALSE(c->updateSchedulerEditWindow());
    EXPECT_EQ(platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value(), before)
        << k.enabledKey;
    c->editSheet().state().emails = "bob@example.com";
    ASSERT_TRUE(c->updateSchedulerEditWindow());
    const auto details = platform::PropertyList::readDictionary(file);
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->at(k.enabledKey).boolValue());
    ASSERT_TRUE(details->at(k.timeKey).asDate());
    EXPECT_EQ(details->at(k.timeKey).asDate()->time, picked);
    EXPECT_EQ(details->at("EmailNotificationKey").intValue(), 1) << "the other keys stay";
  }
}

// --- The form beside the table ---

TEST_F(SchedulerControllerTest, TheFormsBoxesGiveTheRuleAndShowEachItem) {
  // The rule that the boxes stand for. Immediate wins by itself, seven days are daily, one to six
  // are selected days, and no box gives no rule, which a save takes as "remove the job". The title
  // depends on the number of days alone, so 0 and 7 share one.
  struct Rule {
    bool immediate, daily;
    int days;
    std::optional<std::uint32_t> frequency;
    const char* title;
  };
  for (const Rule& r : {Rule{true, false, 0, Item::kImmediate, "Daily schedule"},
                        Rule{false, true, 7, Item::kDaily, "Daily schedule"},
                        Rule{false, true, 3, Item::kSelectedDays, "Week-Day(s)"},
                        Rule{false, true, 1, Item::kSelectedDays, "Week-Day(s)"},
                        Rule{false, false, 0, std::nullopt, "Daily schedule"}}) {
    EXPECT_EQ(ScheduleForm::frequencyFor(r.immediate, r.daily, r.days), r.frequency) << r.days;
    EXPECT_STREQ(ScheduleForm::dailyTitle(r.days), r.title) << r.days;
  }

  Item picked = item("bob@example.com", "alice", 0, Item::kSelectedDays);
  // 9 is not a day of the week and 5 comes before 1. The form has one box per day, so the result
  // is {1, 5}: the stray value is dropped and the order is that of the boxes.
  picked.setSelectedDaysForSchedule(std::vector<std::int64_t>{5, 1, 9});
  // The same empty list opens the edit sheet on Monday to Friday, but leaves the form without any
  // box ticked. The two places treat it differently, so one must not be used to predict the other.
  Item none = item("bob@example.com", "alice", 0, Item::kSelectedDays);
  none.setSelectedDaysForSchedule(std::vector<std::int64_t>{});
  struct Shown {
    Item item;
    bool immediate, daily;
    std::vector<std::int64_t> days;
  };
  const std::vector<std::int64_t> all{0, 1, 2, 3, 4, 5, 6};
  // The form has no box for hourly or monthly, so both appear as daily with all seven days. That
  // display loses the real rule, which is why a save may take the rule from the boxes only after
  // the user has changed them.
  const Shown shown[] = {
      {item("bob@example.com", "alice", 0, Item::kImmediate), true, false, {}},
      {item("bob@example.com", "alice", 0, Item::kHourly), false, true, all},
      {item("bob@example.com", "alice", 0, Item::kMonthly), false, true, all},
      {picked, false, true, {1, 5}},
      {none, false, false, {}},
  };
  for (const Shown& k : shown) {
    const ScheduleFormState f = ScheduleForm::fill(k.item, "alice");
    EXPECT_EQ(f.immediate, k.immediate) << k.item.frequency();
    EXPECT_EQ(f.daily, k.daily) << k.item.frequency();
    EXPECT_EQ(f.selectedDays(), k.days) << k.item.frequency();
    EXPECT_EQ(f.time, k.item.scheduleTime());
  }
}

TEST_F(SchedulerControllerTest, AFormSaveKeepsTheRuleUnlessTheRepeatBoxesChanged) {
  Item hourly = item("bob@example.com", "alice", 0, Item::kHourly);
  // The form shows this job as daily with seven days, while it is stored as hourly with {3}. If a
  // save of the e-mail part took over the boxes, both the rule and the day list would change.
  hourly.setSelectedDaysForSchedule(std::vector<std::int64_t>{3});
  writeArchive({hourly, item("carol@example.com")});
  auto c = make();
  view->row = 0;
  c->updateUIForSelectedItem();

  // Only the e-mail part changes: the hourly item stays hourly.
  c->form().emailOn = true;
  c->form().emails = "bob@example.com";
  // The form's fields are plain data, so writing them tells the controller nothing. The matching
  // "changed" call marks which part is to be saved; here the schedule part stays unmarked and must
  // come through untouched.
  c->emailSettingsChanged();
  // Drops the events of the set-up, so that the first and last entries below belong to this save.
  events.clear();
  ASSERT_TRUE(c->saveChanges());
  Item saved = archived().at(0);
  EXPECT_EQ(saved.frequency(), Item::kHourly);
  EXPECT_EQ(saved.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{}), std::vector<std::int64_t>{3});
  EXPECT_EQ(saved.emailids(), "bob@example.com");
  EXPECT_TRUE(saved.sendEmailNotification());
  EXPECT_EQ(events.front(), "post updateSchedularUI");
  EXPECT_EQ(events.back(), "post updateSchedularUI") << "the save announces once more at its end";
  EXPECT_FALSE(c->isEmailChanged());

  // The repeat boxes give the rule: two days, all seven, then immediate; the time of day is the field's.
  struct Case {
    bool immediate;
    std::vector<int> days;
    std::uint32_t frequency;
  };
  for (const Case& k : {Case{false, {1, 4}, Item::kSelectedDays}, Case{false, {0, 1, 2, 3, 4, 5, 6}, Item::kDaily},
                        Case{true, {}, Item::kImmediate}}) {
    // Each round selects the row and refills the form first, because the boxes still hold the
    // previous round's choices.
    view->row = 0;
    c->updateUIForSelectedItem();
    auto& f = c->form();
    f.days.fill(false);
    for (int d : k.days) f.days[static_cast<std::size_t>(d)] = true;
    f.daily = !k.days.empty();
    f.immediate = k.immediate;
    f.time = localTime(2027, 3, 10, 21, 30);
    // The argument says that the repeat boxes changed, so the rule is taken from them. Tests that
    // change just the time pass false, and the stored rule stays.
    c->scheduleSettingsChanged(true);
    ASSERT_TRUE(c->saveChanges()) << k.frequency;
    saved = archived().at(0);
    EXPECT_EQ(saved.frequency(), k.frequency);
    std::vector<std::int64_t> days(k.days.begin(), k.days.end());
    EXPECT_EQ(saved.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{}), days) << k.frequency;
    const std::tm at = ScheduleDates::fields(saved.scheduleTime());
    // Compares minutes of the day, 21 * 60 + 30 = 1290, and leaves the date out because that
    // depends on the rule: {1, 4} contains no Wednesday, the day the clock stands on.
    EXPECT_EQ(at.tm_hour * 60 + at.tm_min, 21 * 60 + 30) << k.frequency;
    EXPECT_EQ(archived().at(1).velmorUserName(), "carol@example.com") << "the other item stays";
  }
  // An immediate job saved from the form takes the time in the field, 21:30. Ticking the box
  // through immidiatelyRunSchedule stores the present moment instead.
  EXPECT_EQ(describe(archived().at(0).scheduleTime()), describe(localTime(2027, 3, 10, 21, 30)))
      << "immediate: today at the field's time";

  // Both boxes off: the waiting item goes.
  c->form().immediate = false;
  c->form().daily = false;
  c->form().days.fill(false);
  c->scheduleSettingsChanged(true);
  ASSERT_TRUE(c->saveChanges());
  ASSERT_EQ(archived().size(), 1u);
  EXPECT_EQ(archived().at(0).velmorUserName(), "carol@example.com");
}

TEST_F(SchedulerControllerTest, AnAddressProblemKeepsThePendingFormEdits) {
  writeArchive({item("bob@example.com")});
  auto c = make();
  view->row = 0;
  c->updateUIForSelectedItem();
  const std::string before =
      platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
  c->form().time = localTime(2027, 3, 10, 22, 0);
  // A schedule edit waits next to the faulty e-mail edit. The save is all or nothing: a bad
  // address also holds back the new time, and the archive bytes stay the same.
  c->scheduleSettingsChanged(false);
  c->form().emailOn = true;
  c->emailSettingsChanged();
  struct Case {
    const char* emails;
    const char* message;
  };
  // The last address is refused for its one-letter ending. It also stands behind a ";", so the
  // list is split there before the addresses are checked.
  for (const Case& k : {Case{"", "Enter an email address to receive the email notification"},
                        Case{"bob@example.com,not an address", "Please enter valid email address"},
                        Case{"bob@example.com;carol@example.c", "Please enter valid email address"}}) {
    c->form().emails = k.emails;
    EXPECT_FALSE(c->saveChanges());
    EXPECT_EQ(panels.back(), k.message);
    EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(), before);
    EXPECT_TRUE(c->isScheduleChanged() && c->isEmailChanged()) << "the edits still wait";
    // A refresh meanwhile keeps them too.
    c->reloadSchedules();
    EXPECT_EQ(c->form().time, localTime(2027, 3, 10, 22, 0));
  }
  // ";" between addresses is taken as ",", and a blank before an address is no fault.
  c->form().emails = "bob@example.com; carol@example.org";
  ASSERT_TRUE(c->saveChanges());
  EXPECT_EQ(describe(archived().at(0).scheduleTime()), describe(localTime(2027, 3, 10, 22, 0)));
  // The ";" is replaced by "," and the blank after it is stored as typed, so "a; b" becomes "a,
  // b".
  EXPECT_EQ(archived().at(0).emailids(), "bob@example.com, carol@example.org");
}

TEST_F(SchedulerControllerTest, TheSavePromptClearsTheFlagsOnYesAndOnNo) {
  writeArchive({item("bob@example.com"), item("carol@example.com")});
  auto c = make();
  struct Case {
    int answer;
    bool saved;
  };
  // In this question 0 drops the edits and 1 saves them. Both answers clear the two flags;
  // otherwise the same question would come back at each later prompt.
  for (const Case& k : {Case{0, false}, Case{1, true}}) {
    // The same controller serves both rounds, so the file and the table are put back to 20:00
    // first. That lets the second round tell a real save at 23:00 from the starting value.
    writeArchive({item("bob@example.com"), item("carol@example.com")});
    c->reloadSchedules();
    view->row = 0;
    c->updateUIForSelectedItem();
    c->form().time = localTime(2027, 3, 10, 23, 0);
    c->scheduleSettingsChanged(false);
    c->emailSettingsChanged();
    answers = {k.answer};
    const std::size_t asked = panels.size();
    c->savePrompt();
    ASSERT_EQ(panels.size(), asked + 1);
    EXPECT_EQ(panels.back(), "Do you want to save the changes?");
    EXPECT_FALSE(c->isScheduleChanged() || c->isEmailChanged()) << k.answer;
    EXPECT_EQ(describe(archived().at(0).scheduleTime()),
              describe(k.saved ? localTime(2027, 3, 10, 23, 0) : localTime(2027, 3, 10, 20, 0)));
    // Nothing is queued for this call. With the flags cleared no question may appear, so the count
    // stays at one more than before the first prompt.
    c->savePrompt();
    EXPECT_EQ(panels.size(), asked + 1) << "nothing pending: nothing asked";
  }
  // E-mail edits alone do not ask; they are dropped.
  c->emailSettingsChanged();
  const std::size_t asked = panels.size();
  c->savePrompt();
  EXPECT_EQ(panels.size(), asked);
  EXPECT_FALSE(c->isEmailChanged());
}

TEST_F(SchedulerControllerTest, ARunningJobsQuestionsChangeAndStopItOnlyOnYes) {
  // Two ways of changing a running job, each with a refusal and a consent. Switching the boxes off
  // asks whether to stop and delete it, and a new time asks whether to modify it. Here 0 is No and
  // 1 is Yes.
  struct Case {
    const char* name;
    bool boxesOff;
    int answer;
  };
  for (const Case& k : {Case{"remove, no", true, 0}, Case{"remove, yes", true, 1}, Case{"modify, no", false, 0},
                        Case{"modify, yes", false, 1}}) {
    writeArchive({item("bob@example.com", "alice", 0, Item::kDaily, Item::kInProgress), item("carol@example.com")});
    ASSERT_TRUE(platform::SecureFile::writeAtomically(stateFile(), "1", 0660).ok());
    actions.clear();
    auto c = make();
    view->row = 0;
    c->updateUIForSelectedItem();
    const std::string before =
        platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
    if (k.boxesOff) {
      c->form().daily = false;
      c->form().days.fill(false);
    } else {
      c->form().time = localTime(2027, 3, 10, 22, 45);
    }
    // True just in the case where the boxes went off. A changed time passes false, so the waiting
    // copy keeps the daily rule.
    c->scheduleSettingsChanged(k.boxesOff);
    answers = {k.answer};
    EXPECT_EQ(c->saveChanges(), k.answer == 1) << k.name;
    EXPECT_EQ(panels.back(), k.boxesOff ? VelmorSchedulerController::kStopAndDeleteQuestion
                                        : VelmorSchedulerController::kModifyQuestion)
        << k.name;
    // After No the save returns false and the edits are thrown away: the form shows the stored job
    // and the flag is cleared. This differs from a bad address, where the edits wait for another
    // try.
    if (k.answer == 0) {
      EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(),
                before)
          << k.name;
      EXPECT_EQ(readState(), "1") << k.name;
      EXPECT_TRUE(actions.empty()) << k.name;
      EXPECT_TRUE(c->form().daily) << k.name << ": the form shows the item again";
      EXPECT_FALSE(c->isScheduleChanged()) << k.name;
      continue;
    }
    EXPECT_EQ(readState(), "1") << k.name << ": the scheduler-state file is the daemon's";
    // Yes sends exactly one stop, for the deletion and for the modification alike.
    EXPECT_EQ(actions, std::vector<int>{3}) << k.name;
    const auto items = archived();
    if (k.boxesOff) {
      ASSERT_EQ(items.size(), 1u) << k.name;
      EXPECT_EQ(items[0].velmorUserName(), "carol@example.com");
    } else {
      ASSERT_EQ(items.size(), 2u) << k.name;
      // Looked up by account and not by position, because the waiting copy need not stand where
      // the running item stood.
      const auto fresh = std::find_if(items.begin(), items.end(),
                                      [](const Item& i) { return i.velmorUserName() == "bob@example.com"; });
      ASSERT_NE(fresh, items.end());
      EXPECT_EQ(fresh->status(), Item::kScheduled) << "a waiting copy takes the running item's place";
      EXPECT_EQ(fresh->frequency(), Item::kDaily);
      EXPECT_EQ(describe(fresh->scheduleTime()), describe(localTime(2027, 3, 10, 22, 45)));
    }
  }
}

TEST_F(SchedulerControllerTest, TheFormMakesTheAccountsFirstJobUnlessThePlanIsReadOnly) {
  writeLoginDetails({{"Username", PlistValue(std::string("bob@example.com"))},
                     {"VelmorUsername", PlistValue(std::string("bob@example.com"))},
                     {"DunmeerUserName", PlistValue(std::string("dunmeerBob"))},
                     {"UserAtServer", PlistValue(std::string("bob@storage.example.com"))},
                     {"serverName", PlistValue(std::string("storage.example.com"))},
                     {"quotaServername", PlistValue(std::string("quota.example.com"))}});
  auto c = make();
  // The table is empty, so there is no job to change and the form has to make one from the login
  // details. The helper runs twice because the refused save switches the daily box off again, and
  // a second save without it would have no rule to store.
  auto pickDaily = [&] {
    c->updateUIForSelectedItem();
    c->form().daily = true;
    c->form().days.fill(true);
    c->form().time = localTime(2027, 3, 10, 21, 0);
    c->scheduleSettingsChanged(true);
  };

  // The plan file is written after the controller was made and removed again before the second
  // attempt. The same controller refuses and then agrees, so the plan must be looked up at the
  // time of the save.
  const std::string plan = dir.path() + "/users/bob@example.com/UserInfo.plist";
  std::filesystem::create_directories(std::filesystem::path(plan).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(plan, PlistValue(PlistDict{{"plan_type", PlistValue(std::string("Unlimited"))},
                                                                           {"access_type", PlistValue(std::string("ReadOnly"))}})));
  pickDaily();
  EXPECT_FALSE(c->saveChanges());
  EXPECT_EQ(panels.back(), VelmorSchedulerController::kPlanRefusal);
  EXPECT_FALSE(c->form().daily) << "the daily box goes off";
  EXPECT_TRUE(archived().empty());

  std::filesystem::remove(plan);
  pickDaily();
  ASSERT_TRUE(c->saveChanges());
  auto items = archived();
  ASSERT_EQ(items.size(), 1u);
  // Built from the service's user name and the profile name given in make(): "dunmeerBob", then ":
  // ", then "alice". The account address goes to a separate field.
  EXPECT_EQ(items[0].username(), "dunmeerBob: alice");
  EXPECT_EQ(items[0].velmorUserName(), "bob@example.com");
  EXPECT_EQ(items[0].frequency(), Item::kDaily);
  EXPECT_EQ(items[0].quotaServername(), "quota.example.com");
  // The job is stored with an empty password; the archive must not receive the user's password
  // from here.
  EXPECT_EQ(items[0].password(), "");
  EXPECT_EQ(describe(items[0].scheduleTime()), describe(localTime(2027, 3, 10, 21, 0)));
}

TEST_F(SchedulerControllerTest, AnotherUsersJobKeepsItsAddressesOutOfTheFormAndIsNotChanged) {
  // Carol's job, and one of a user whose name and account both hold this user's name "alice".
  for (const auto& [account, user] : {std::pair<std::string, std::string>{"bob@example.com", "carol"},
                                      {"alice@example.com", "malice"}}) {
    SCOPED_TRACE(user);
    Item others = item(account, user);
    // The job really has e-mail on and an address. The empty fields checked below are therefore
    // the result of hiding them, not of a job without any.
    others.setSendEmailNotification(true);
    others.setEmailids(user + "@example.com");
    writeArchive({others});
    auto c = make();
    view->row = 0;
    c->updateUIForSelectedItem();
    EXPECT_FALSE(c->form().emailEnabled);
    EXPECT_FALSE(c->form().emailOn);
    EXPECT_EQ(c->form().emails, "");
    // The daemon changes only this user's jobs: the person is told, and the other job stays as it was.
    const std::string before = platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
    c->form().time = localTime(2027, 3, 10, 22, 0);
    c->scheduleSettingsChanged(false);
    // The change is sent and turned down, and the panel joins the general "not saved" text with
    // the reason given for a foreign job. Archive and notification file must both be left alone.
    EXPECT_FALSE(c->saveChanges());
    EXPECT_EQ(panels.back(), std::string(VelmorSchedulerController::kNotSavedText) + " " + ScheduleChangeClient::kNotOwn);
    EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(), before);
    EXPECT_FALSE(std::filesystem::exists(notificationFile(account))) << "the e-mail part was not this user's";
  }
}

TEST_F(SchedulerControllerTest, TheFormsEmailChoicesGoToTheNotificationFileOfTheJobsKind) {
  const std::string file = notificationFile("bob@example.com");
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      file, PlistValue(PlistDict{{"emailEnableStateOfNetworkDrive", PlistValue(std::int64_t{1})},
                                 {"emailIDsOfNetworkDrive", PlistValue(std::string("nd@example.com"))},
                                 {"notifyMeOfNetworkDrive", PlistValue(std::int64_t{1})},
                                 {"desktopNotfnState", PlistValue(std::int64_t{1})}})));
  Item restore = item("bob@example.com");
  // Schedule type 1 makes this a restore. Its backup type is 0 like that of the item before it, so
  // the schedule type has to be looked at first, or its choices would go to the online keys.
  restore.setScheduleType(1);
  writeArchive({item("bob@example.com", "alice", 2), item("bob@example.com"), restore});
  // Without a selection: the signed-in account, by its storage-service name.
  writeLoginDetails({{"VelmorUsername", PlistValue(std::string("zts@example.com"))},
                     {"Username", PlistValue(std::string("zed"))}});
  auto c = make();

  // The form shows the file's choices, not the item's (the item has e-mail off).
  view->row = 0;
  c->updateUIForSelectedItem();
  EXPECT_TRUE(c->form().emailOn);
  EXPECT_EQ(c->form().emails, "nd@example.com");
  EXPECT_EQ(c->form().notifyTag, 1);

  // A refused address writes nothing.
  const std::string before =
      platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value();
  // The ending after the "@" has no dot, so the address is refused. The row's own stored choices
  // are still valid, which makes any write to the file show up in the byte comparison.
  c->form().emails = "nd@example";
  c->emailSettingsChanged();
  EXPECT_FALSE(c->saveChanges());
  EXPECT_EQ(platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value(), before);

  // One save per kind. Backup type 2 goes to the NetworkDrive keys, an online backup to the plain
  // ones, a restore to the Restore ones, and no selection to the plain ones of the signed-in
  // account. The first case also takes the notify value from 1 to 0, so a save that skipped it
  // would be seen.
  struct Case {
    std::optional<std::size_t> row;
    const char* account;
    const char* address;
    int tag;
    const char *emailKey, *addressKey, *notifyKey;
  };
  const Case cases[] = {
      {0, "bob@example.com", "net@example.com", 0, "emailEnableStateOfNetworkDrive", "emailIDsOfNetworkDrive",
       "notifyMeOfNetworkDrive"},
      {1, "bob@example.com", "online@example.com", 1, "emailEnableState", "emailIDs", "notifyMe"},
      {2, "bob@example.com", "restore@example.com", 1, "emailEnableStateOfRestore", "emailIDsOfRestore",
       "notifyMeOfRestore"},
      {std::nullopt, "zed", "zed@example.com", 1, "emailEnableState", "emailIDs", "notifyMe"},
  };
  for (const Case& k : cases) {
    view->row = k.row;
    c->updateUIForSelectedItem();
    c->form().emailOn = true;
    c->form().emails = k.address;
    c->form().notifyTag = k.tag;
    c->emailSettingsChanged();
    ASSERT_TRUE(c->saveChanges()) << k.address;
  }
  // Read back after all four saves and not after each one. Three of them share bob's file, so this
  // also shows that a later save leaves the keys written by an earlier one alone.
  for (const Case& k : cases) {
    const auto details = platform::PropertyList::readDictionary(notificationFile(k.account));
    ASSERT_TRUE(details) << k.account;
    EXPECT_EQ(details->at(k.emailKey).intValue(), 1) << k.address;
    EXPECT_EQ(details->at(k.addressKey).stringValue(), k.address);
    EXPECT_EQ(details->at(k.notifyKey).intValue(), k.tag) << k.address;
  }
  const auto bobs = platform::PropertyList::readDictionary(file);
  EXPECT_EQ(bobs->at("desktopNotfnState").intValue(), 1) << "keys no save touched stay";
  // A save leaves the file readable and writable for its owner alone, since it holds e-mail
  // addresses.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The item keeps the same choice.
  EXPECT_EQ(archived().at(1).emailids(), "online@example.com");
  EXPECT_EQ(archived().at(1).notifyMe(), 1);
}

TEST_F(SchedulerControllerTest, TheNotifyChoicesTipGivesTheAccountsFailureThresholdWhileEmailIsOn) {
  // The path begins with "~", which has to be resolved against the home folder given in the
  // options; the test writes the file there.
  values_["AppDefaultSettings"] = "~/Velmor.plist";
  std::filesystem::create_directories(home());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      home() + "/Velmor.plist",
      PlistValue(PlistDict{{"bob@example.com", PlistValue(PlistDict{{"NotifyFaiulreValue", PlistValue(std::int64_t{10})}})},
                           {"carol@example.com", PlistValue(PlistDict{})}})));
  writeArchive({item("bob@example.com")});
  auto c = make();
  struct Case {
    const char* account;
    bool emailOn;
    bool tip;
  };
  // The tip needs both e-mail on and a threshold for the account: bob with e-mail off and carol
  // without a value give an empty text.
  for (const Case& k : {Case{"bob@example.com", true, true}, Case{"bob@example.com", false, false},
                        Case{"carol@example.com", true, false}}) {
    // The login details change while the controller lives, so the account must be read at each
    // call to notifyToolTip.
    writeLoginDetails({{"VelmorUsername", PlistValue(std::string(k.account))}});
    c->form().emailOn = k.emailOn;
    const std::string tip = c->notifyToolTip();
    if (k.tip) {
      // The two blanks before the number are part of the text that is searched for.
      EXPECT_NE(tip.find("is more than  10% of the total files"), std::string::npos) << tip;
    } else {
      EXPECT_EQ(tip, "") << k.account << k.emailOn;
    }
  }
}

TEST_F(SchedulerControllerTest, TheSheetsNotifyBoxesGiveTheNotificationFilesChoice) {
  writeArchive({item("bob@example.com", "alice", 1)});
  auto c = make();
  const std::string file = notificationFile("bob@example.com");
  struct Case {
    bool always, onFailure;
    int stored;
  };
  // Neither box ticked keeps what the file holds.
  for (const Case& k : {Case{true, false, 0}, Case{false, true, 1}, Case{false, false, 1}}) {
    openOn(*c, 0);
    c->editSheet().setEmailOn(true);
    c->editSheet().state().emails = "local@example.com";
    c->editSheet().state().notifyAlways = k.always;
    c->editSheet().state().notifyOnFailure = k.onFailure;
    ASSERT_TRUE(c->updateSchedulerEditWindow());
    const auto details = platform::PropertyList::readDictionary(file);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->at("emailEnableStateOfLocal").intValue(), 1);
    EXPECT_EQ(details->at("emailIDsOfLocal").stringValue(), "local@example.com");
    EXPECT_EQ(details->at("notifyMeOfLocal").intValue(), k.stored) << k.always << k.onFailure;
    EXPECT_EQ(details->count("emailIDs"), 0u) << "the online keys are another kind's";
  }
}

TEST_F(SchedulerControllerTest, TheImmediateBoxAppliesAtOnceAndStopsARunningJobOnlyAfterYes) {
  const std::string plan = dir.path() + "/users/bob@example.com/UserInfo.plist";
  auto readOnly = [&](bool on) {
    // The file goes first in either case, so a read-only plan cannot leak from one case into the
    // next.
    std::filesystem::remove(plan);
    if (!on) return;
    std::filesystem::create_directories(std::filesystem::path(plan).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        plan, PlistValue(PlistDict{{"plan_type", PlistValue(std::string("Unlimited"))},
                                   {"access_type", PlistValue(std::string("ReadOnly"))}})));
  };
  // Running, but marked as modified. For such a job ticking the box neither asks nor stops
  // anything, while the same job without the mark brings up the question.
  Item modified = item("bob@example.com", "alice", 0, Item::kDaily, Item::kInProgress);
  modified.setModified(1);
  // One click on the immediate box. question is the single panel expected, stopped says whether a
  // stop goes out, and unchanged asks for an archive that is the same byte for byte, as after a No
  // or a plan refusal.
  struct Case {
    const char* name;
    Item stored;
    bool on, readOnlyPlan;
    int answer;
    const char* question;  // nullptr: none asked
    bool stopped;
    std::optional<std::uint32_t> frequencyAfter;  // nullopt: the job is gone
    bool unchanged;
  };
  const Case cases[] = {
      {"running once, cleared, No", item("bob@example.com", "alice", 0, Item::kImmediate, Item::kInProgress), false,
       false, 0, VelmorSchedulerController::kStopAndDeleteQuestion, false, Item::kImmediate, true},
      {"running once, cleared, Yes", item("bob@example.com", "alice", 0, Item::kImmediate, Item::kInProgress), false,
       false, 1, VelmorSchedulerController::kStopAndDeleteQuestion, true, std::nullopt, false},
      {"running daily, ticked, No", item("bob@example.com", "alice", 0, Item::kDaily, Item::kInProgress), true, false, 0,
       VelmorSchedulerController::kStopAndStartImmediateQuestion, false, Item::kDaily, true},
      {"running daily, ticked, Yes", item("bob@example.com", "alice", 0, Item::kDaily, Item::kInProgress), true, false,
       1, VelmorSchedulerController::kStopAndStartImmediateQuestion, true, Item::kImmediate, false},
      {"running daily marked modified, ticked", modified, true, false, 1, nullptr, false, Item::kImmediate, false},
      {"waiting daily, ticked", item("bob@example.com"), true, false, 1, nullptr, false, Item::kImmediate, false},
      {"waiting daily, read-only plan", item("bob@example.com"), true, true, 1, VelmorSchedulerController::kPlanRefusal,
       false, Item::kDaily, true},
  };
  for (const Case& k : cases) {
    writeArchive({k.stored, item("carol@example.com")});
    readOnly(k.readOnlyPlan);
    ASSERT_TRUE(platform::SecureFile::writeAtomically(stateFile(), "1", 0660).ok());
    actions.clear();
    panels.clear();
    auto c = make();
    view->row = 0;
    c->updateUIForSelectedItem();
    const std::string before =
        platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
    answers = {k.answer};
    // Neither a "changed" call nor saveChanges is needed: the click itself stores the result. That
    // is why the questions about a running job have to come up inside this call.
    c->immidiatelyRunSchedule(k.on);
    if (k.question) {
      EXPECT_EQ(panels, std::vector<std::string>{k.question}) << k.name;
    } else {
      EXPECT_TRUE(panels.empty()) << k.name;
    }
    EXPECT_EQ(actions.size(), k.stopped ? 1u : 0u) << k.name;
    EXPECT_EQ(readState(), "1") << k.name << ": the scheduler-state file is the daemon's";
    if (k.unchanged) {
      EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(),
                before)
          << k.name;
    }
    const auto items = archived();
    const auto bob = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.velmorUserName() == "bob@example.com"; });
    if (!k.frequencyAfter) {
      EXPECT_EQ(bob, items.end()) << k.name;
      continue;
    }
    ASSERT_NE(bob, items.end()) << k.name;
    EXPECT_EQ(bob->frequency(), *k.frequencyAfter) << k.name;
    if (!k.unchanged) {
      // The job gets the clock's present moment, 10:00, and not the 20:00 it had before. A running
      // job that was stopped is replaced by a copy with the waiting status, so that it can be
      // started again.
      EXPECT_EQ(describe(bob->scheduleTime()), describe(localTime(2027, 3, 10, 10, 0))) << k.name << ": now";
      if (k.stopped) {
        EXPECT_EQ(bob->status(), Item::kScheduled) << k.name << ": a waiting copy";
      }
    }
    // Checked after refusals too. A tick turned down with No or by the plan has to come off the
    // box again, and a cleared box comes back when the running job is kept.
    EXPECT_EQ(c->form().immediate, *k.frequencyAfter == Item::kImmediate) << k.name << ": the form shows the job";
  }

  // No row, a read-only plan: the box goes off and nothing is made.
  writeArchive({});
  writeLoginDetails({{"Username", PlistValue(std::string("bob@example.com"))}});
  readOnly(true);
  auto c = make();
  view->row.reset();
  // Here there is no job to fall back on. The plan is checked before one is made, so the archive
  // stays empty and the call reports false.
  EXPECT_FALSE(c->immidiatelyRunSchedule(true));
  EXPECT_EQ(panels.back(), VelmorSchedulerController::kPlanRefusal);
  EXPECT_FALSE(c->form().immediate);
  EXPECT_TRUE(archived().empty());
}

TEST_F(SchedulerControllerTest, TheFormsCutoffLandsInTheCutoffFileOnlyWithASave) {
  const std::string file = dir.path() + "/accounts/bob@example.com/NotificationDetails.plist";
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  const Time stored = localTime(2027, 3, 10, 23, 0), picked = localTime(2027, 3, 10, 22, 30);
  // Only the local keys exist at first, matching the local backup in row 0. The count of the
  // online key at the end shows that the save did not create the other pair.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      file, PlistValue(PlistDict{{"LocalEnableCutoffTimeKey", PlistValue(true)},
                                 {"LocalCutoffTimeKey", PlistValue(platform::PlistDate{stored})}})));
  Item restore = item("bob@example.com", "alice", 0);
  restore.setScheduleType(1);
  writeArchive({item("bob@example.com", "alice", 1), restore});
  auto c = make();
  view->row = 0;
  c->updateUIForSelectedItem();
  EXPECT_TRUE(c->form().cutoffOn);
  EXPECT_EQ(c->form().cutoff, stored);

  // A refused save leaves the file; a save writes the local keys.
  const std::string before =
      platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value();
  // Switched off and given a new time in one go. Both values are written, so the time 22:30 is
  // kept in the file even though the cut-off is off.
  c->form().cutoffOn = false;
  c->form().cutoff = picked;
  c->cutoffSettingsChanged();
  c->form().emailOn = true;
  c->form().emails = "not an address";
  c->emailSettingsChanged();
  // The address is checked before the cut-off is written; the file still holds 23:00 and on. The
  // edit stays pending and is stored by the next save with a valid address.
  EXPECT_FALSE(c->saveChanges());
  EXPECT_EQ(platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value(), before);
  c->form().emails = "bob@example.com";
  ASSERT_TRUE(c->saveChanges());
  auto details = platform::PropertyList::readDictionary(file);
  ASSERT_TRUE(details);
  EXPECT_FALSE(details->at("LocalEnableCutoffTimeKey").boolValue());
  EXPECT_EQ(details->at("LocalCutoffTimeKey").asDate()->time, picked);
  EXPECT_EQ(details->count("EnableCutoffTimeKey"), 0u) << "the online keys are another target's";

  // A restore has no cut-off: nothing is written for it.
  const std::string saved = platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value();
  // The save for the restore succeeds and simply passes over the cut-off, although the box was
  // ticked and reported as changed.
  view->row = 1;
  c->updateUIForSelectedItem();
  c->form().cutoffOn = true;
  c->cutoffSettingsChanged();
  ASSERT_TRUE(c->saveChanges());
  EXPECT_EQ(platform::SecureFile::readAll(file, platform::SecureFile::kListFileBytes).value(), saved);
}

TEST_F(SchedulerControllerTest, ANewCutoffIsConfirmedFirstAndCancelStoresItOff) {
  const std::string file = dir.path() + "/accounts/bob@example.com/NotificationDetails.plist";
  const Time picked = localTime(2027, 3, 10, 22, 30);
  writeArchive({item("bob@example.com")});
  auto c = make();
  view->row = 0;
  // Cancel comes first and leaves the cut-off stored as off. Switching it on in the second round
  // is therefore new again and brings up the question once more.
  for (const int answer : {0, 1}) {
    c->updateUIForSelectedItem();
    c->form().cutoffOn = true;
    c->form().cutoff = picked;
    c->cutoffSettingsChanged();
    answers = {answer};
    panels.clear();
    // Cancel refuses the cut-off but not the save, so both answers return true and both write the
    // file. With 0 it is stored as off with the present time, with 1 as on at 22:30.
    ASSERT_TRUE(c->saveChanges()) << answer;
    ASSERT_EQ(panels.size(), 1u) << answer;
    // On the 24-hour clock of the sheet's cut-off field.
    EXPECT_NE(panels[0].find("You have set '22:30' as the cut-off time"), std::string::npos) << panels[0];
    const auto details = platform::PropertyList::readDictionary(file);
    ASSERT_TRUE(details) << answer;
    EXPECT_EQ(details->at("EnableCutoffTimeKey").boolValue(), answer == 1);
    EXPECT_EQ(details->at("CutoffTimeKey").asDate()->time == picked, answer == 1) << "Cancel: the time is now's";
  }
}

}  // namespace
}  // namespace velmor::monitor::schedtest
