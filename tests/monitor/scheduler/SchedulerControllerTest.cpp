// The scheduler window's rules and the edit sheet over a recording view: refusals, deletes and the state
// file, menu validation, the selection across reloads, and every repeat rule stored from the sheet.
#include "monitor/scheduler/VelmorSchedulerController.h"

#include <deque>

#include "tests/monitor/scheduler/SchedulerRig.h"

namespace velmor::monitor::schedtest {
namespace {

using platform::PlistDict;
using platform::PlistValue;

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

  bool visible = false;
  bool sheetOpen = false;
  int reloads = 0;
  int sheetAnswer = 1;
  std::optional<std::size_t> row;
  std::vector<std::string> sheets;
};

class SchedulerControllerTest : public SchedulerTest {
 protected:
  std::unique_ptr<VelmorSchedulerController> make() {
    VelmorSchedulerController::Options o;
    o.base.archivePath = archive();
    o.base.profileName = "alice";
    o.base.sendCoreOperation = [this](int action) {
      actions.push_back(action);
      return true;
    };
    o.base.trace = [this](const std::string& line) { traces.push_back(line); };
    o.resource = [this](const std::string& key) { return value(key); };
    o.home = home();
    o.clock = clock_;
    const ScheduleStore::Options store = storeOptions();
    o.isZTSUser = store.isZTSUser;
    o.sendData = store.sendData;
    o.post = store.post;
    o.linkUp = [] { return true; };
    o.ask = [this](const std::string& text, const std::string&, const std::optional<std::string>&) {
      panels.push_back(text);
      if (answers.empty()) return 1;
      const int a = answers.front();
      answers.pop_front();
      return a;
    };
    o.makeView = [this](VelmorSchedulerController&) {
      ++viewsMade;
      auto made = std::make_unique<RecordingView>();
      view = made.get();
      return made;
    };
    auto controller = std::make_unique<VelmorSchedulerController>(std::move(o));
    controller->loadNib();
    return controller;
  }
  // Opens the sheet on the row.
  void openOn(VelmorSchedulerController& c, std::size_t row) {
    view->row = row;
    c.editSchedule();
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
  EXPECT_TRUE(view->sheets.empty() && panels.empty()) << "an empty list: nothing to say";

  writeArchive({item("bob@example.com"), item("carol@example.com", "alice", 0, Item::kDaily, Item::kInProgress)});
  c->reloadSchedules();
  view->row.reset();
  c->editSchedule();
  c->deleteSchedule();
  EXPECT_EQ(view->sheets, std::vector<std::string>{"Select the scheduled job that you wish to edit."});
  EXPECT_EQ(panels, std::vector<std::string>{"Select a scheduled job that you wish to delete."});

  view->row = 1;
  c->editSchedule();
  EXPECT_EQ(view->sheets.back(), "You cannot edit a scheduled job which is currently in progress.");
  EXPECT_FALSE(view->sheetOpen);
  c->deleteSchedule();
  EXPECT_EQ(panels.back(), "You cannot delete a scheduled job which is in progress.");
  EXPECT_EQ(archived().size(), 2u);
}

TEST_F(SchedulerControllerTest, ADeleteAfterYesRemovesTheRowAndClearsTheStateUnlessAnImmediateJobWaits) {
  writeArchive({item("bob@example.com"), item("bob@example.com", "alice", 1), item("carol@example.com", "carol")});
  auto c = make();
  ASSERT_TRUE(platform::SecureFile::writeAtomically(stateFile(), "2", 0660).ok());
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
  ASSERT_TRUE(platform::SecureFile::writeAtomically(stateFile(), "2", 0660).ok());
  view->row = 0;
  answers = {0};
  c->deleteSchedule();
  EXPECT_EQ(archived().size(), 1u);
  EXPECT_EQ(readState(), "2");
}

TEST_F(SchedulerControllerTest, MenuItemsFollowTheSelectedRow) {
  writeArchive({item("bob@example.com"), item("carol@example.com", "alice", 0, Item::kDaily, Item::kInProgress)});
  auto c = make();
  struct Case {
    std::optional<std::size_t> row;
    bool stop, other;
  };
  for (const Case& k : {Case{std::nullopt, false, false}, Case{0, false, true}, Case{1, true, true}}) {
    view->row = k.row;
    EXPECT_EQ(c->validateMenuItem(true), k.stop) << (k.row ? *k.row : 99);
    EXPECT_EQ(c->validateMenuItem(false), k.other) << (k.row ? *k.row : 99);
  }
  // The window's stop asks on a sheet and stops the running row.
  view->row = 0;
  view->sheetAnswer = 1;
  EXPECT_TRUE(c->stopFromWindow());
  EXPECT_EQ(actions, std::vector<int>{3});
  EXPECT_EQ(readState(), "3");
}

TEST_F(SchedulerControllerTest, TheSelectionFollowsItsItemAcrossAReload) {
  writeArchive({item("bob@example.com"), item("carol@example.com")});
  auto c = make();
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
  Item selected = item("bob@example.com", "alice", 0, Item::kSelectedDays);
  selected.setSelectedDaysForSchedule(std::vector<std::int64_t>{});
  Item weekdays = item("bob@example.com", "alice", 1, Item::kWeekdays);  // 2027-03-10 is a Wednesday
  weekdays.setSelectedDaysForSchedule(std::vector<std::int64_t>{});
  Item monthly = item("carol@example.com", "alice", 0, Item::kMonthly);
  monthly.setScheduleTime(localTime(2027, 3, 17, 8, 0));
  writeArchive({item("bob@example.com"), selected, weekdays, item("dave@example.com", "alice", 0, Item::kHourly),
                item("eve@example.com", "alice", 0, Item::kImmediate), monthly});
  auto c = make();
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
    c->cancelSchedulerEditWindow();
    EXPECT_FALSE(view->sheetOpen);
  }
}

TEST_F(SchedulerControllerTest, TheDailyRowClickedTwiceSelectsThenClearsTheDays) {
  writeArchive({item("bob@example.com", "alice", 0, Item::kHourly)});
  auto c = make();
  openOn(*c, 0);
  ScheduleEditSheet::dailyFlag() = false;
  auto& sheet = c->editSheet();
  sheet.clickRow(EditSheetState::kRepeatRow, clock_->systemNow());
  EXPECT_EQ(sheet.state().selectedDayCount(), 7);
  EXPECT_EQ(sheet.item().frequency(), Item::kDaily);
  sheet.clickRow(EditSheetState::kRepeatRow, clock_->systemNow());
  EXPECT_EQ(sheet.state().selectedDayCount(), 0);
  EXPECT_TRUE(sheet.enableTimeControls());
}

TEST_F(SchedulerControllerTest, ThreeDaysPickedAreStoredAsWeekDays) {
  writeArchive({item("bob@example.com")});
  auto c = make();
  openOn(*c, 0);
  auto& s = c->editSheet().state();
  s.setAllDays(false);
  for (int d : {1, 3, 5}) s.days[static_cast<std::size_t>(d)] = true;
  c->editSheet().daysChanged();
  EXPECT_EQ(s.firstRowTitle, EditSheetState::kWeekDaysTitle);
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
    clock_->setSystemNow(k.now);
    writeArchive({item("bob@example.com")});
    auto c = make();
    openOn(*c, 0);
    auto& sheet = c->editSheet();
    sheet.popupWillPop();
    EXPECT_TRUE(sheet.enableTimeControls());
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
  ASSERT_FALSE(c->editSheet().state().rowOn);
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  auto items = archived();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].velmorUserName(), "carol@example.com");

  openOn(*c, 0);
  writeArchive({item("carol@example.com", "alice", 0, Item::kDaily, Item::kInProgress)});
  c->editSheet().state().rowOn.reset();
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  EXPECT_EQ(archived().size(), 1u) << "it runs: kept";
}

TEST_F(SchedulerControllerTest, TheSheetSetsTheMultipleComputerDestination) {
  ASSERT_TRUE(platform::PropertyList::writeFile(
      value("MultiplePCStateFilePath"),
      PlistValue(PlistDict{{"bob@example.com", PlistValue(PlistDict{{"EnableMultipleMacBackupKey", PlistValue(std::string("1"))},
                                                                    {"MultipleMacFolderName", PlistValue(std::string("Laptop"))}})},
                           {"carol@example.com", PlistValue(PlistDict{{"EnableMultipleMacBackupKey", PlistValue(std::string("1"))}})}})));
  writeArchive({item("bob@example.com"), item("carol@example.com"), item("dave@example.com")});
  auto c = make();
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
  Item first = item("bob@example.com", "alice", 0, Item::kImmediate);
  Item second = item("bob@example.com", "alice", 1, Item::kImmediate);
  writeArchive({first, second, item("carol@example.com", "alice", 0, Item::kImmediate)});
  auto c = make();
  openOn(*c, 0);
  EXPECT_TRUE(c->shouldEditOnceJob());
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
  const std::string before = platform::SecureFile::readAll(archive()).value();
  openOn(*c, 0);
  c->editSheet().setEmailOn(true);
  struct Case {
    const char* emails;
    const char* message;
  };
  for (const Case& k : {Case{"", "Enter an email address to receive the email notification"},
                        Case{"bob@example.com,not an address", "Provide a valid email address"}}) {
    c->editSheet().state().emails = k.emails;
    EXPECT_FALSE(c->updateSchedulerEditWindow());
    EXPECT_EQ(panels.back(), k.message);
    EXPECT_TRUE(view->sheetOpen);
    EXPECT_EQ(platform::SecureFile::readAll(archive()).value(), before);
  }
  c->editSheet().state().emails = "bob@example.com, carol@example.com";
  c->editSheet().state().emails = "bob@example.com,carol@example.com";
  ASSERT_TRUE(c->updateSchedulerEditWindow());
  EXPECT_EQ(archived().at(0).emailids(), "bob@example.com,carol@example.com");
  EXPECT_TRUE(archived().at(0).sendEmailNotification());
}

}  // namespace
}  // namespace velmor::monitor::schedtest
