#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/VDTabViewController.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/widgets/VDSplitView.h"
#include "common/widgets/WindowLook.h"
#include "platform/Clock.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::app::VDTabViewController;

// The screens' answers are fields a test sets; what the tab list asks them to do is recorded in order.
struct RecordingScreens : velmor::app::TabListScreens {
  // The defaults describe a storage-service account with full access, nothing running and nothing
  // unsaved, so rows can be changed without a question until a test flips a field.
  bool storageService = true, unlimited = true, reindexing = false;
  bool settingsUnsaved = false, scheduleUnsaved = false, scheduleOnline = true, scheduleSaves = true;
  bool backupLocal = false, backupRunning = false, backupButtonUsed = false;
  bool restoreLocal = false, restoreOnlineDestination = true, restoreFirstSource = true;
  bool localRunning = false, privateCloud = false, interactive = true, guidePending = false;
  // Tests compare this list whole or look at its last entry, so both the order and the argument
  // text folded into an entry count.
  std::vector<std::string> calls;

  // The const overrides read their field at the moment of the call, so a test can change the state
  // between two steps without building a new controller.
  bool localBackupRuns() const override { return localRunning; }
  bool refreshGuidePending() const override { return guidePending; }
  bool isPrivateCloud() const override { return privateCloud; }
  bool operationsAreInteractive() const override { return interactive; }
  void saveComputerName() override { calls.push_back("saveComputerName"); }
  void markBackupProgressButtonUsed() override { calls.push_back("markBackupProgressButtonUsed"); }
  void markLocalProgressButtonUsed() override { calls.push_back("markLocalProgressButtonUsed"); }
  void frontBackupMode(bool local) override {
    calls.push_back(local ? "frontBackupMode local" : "frontBackupMode online");
  }
  void settleContainerForProgress() override { calls.push_back("settleContainerForProgress"); }
  void showLocalBackupProgress() override { calls.push_back("showLocalBackupProgress"); }
  void prepareRestoreProgressTab() override { calls.push_back("prepareRestoreProgressTab"); }
  // The item number goes into the text, which lets a test hold it against the tab index that is in
  // front at the same time.
  void showRestoreProgress(int item) override {
    calls.push_back("showRestoreProgress " + std::to_string(item));
  }
  void markRestoreGuideShown() override { calls.push_back("markRestoreGuideShown"); }
  void showRestoreRefreshGuide() override { calls.push_back("showRestoreRefreshGuide"); }
  void showScreenHelp(HelpScreen screen) override { calls.push_back("showScreenHelp " + helpName(screen)); }
  void hideScreenHelp(HelpScreen screen) override { calls.push_back("hideScreenHelp " + helpName(screen)); }
  static std::string helpName(HelpScreen screen) {
    switch (screen) {
      case HelpScreen::backup:
        return "backup";
      case HelpScreen::localBackup:
        return "local backup";
      case HelpScreen::restore:
        return "restore";
      case HelpScreen::schedule:
        return "schedule";
    }
    // Reached only for a value outside the four enumerators; the entry then ends in a bare space
    // and matches no expected call.
    return "";
  }
  bool monitorRunning = false;
  bool monitorRuns() const override { return monitorRunning; }
  void postNotification(std::string_view name) override {
    calls.push_back("postNotification " + std::string(name));
  }
  void startMonitor() override { calls.push_back("startMonitor"); }
  void openAddress(std::string_view address) override {
    calls.push_back("openAddress " + std::string(address));
  }
  void postShowSchedulerProgress() override { calls.push_back("postShowSchedulerProgress"); }
  void selectScheduleMenuItem(bool online) override {
    calls.push_back(online ? "selectScheduleMenuItem online" : "selectScheduleMenuItem other");
  }

  bool isStorageServiceAccount() const override { return storageService; }
  bool hasUnlimitedAccess() const override { return unlimited; }
  bool isReIndexInProgress() const override { return reindexing; }
  bool settingsHaveUnsavedChanges() const override { return settingsUnsaved; }
  void saveSettings() override { calls.push_back("saveSettings"); }
  // Clearing the flag here is what makes the next leave find nothing unsaved. saveSettings leaves
  // the flag alone, so after either answer it is this call that settles the matter.
  void dropSettingsChanges() override { calls.push_back("dropSettingsChanges"), settingsUnsaved = false; }
  void loadSettings() override { calls.push_back("loadSettings"); }
  bool scheduleHasUnsavedChanges() const override { return scheduleUnsaved; }
  bool saveSchedule() override {
    calls.push_back("saveSchedule");
    // The result comes from the test, and the unsaved flag is not touched: only
    // dropScheduleChangeMark clears it. A save that returns false therefore leaves the schedule
    // unsaved unless the controller drops the mark as well.
    return scheduleSaves;
  }
  void dropScheduleImmediateStart() override { calls.push_back("dropScheduleImmediateStart"); }
  void dropScheduleChangeMark() override {
    calls.push_back("dropScheduleChangeMark"), scheduleUnsaved = false;
  }
  bool scheduleBackupTypeIsOnline() const override { return scheduleOnline; }
  void showScheduleBackupType(bool shown) override {
    calls.push_back(shown ? "showScheduleBackupType 1" : "showScheduleBackupType 0");
  }
  void prepareScheduleScreen(bool guide) override {
    calls.push_back(guide ? "prepareScheduleScreen guide" : "prepareScheduleScreen");
  }
  bool backupModeIsLocal() const override { return backupLocal; }
  void chooseLocalBackupMode() override { calls.push_back("chooseLocalBackupMode"); }
  bool backupRuns() const override { return backupRunning; }
  bool backupProgressButtonUsed() const override { return backupButtonUsed; }
  void showBackupProgress(bool inFull) override {
    calls.push_back(inFull ? "showBackupProgress full" : "showBackupProgress");
  }
  void hideBackupProgressView() override { calls.push_back("hideBackupProgressView"); }
  bool restoreBrowsesLocalDisk() const override { return restoreLocal; }
  bool restoreDestinationIsOnlineAccount() const override { return restoreOnlineDestination; }
  bool restoreSourceOnFirstChoice() const override { return restoreFirstSource; }
  void rebuildRestoreDestinationControls() override { calls.push_back("rebuildRestoreDestinationControls"); }
  void refreshRestoreScreen() override { calls.push_back("refreshRestoreScreen"); }
  void reloadRemoteView() override { calls.push_back("reloadRemoteView"); }
  void displaySearchView(std::string_view text, std::string_view root) override {
    // The quotes around the root make an empty root visible, so a local search ending in '' can be
    // told from an account search ending in '/'.
    calls.push_back("displaySearchView " + std::string(text) + " in '" + std::string(root) + "'");
  }
  void displayTrashView(std::string_view text, std::string_view root) override {
    calls.push_back("displayTrashView " + std::string(text) + " in '" + std::string(root) + "'");
  }
};

// Holds the controller with everything it depends on. Members are destroyed in reverse order, so
// the window, and with it the controller that is its central widget, goes before the screens and
// the resource values it was built on.
class TabList : public ::testing::Test {
 public:
  // The values reach resource_ in the initialiser list, before the controller is created in the
  // body, so a derived fixture that needs other paths or names must pass them here rather than set
  // them later.
  explicit TabList(platform::PlistDict values = {{"ApplicationFullName", platform::PlistValue("Velmor")}})
      : resource_(values) {
    tabs_ = new VDTabViewController(screens_);
    // Takes the place of a dialog, so no test waits for a person. The number of buttons is
    // appended in brackets: a save question ends in [2], a plain notice in [1]. answer_ is read
    // when the question comes, so a test can change it between questions.
    tabs_->setAsker([this](const std::string& message, const std::vector<std::string>& buttons) {
      questions_.push_back(message + " [" + std::to_string(buttons.size()) + "]");
      return answer_;
    });
    // Plain widgets are enough as pages, since the tests look at which index is in front and not
    // at what a page contains. Each index needs a widget of its own.
    std::array<QWidget*, VDTabViewController::kTabItemCount> pages{};
    for (auto& page : pages) page = new QWidget;
    tabs_->setControllers(pages, &window_);
  }
  // Goes through the list's own selection, as a click would. Qt reports no change when the row is
  // already the current one, so tests first move to another row when they need the row's handling
  // to run.
  void choose(int row) { tabs_->getTabTableView()->setCurrentRow(row); }
  std::string placeholder() const { return tabs_->mSearchField()->placeholderText().toStdString(); }
  int item() const { return tabs_->mTabView()->currentIndex(); }
  // Leaves the field with text and marks a search as shown, from the given row.
  void searchedFrom(int row) {
    // The row has to be chosen before the search, because it is the row the search records, and
    // the field is emptied in between because text would start a real search and bring another
    // screen to the front.
    choose(row);
    tabs_->mSearchField()->clear();
    tabs_->search();  // an empty search only records the row
  }

  testsupport::TestResource resource_;
  RecordingScreens screens_;
  QMainWindow window_;
  VDTabViewController* tabs_;
  std::vector<std::string> questions_;
  // In the questions about unsaved changes 1 stands for saving and 0 for not saving.
  int answer_ = 1;
};

// Four rows stand in front of seven tab items, so a row number is not always the item number. Rows
// 0 to 3 normally show items 0 to 3; the tests below reach item 4 by a search, item 5 through the
// trash and item 6 through a local backup.
TEST_F(TabList, FourRowsOverSevenScreensWithTheBackupScreenInFront) {
  EXPECT_EQ(tabs_->getTableViewDataSource(),
            (std::vector<std::string>{"Backup", "Restore", "Scheduler", "Settings"}));
  EXPECT_EQ(tabs_->mTabView()->count(), 7);
  EXPECT_EQ(tabs_->getTabTableView()->currentRow(), 0);
  EXPECT_EQ(item(), 0);
  EXPECT_EQ(window_.centralWidget(), tabs_);
  EXPECT_EQ(placeholder(), "Search your account");

  tabs_->setMShowLocalBackupTab(true);  // a storage-service account keeps all four
  EXPECT_FALSE(tabs_->getTabTableView()->item(3)->isHidden());
  // The same setter call now hides the fourth row, because the account is no longer of the
  // storage-service kind. The row is hidden and not removed, so the other rows keep their numbers
  // and item(3) still exists.
  screens_.storageService = false;
  tabs_->setMShowLocalBackupTab(true);
  EXPECT_TRUE(tabs_->getTabTableView()->item(3)->isHidden());
}

TEST_F(TabList, TheListColumnKeepsItsPlaceBesideTheScreens) {
  window_.resize(980, 640);
  window_.show();
  // The splitter's sizes mean nothing until the window is shown and its layout has run, so the
  // events are processed before the width is read.
  QApplication::processEvents();
  velmor::widgets::VDSplitView* split = tabs_->mainSplitView();
  const int before = split->sizes().first();
  EXPECT_EQ(before, VDTabViewController::kListColumnWidth);
  QWidget* handle = split->handle(1);
  const QPointF at(handle->width() / 2.0, 100), to = at + QPointF(200, 0);
  // Press and move go straight to the splitter's handle, with the move carrying the left button as
  // held. Together they are a drag of 200 pixels to the right, which would widen the first column
  // if the handle followed the mouse.
  QMouseEvent press(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  QApplication::sendEvent(handle, &move);
  EXPECT_EQ(split->sizes().first(), before);
  window_.resize(1200, 700);
  QApplication::processEvents();
  EXPECT_EQ(split->sizes().first(), before);  // the screens take the new room
}

// Runs each state in one controller, one after another, so every round must first undo what the
// last one left. The placeholder depends on more than the row: it also follows the row the user
// came from and where the last search started.
TEST_F(TabList, EachRowAndStateGetsItsScreenAndPlaceholder) {
  struct Case {
    const char* state;
    // Brings the controller into the state before the row under test is chosen. It often moves to
    // a different row first, so that choosing c.row is a real change.
    std::function<void(TabList&)> arrange;
    int row, item;
    std::string placeholder;
  } cases[] = {
      {"backup, online mode", [](TabList& t) { t.choose(3); }, 0, 0, "Search your account"},
      {"backup, local mode", [](TabList& t) { t.choose(3), t.screens_.backupLocal = true; }, 0, 6,
       "Search your local disk"},
      {"restore of the account", [](TabList& t) { t.choose(0); }, 1, 1, "Search your account"},
      {"restore of the account after settings",
       [](TabList& t) { t.tabs_->setMLastSelectedIndex(3), t.choose(2); }, 1, 1, "Search your local disk"},
      {"restore of a local disk", [](TabList& t) { t.choose(0), t.screens_.restoreLocal = true; }, 1, 1,
       "Search your local disk"},
      {"restore of a local disk, searched there",
       [](TabList& t) { t.screens_.restoreLocal = true, t.searchedFrom(1), t.choose(0); }, 1, 1,
       "Search your local disk"},
      {"restore after a search from settings", [](TabList& t) { t.searchedFrom(3); }, 1, 1,
       "Search your account"},
      {"restore of a local disk after a search from backup",
       [](TabList& t) { t.screens_.restoreLocal = true, t.searchedFrom(0), t.choose(2); }, 1, 1,
       "Search your account"},
      {"scheduler", [](TabList& t) { t.choose(1); }, 2, 2, "Search your account"},
      {"settings", [](TabList& t) { t.choose(1); }, 3, 3, "Search your account"},
  };
  for (const auto& c : cases) {
    // Assigns fresh defaults into the same object, so the controller goes on reading the screens
    // it was built with while fields and recorded calls start over.
    screens_ = RecordingScreens{};
    // The remembered row changes the result for the restore screen: with 3 set here and row 2
    // chosen next, row 1 shows the local-disk placeholder even though restoreLocal is false. Left
    // from an earlier case, such a value could spoil the next one.
    tabs_->setMLastSelectedIndex(0);
    tabs_->mSearchField()->setText("left over");
    c.arrange(*this);
    // The field is filled a second time because arrange may have emptied it; the check on the text
    // below then speaks of the last row change alone.
    tabs_->mSearchField()->setText("left over");
    choose(c.row);
    EXPECT_EQ(item(), c.item) << c.state;
    EXPECT_EQ(placeholder(), c.placeholder) << c.state;
    // The placeholder is kept in two places, in the field and in the controller, and they must not
    // drift apart.
    EXPECT_EQ(tabs_->mLocalizablePlaceHolder(), c.placeholder) << c.state;
    // Going to row 0 or 2 empties the field, while going to row 1 or 3 keeps the typed text.
    EXPECT_EQ(tabs_->mSearchField()->text().isEmpty(), c.row == 0 || c.row == 2) << c.state;
    // Choosing a row ends a search, including one that searchedFrom marked during arrange.
    EXPECT_FALSE(tabs_->isSearch()) << c.state;
  }
}

// A refused save takes the "Changes saved" place with its reason and stays there when the notice's timer
// hides the notice; its close button, or the next save, takes it away.
TEST_F(TabList, ARefusedSaveStaysInTheSavedNoticesPlaceUntilClosed) {
  QWidget* box = tabs_->mSaveChangesNotifyBox();
  // Looks the label up again at each call, so it reads the present words and not those at the
  // start of the test.
  const auto text = [&] { return box->findChild<QLabel*>()->text().toStdString(); };
  tabs_->setSaveChangesBoxHidden(false);
  EXPECT_FALSE(box->isHidden());
  EXPECT_EQ(text(), "Changes saved");
  // The label puts "Not saved." in front of the given reason, so callers pass the reason only.
  tabs_->showSaveRefused("The backup service could not save the setting.");
  tabs_->setSaveChangesBoxHidden(true);  // the saved notice's second is over
  EXPECT_FALSE(box->isHidden());
  EXPECT_EQ(text(), "Not saved. The backup service could not save the setting.");
  tabs_->saveChangesClose();
  EXPECT_TRUE(box->isHidden());
  tabs_->showSaveRefused("Another user of this computer holds that account here.");
  // The saved notice may replace a refusal without the box being closed first, because a save that
  // landed makes the refusal out of date.
  tabs_->setSaveChangesBoxHidden(false);  // a later save that landed
  EXPECT_EQ(text(), "Changes saved");
  // Asked away at once, the words stay until they could be read, then go.
  tabs_->setSaveChangesBoxHidden(true);
  EXPECT_FALSE(box->isHidden());
  QElapsedTimer waited;
  // The wait is real time, started just after the hide request. The limit of 20,000 ms keeps the
  // loop from running for ever should the box never go.
  waited.start();
  while (!box->isHidden() && waited.elapsed() < 20'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(box->isHidden());
  // The words must stay for at least two seconds after the request, so this test cannot finish
  // faster than that.
  EXPECT_GE(waited.elapsed(), 2000);

  // A note for the person stays until closed, whatever a landed save's notice asks meanwhile.
  tabs_->showNote("A daily backup is scheduled at 20:04.", "You can change it in the Scheduler tab.");
  EXPECT_FALSE(box->isHidden());
  tabs_->setSaveChangesBoxHidden(true);
  EXPECT_FALSE(box->isHidden());
  // Only the first sentence fits the label's role; the tool tip carries both sentences joined by
  // one space.
  EXPECT_EQ(text(), "A daily backup is scheduled at 20:04.");
  EXPECT_EQ(box->findChild<QLabel*>()->toolTip().toStdString(),
            "A daily backup is scheduled at 20:04. You can change it in the Scheduler tab.");
  tabs_->saveChangesClose();
  EXPECT_TRUE(box->isHidden());
}

TEST_F(TabList, LeavingUnsavedSettingsAsksOnce) {
  struct Case {
    int answer;
    std::vector<std::string> calls;
  } cases[] = {{1, {"loadSettings", "saveSettings", "dropSettingsChanges"}},
               {0, {"loadSettings", "dropSettingsChanges"}}};
  for (const auto& c : cases) {
    choose(0);
    questions_.clear();
    screens_.calls.clear();
    answer_ = c.answer;
    choose(3);
    // Set only after row 3 is in front, because the question belongs to leaving the settings.
    // Entering them has already recorded loadSettings, which is why that call leads both expected
    // lists.
    screens_.settingsUnsaved = true;
    choose(1);
    choose(0);  // the changes were dealt with: no second question
    // One entry after two row changes proves that the second change asked nothing, and [2] that
    // the question offered two buttons.
    EXPECT_EQ(questions_, std::vector<std::string>{"Do you want to save the changes? [2]"});
    // Passing through row 1 may reload the remote view, which has nothing to do with the settings,
    // so that entry is taken out before the lists are compared.
    std::erase(screens_.calls, "reloadRemoteView");
    EXPECT_EQ(screens_.calls, c.calls);
  }
}

// The answer decides between saving and dropping the immediate start, and the change mark is
// dropped after either, unless the save failed. The mark is the memory of unsaved edits, so
// dropping it after a failed save would lose the question on the next leave.
TEST_F(TabList, LeavingAnUnsavedScheduleSavesItOrDropsTheImmediateStart) {
  struct Case {
    int answer;
    bool saves;
    std::vector<std::string> calls;
  } cases[] = {{1, true, {"saveSchedule", "dropScheduleChangeMark"}},
               {0, true, {"dropScheduleImmediateStart", "dropScheduleChangeMark"}},
               // A save the daemon did not make keeps the edits unsaved, so the next leave asks again.
               {1, false, {"saveSchedule"}}};
  for (const auto& c : cases) {
    // Each round ends on row 0, so this is a real entry into the scheduler. The list is cleared
    // afterwards to leave out the calls that prepare the screen.
    choose(2);
    screens_.calls.clear();
    screens_.scheduleUnsaved = true;
    screens_.scheduleSaves = c.saves;
    answer_ = c.answer;
    choose(0);
    EXPECT_EQ(screens_.calls, c.calls);
  }
  // The questions are not cleared between rounds, so three means exactly one for each case.
  EXPECT_EQ(questions_.size(), 3u);
  EXPECT_TRUE(screens_.scheduleUnsaved);
  // The unsaved flag is not set again here. It is still true from the third round, whose save
  // returned false, and it alone must bring the fourth question.
  choose(2);
  screens_.calls.clear();
  screens_.scheduleSaves = true;
  choose(0);
  EXPECT_EQ(questions_.size(), 4u) << "the edits a refused save left were not asked about again";
}

TEST_F(TabList, TheSchedulerIsRefusedOnAPlanWithoutOnlineBackups) {
  // The refusal needs both conditions: no full access and a schedule of the online type.
  // scheduleOnline is still true at this point, and setting it to false further down lets the same
  // account in.
  screens_.unlimited = false;
  choose(1);
  screens_.calls.clear();
  choose(2);
  EXPECT_EQ(questions_,
            std::vector<std::string>{"Your current plan does not allow data backup for this computer. "
                                     "Contact Dunmeer support for details. [1]"});
  // The list must go back to the row it came from. Otherwise the scheduler row would look chosen
  // while the restore screen stays in front.
  EXPECT_EQ(tabs_->getTabTableView()->currentRow(), 1);
  EXPECT_EQ(item(), 1);
  // The refusal has to come before the schedule screen is prepared, so no such call may appear.
  EXPECT_EQ(std::count(screens_.calls.begin(), screens_.calls.end(), "prepareScheduleScreen"), 0);

  // Local backups are allowed on that plan.
  screens_.scheduleOnline = false;
  screens_.storageService = false;
  // Used up by the next entry into the scheduler: that one records the guide variant, and the
  // entry after it the plain one.
  tabs_->setMFirstLoginSchedulerGuideDisplay(true);
  screens_.calls.clear();
  choose(2);
  EXPECT_EQ(item(), 2);
  EXPECT_EQ(screens_.calls,
            (std::vector<std::string>{"showScheduleBackupType 0", "prepareScheduleScreen guide"}));
  choose(0);
  choose(2);  // the first-login guide shows once
  EXPECT_EQ(screens_.calls.back(), "prepareScheduleScreen");
  // Still the single question from the refusal, so neither entry with a local schedule asked
  // anything.
  EXPECT_EQ(questions_.size(), 1u);
}

// Where a search goes depends on what is in front and on the account. The account is searched from
// '/', the local disk from an empty root, and with the trash in front the same text goes to the
// trash. For an account that is not of the storage-service kind the text is wrapped, so report
// becomes *report*.
TEST_F(TabList, SearchesGoToTheAccountTheLocalDiskOrTheTrash) {
  struct Case {
    const char* state;
    bool storageService;
    std::function<void(TabList&)> arrange;
    std::string call;
    int item;
  } cases[] = {
      {"account", true, [](TabList&) {}, "displaySearchView report in '/'", 4},
      {"local disk", true,
       [](TabList& t) { t.screens_.restoreLocal = true, t.tabs_->setMLastSelectedIndex(1), t.choose(1); },
       "displaySearchView report in ''", 4},
      {"rsync account", false, [](TabList&) {}, "displaySearchView *report* in '/'", 4},
      {"trash", true, [](TabList& t) { t.tabs_->displayTrashViewForMenu(); },
       "displayTrashView report in '/'", 5},
  };
  for (const auto& c : cases) {
    choose(0);
    screens_.storageService = c.storageService;
    // Set back by hand because the local-disk case turns it on, and the cases after it expect the
    // account's root.
    screens_.restoreLocal = false;
    screens_.calls.clear();
    c.arrange(*this);
    // Typed only after arrange, since changing rows or opening the trash may empty the field.
    tabs_->mSearchField()->setText("report");
    tabs_->search();
    // Stops the test on an empty list, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(screens_.calls.empty()) << c.state;
    EXPECT_EQ(screens_.calls.back(), c.call) << c.state;
    // Results of both kinds belong to the restore row, although they are shown in items 4 and 5
    // and not in item 1.
    EXPECT_EQ(tabs_->getTabTableView()->currentRow(), 1) << c.state;
    EXPECT_EQ(item(), c.item) << c.state;
  }
}

TEST_F(TabList, AnEmptySearchOrOneDuringReIndexingShowsNothing) {
  // Starts from the scheduler, so that item 2 still being in front afterwards shows that neither
  // search moved the user.
  choose(2);
  screens_.calls.clear();
  tabs_->search();
  EXPECT_TRUE(screens_.calls.empty());
  EXPECT_EQ(item(), 2);

  screens_.reindexing = true;
  screens_.restoreFirstSource = false;
  tabs_->mSearchField()->setText("report");
  tabs_->search();
  // With text in the field the search ends in a notice with one button, before any screen is asked
  // for results.
  EXPECT_EQ(questions_,
            std::vector<std::string>{"Unable to proceed as database re-indexing is underway. [1]"});
  EXPECT_TRUE(screens_.calls.empty());
  EXPECT_EQ(item(), 2);
}

TEST_F(TabList, TheTrashOfTheMenuAndOfAnEmptyFieldShowsEverything) {
  tabs_->displayTrashViewForMenu();
  EXPECT_EQ(item(), 5);
  EXPECT_EQ(placeholder(), "Search in Trash");
  // Nothing has been typed, so the empty field turns into the pattern * and lists everything from
  // the root '/'. An empty ordinary search, by contrast, does nothing.
  tabs_->displayTrashView();
  EXPECT_EQ(screens_.calls.back(), "displayTrashView * in '/'");
  EXPECT_EQ(tabs_->getTabTableView()->currentRow(), 1);
  EXPECT_EQ(item(), 5);
}

// Here the placeholder follows the restore destination and not the source being browsed: in the
// second round it names the local disk although restoreLocal is false throughout.
TEST_F(TabList, TheRemoteViewFollowsTheRestoreDestination) {
  for (bool online : {true, false}) {
    screens_.restoreOnlineDestination = online;
    // Any text will do; it is there so that the empty field below is the work of
    // displayRemoteView.
    tabs_->mSearchField()->setText("x");
    tabs_->setMLastSelectedIndex(1);
    tabs_->displayRemoteView();
    EXPECT_EQ(placeholder(), online ? "Search your account" : "Search your local disk");
    EXPECT_TRUE(tabs_->mSearchField()->text().isEmpty());
    EXPECT_EQ(tabs_->getTabTableView()->currentRow(), 1);
  }
}

TEST_F(TabList, MiniProgressShowsABackupRunningBehindAnotherScreen) {
  // isVisible is true only when all parents are shown too, so the window must be on screen for the
  // check of the mini box.
  window_.show();
  screens_.backupRunning = true;
  choose(1);
  EXPECT_TRUE(tabs_->mBackupMiniProgressBox()->isVisible());
  EXPECT_NE(std::find(screens_.calls.begin(), screens_.calls.end(), "hideBackupProgressView"),
            screens_.calls.end());
  screens_.calls.clear();
  choose(0);
  // The progress must come first, ahead of whatever else entering the backup row asks for.
  EXPECT_EQ(screens_.calls.front(), "showBackupProgress full");

  struct Case {
    const char* text;
    bool shown;
  } cases[] = {{"75", true}, {"0", false}, {"0.5 %", false}, {" 1%", true}};
  // A value below one percent counts as no progress worth showing: "0.5 %" is hidden just like
  // "0", while " 1%" is shown in spite of its leading space and its sign. Backup and restore
  // labels follow the same rule.
  for (const auto& c : cases) {
    tabs_->setBackupMiniPercentage(c.text);
    tabs_->setRestoreMiniPercentage(c.text);
    // isHidden asks about the label itself and not its parents, so the check holds even while the
    // box around it is hidden.
    EXPECT_EQ(tabs_->backupMiniPercentage()->isHidden(), !c.shown) << c.text;
    EXPECT_EQ(tabs_->restoreMiniPercentage()->isHidden(), !c.shown) << c.text;
  }
}

TEST_F(TabList, DisabledControlsHideTheMiniBoxesAndTheUpgradeTip) {
  // Both boxes are brought up first; otherwise finding them hidden later would prove nothing.
  tabs_->setBackupMiniProgressHidden(false);
  tabs_->setRestoreMiniProgressHidden(false);
  tabs_->setControlsStatus(false);
  EXPECT_FALSE(tabs_->getTabTableView()->isEnabled());
  EXPECT_FALSE(tabs_->mSearchField()->isEnabled());
  EXPECT_TRUE(tabs_->mBackupMiniProgressBox()->isHidden());
  EXPECT_TRUE(tabs_->restoreMiniProgressBox()->isHidden());
  // The tip is emptied while the controls are disabled and has to come back with them, as the last
  // check shows.
  EXPECT_TRUE(tabs_->upgradeButton()->toolTip().isEmpty());
  tabs_->setControlsStatus(true);
  EXPECT_TRUE(tabs_->getTabTableView()->isEnabled());
  EXPECT_EQ(tabs_->upgradeButton()->toolTip(), "Upgrade to a higher storage plan");
}

// The scheduler panel's buttons shown: none of the window's buttons is a blank box without title or image.
TEST_F(TabList, NoShownButtonIsBlank) {
  window_.show();
  tabs_->displayTabHeaderButtons(true);
  QApplication::processEvents();
  int shown = 0;
  for (QPushButton* button : tabs_->findChildren<QPushButton*>()) {
    // Leaves out buttons that are hidden within the controller, since those may be blank without
    // anyone seeing it.
    if (!button->isVisibleTo(tabs_)) continue;
    ++shown;
    EXPECT_TRUE(!button->text().isEmpty() || !button->icon().isNull()) << button->objectName().toStdString();
  }
  // Without this the loop would also pass when no button was found or shown.
  EXPECT_GT(shown, 0);
  window_.hide();
}

// The version line is read below the header band of the list column, never on its lower border.
TEST_F(TabList, TheVersionLineStandsClearOfTheHeaderBand) {
  window_.resize(980, 640);
  window_.show();
  QApplication::processEvents();
  QLabel* version = tabs_->versionLabel();
  QWidget* ground = version->parentWidget();
  // The band is worked out from the parent's own rectangle, and a widget's geometry is given in
  // its parent's coordinates, so the two can be compared without mapping.
  const QRectF band = velmor::widgets::WindowLook::groundBandRect(QRectF(ground->rect()));
  EXPECT_FALSE(version->text().isEmpty());
  EXPECT_GT(version->geometry().top(), band.bottom()) << version->geometry().top() << " " << band.bottom();
  window_.hide();
}

TEST_F(TabList, TheSchedulerHeadingNamesTheItemsAccount) {
  struct Case {
    const char* heading;
    std::optional<std::string> user;
    // Derived from the heading and the user together. A scheduled heading without "is in progress"
    // reads as paused, one with it as in progress. Any other heading, or a missing user, gives an
    // empty tip; as both such cases follow ones that set a tip, they also show that an old tip is
    // cleared.
    QString toolTip;
  } cases[] = {
      {"Scheduled backup...", "ann", "Scheduled backup is paused for the account 'ann'."},
      {"Scheduled backup is in progress...", "ann", "Scheduled backup is in progress for the account 'ann'."},
      {"Scheduled restore...", "bob", "Scheduled restore is paused for the account 'bob'."},
      {"Scheduled restore is in progress...", "bob",
       "Scheduled restore is in progress for the account 'bob'."},
      {"Next backup", "ann", ""},
      {"Scheduled backup...", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    tabs_->setSchedulerMiniHeadingString(c.heading, c.user);
    EXPECT_EQ(tabs_->schedulerMiniHeading()->text(), c.heading);
    EXPECT_EQ(tabs_->schedulerMiniHeading()->toolTip(), c.toolTip) << c.heading;
  }
}

// The computer name is saved first in every case, even when nothing runs. With a running backup
// the controller then marks the button as used, brings the matching mode to the front and settles
// the container last.
TEST_F(TabList, TheBackupMiniBoxBringsTheRunningBackupToTheFront) {
  struct Case {
    const char* state;
    bool online, local, storageService;
    std::vector<std::string> calls;
    // A local backup has its own screen, item 6, only for an account that is not of the
    // storage-service kind; otherwise it shows in the backup screen, item 0. With nothing running
    // the user stays on the settings, item 3.
    int item;
  } cases[] = {
      {"online backup",
       true,
       false,
       true,
       // Choosing the backup row shows its progress already.
       {"saveComputerName", "markBackupProgressButtonUsed", "showBackupProgress full",
        "frontBackupMode online", "showBackupProgress full", "settleContainerForProgress"},
       0},
      {"local backup of an rsync account",
       false,
       true,
       false,
       {"saveComputerName", "markLocalProgressButtonUsed", "frontBackupMode local", "showLocalBackupProgress",
        "settleContainerForProgress"},
       6},
      {"local backup of a storage-service account",
       false,
       true,
       true,
       {"saveComputerName", "markLocalProgressButtonUsed", "frontBackupMode local", "showLocalBackupProgress",
        "settleContainerForProgress"},
       0},
      {"nothing running", false, false, true, {"saveComputerName"}, 3},
  };
  for (const auto& c : cases) {
    choose(3);
    tabs_->setBackupMiniProgressHidden(false);
    screens_.backupRunning = c.online;
    screens_.localRunning = c.local;
    screens_.storageService = c.storageService;
    // Cleared only now because choosing row 3 above still ran with the flags of the previous round
    // and may have recorded calls of its own.
    screens_.calls.clear();
    tabs_->showBackupProgress();
    EXPECT_EQ(screens_.calls, c.calls) << c.state;
    EXPECT_EQ(item(), c.item) << c.state;
    // The box goes away once its backup is in front, and stays up when there was no backup to
    // show.
    EXPECT_EQ(tabs_->mBackupMiniProgressBox()->isHidden(), c.online || c.local) << c.state;
    if (c.local) {
      EXPECT_EQ(placeholder(), "Search your local disk") << c.state;
    }
  }
}

TEST_F(TabList, TheRestoreMiniBoxShowsTheScreenThatRuns) {
  struct Case {
    const char* state;
    bool search, trashSearch, trashTree;
    int item;
  } cases[] = {{"search", true, false, false, 4},
               {"trash search", false, true, false, 5},
               {"trash tree restore", false, false, true, 5},
               {"restore", false, false, false, 1}};
  for (const auto& c : cases) {
    choose(2);
    screens_.calls.clear();
    tabs_->setRestoreMiniProgressHidden(false);
    // All three flags are written in every round, so a true from one case does not decide the
    // screen of the next.
    tabs_->setSearchInProgress(c.search);
    tabs_->setTrashSearchInProgress(c.trashSearch);
    tabs_->setMIsTrashTreeViewRestoreProgress(c.trashTree);
    tabs_->showRestoreProgress();
    EXPECT_EQ(item(), c.item) << c.state;
    EXPECT_EQ(screens_.calls.back(), "showRestoreProgress " + std::to_string(c.item)) << c.state;
    // The comparison yields 0 or 1, so the guide is marked exactly once for the plain restore and
    // not at all for searches or the trash.
    EXPECT_EQ(std::count(screens_.calls.begin(), screens_.calls.end(), "markRestoreGuideShown"), c.item == 1)
        << c.state;
    EXPECT_TRUE(tabs_->restoreMiniProgressBox()->isHidden()) << c.state;
  }
}

// Adds the paths of the schedule archive and the status file, which the controller reads and
// writes during these tests.
class SchedulerMiniPanel : public TabList {
 public:
  SchedulerMiniPanel() : TabList(values()) {}
  // Static because it runs while the base class is being constructed, when no member of this
  // fixture exists yet.
  static platform::PlistDict values() {
    // One folder serves all tests of this fixture in a run, so files stay between them. The lookup
    // test starts by expecting no archive, which holds only as long as no test before it writes
    // one.
    static testsupport::TempDir dir;
    return {{"ApplicationFullName", platform::PlistValue("Velmor")},
            {"SchedulerSettingsFile", platform::PlistValue(dir.file("SchedulerSettings.plist"))},
            {"SchedulerStatusInfoPath", platform::PlistValue(dir.file("SchedulesState.txt"))}};
  }
  // Reads the path back through the same table that the fixture filled, so the test does not keep
  // a second copy of the file name.
  static std::string key(const char* name) { return velmor::DKLocalizedString(std::string_view(name)); }
  // Items of the archive: one per (user name, hour).
  static velmor::VelmorScheduleItem scheduled(const std::string& user, int hour, std::uint32_t backupType) {
    velmor::VelmorScheduleItem entry;
    entry.setVelmorUserName(user);
    entry.setBackupType(backupType);
    // The base is 24 * 365 * 50 = 438,000 hours after the clock's epoch, so hour 1 gives 438,001.
    // The date has no meaning; it only has to be fixed and to differ between items.
    entry.setScheduleTime(velmor::VelmorScheduleItem::Time(std::chrono::hours(24 * 365 * 50 + hour)));
    return entry;
  }
};

TEST_F(SchedulerMiniPanel, FindsTheItemOfTheUserByItsTime) {
  const auto anyTime = velmor::VelmorScheduleItem::Time(std::chrono::hours(24 * 365 * 50));
  // A missing archive is an ordinary state and gives an empty result, not an error.
  EXPECT_FALSE(VDTabViewController::GetScheduleItemForDateAndTime(anyTime, "jdoe"));  // no archive yet
  const std::string console = velmor::DKUtility::currentConsoleUserName().value_or("");
  // A stored user name can be the bare name or the name followed by a colon and the console user.
  // A lookup for the bare name must find both forms, so one item of each is stored.
  const auto longForm = scheduled("jdoe: " + console, 1, 1);
  const auto shortForm = scheduled("jdoe", 2, 0);
  const auto other = scheduled("ann: " + console, 3, 1);
  velmor::ScheduleArchive::Entries entries{velmor::ScheduleArchive::Entry::of(longForm),
                                           velmor::ScheduleArchive::Entry::of(shortForm),
                                           velmor::ScheduleArchive::Entry::of(other)};
  // Every case below reads this archive, so the test stops here if it cannot be written.
  ASSERT_TRUE(velmor::ScheduleArchive::write(key("SchedulerSettingsFile"), entries));
  struct Case {
    std::optional<velmor::VelmorScheduleItem::Time> time;
    std::string user;
    std::optional<std::string> found;
  } cases[] = {
      {longForm.scheduleTime(), "jdoe", "jdoe: " + console},
      {shortForm.scheduleTime(), "jdoe", "jdoe"},
      {other.scheduleTime(), "jdoe", std::nullopt},
      {other.scheduleTime(), "ann: " + console, "ann: " + console},
      {shortForm.scheduleTime() + std::chrono::seconds(1), "jdoe", std::nullopt},
      {std::nullopt, "jdoe", std::nullopt},  // the panel shows no item's time
  };
  // User and time must both fit. The bare name at hour 1 finds the long form and at hour 2 the
  // short one, but at hour 3 nothing, because that item is another user's. One second past hour 2
  // also finds nothing, so times are compared exactly.
  for (const auto& c : cases) {
    const auto found = VDTabViewController::GetScheduleItemForDateAndTime(c.time, c.user);
    EXPECT_EQ(found ? std::optional<std::string>(found->velmorUserName()) : std::nullopt, c.found)
        << (c.time ? c.time->time_since_epoch().count() : -1) << " " << c.user;
  }
}

TEST_F(SchedulerMiniPanel, ADisabledScheduleOffersToEnableAllJobs) {
  window_.show();
  // The text of the status line is what makes the panel count as disabled, so it must be set
  // before the scheduler screen is opened.
  tabs_->setNextScheduleString("Backup status : Disabled");
  tabs_->showSchedulerScreen(true);
  // The pointer is used right below, so a missing popup has to end the test here.
  ASSERT_NE(tabs_->enableAllScheduledJobsPopup(), nullptr);
  EXPECT_TRUE(tabs_->enableAllScheduledJobsPopup()->isVisible());
  EXPECT_EQ(tabs_->getTabTableView()->currentRow(), 2);
  EXPECT_EQ(item(), 2);
  tabs_->enableAllScheduledJobsPopup()->findChild<QPushButton*>()->click();
  // Clicking the button writes 1 to the status file as well as closing the popup.
  EXPECT_EQ(testsupport::TempDir::read(key("SchedulerStatusInfoPath")), "1");
  EXPECT_FALSE(tabs_->enableAllScheduledJobsPopup()->isVisible());

  // Offered again, it goes when another row is chosen.
  tabs_->showSchedulerScreen(true);
  ASSERT_TRUE(tabs_->enableAllScheduledJobsPopup()->isVisible());
  choose(1);
  EXPECT_FALSE(tabs_->enableAllScheduledJobsPopup()->isVisible());
}

// Three things must hold together before the monitor is asked: a heading of a running or paused
// job, a click as the sender, and interactive operations. The cases take away one at a time; the
// scheduler is opened in all of them.
TEST_F(SchedulerMiniPanel, ARunningScheduledJobAsksTheMonitorOnlyWhenClickedBesideInteractiveOperations) {
  struct Case {
    const char* heading;
    bool sender, interactive, asks;
  } cases[] = {{"Scheduled backup is in progress...", true, true, true},
               {"Scheduled restore is in progress...", true, true, true},
               {"Backup status : Paused", true, true, true},
               {"Scheduled backup is in progress...", false, true, false},
               {"Scheduled backup is in progress...", true, false, false},
               {"Next backup", true, true, false}};
  for (const auto& c : cases) {
    screens_.calls.clear();
    screens_.interactive = c.interactive;
    tabs_->setSchedulerMiniHeadingString(c.heading, std::nullopt);
    tabs_->showSchedulerScreen(c.sender);
    EXPECT_EQ(std::count(screens_.calls.begin(), screens_.calls.end(), "postShowSchedulerProgress"), c.asks)
        << c.heading;
    // The menu item is selected last whether or not the monitor was asked.
    EXPECT_EQ(screens_.calls.back(), "selectScheduleMenuItem other");
  }
  screens_.unlimited = false;  // the plan refusal comes first
  screens_.calls.clear();
  // The loop left the scheduler row chosen. Moving to row 0 makes the next call a real attempt to
  // enter it, and gives the refusal a row to return to.
  choose(0);
  screens_.calls.clear();
  tabs_->showSchedulerScreen(true);
  EXPECT_EQ(tabs_->getTabTableView()->currentRow(), 0);
  // The list was not cleared in this test, so the one entry is the refusal and none of the earlier
  // rounds asked anything.
  EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(TabList, VisualHelpIsTheChosenRowsScreensOwn) {
  struct Case {
    int row;
    // An empty string means that no call is expected for that change: the schedule help has no
    // hiding call, and the settings row has nothing to show but still hides the local backup help.
    std::string shown, hidden;
  } cases[] = {{0, "showScreenHelp backup", "hideScreenHelp backup"},
               {1, "showScreenHelp restore", "hideScreenHelp restore"},
               {2, "showScreenHelp schedule", ""},
               {3, "", "hideScreenHelp local backup"}};
  for (const auto& c : cases) {
    choose(c.row);
    screens_.calls.clear();
    // Checking the button drives the help through its signal, as a click would, and unchecking it
    // gives the second call.
    tabs_->visualHelpButton()->setChecked(true);
    EXPECT_TRUE(tabs_->isDisplayingVisualHelp());
    tabs_->visualHelpButton()->setChecked(false);
    std::vector<std::string> expected;
    for (const auto& call : {c.shown, c.hidden})
      if (!call.empty()) expected.push_back(call);
    EXPECT_EQ(screens_.calls, expected) << c.row;
  }
  // Nothing while a backup runs.
  screens_.backupRunning = true;
  choose(0);
  screens_.calls.clear();
  // Calls the method directly, so the silence comes from the running backup and not from a button
  // that failed to change.
  tabs_->displayVisualHelp(true);
  EXPECT_TRUE(screens_.calls.empty());
}

// A backup that ended has gone back to rest before its summary asks for the guide: the screens' mark of a
// backup that ran since the guide was last decided on counts, not the running backup.
TEST_F(TabList, TheRefreshGuideIsRecordedOnlyAfterABackupRan) {
  // A running backup alone must not count. The setter asks for true but the guide stays off,
  // because refreshGuidePending still answers false.
  screens_.localRunning = true;
  tabs_->setDisplayRefreshGuide(true);
  EXPECT_FALSE(tabs_->displayRefreshGuide());
  screens_.localRunning = false;
  screens_.guidePending = true;
  tabs_->setDisplayRefreshGuide(true);
  EXPECT_TRUE(tabs_->displayRefreshGuide());
  choose(2);
  screens_.calls.clear();
  // The decision was taken when the setter ran, so taking the pending mark away now must not stop
  // the recorded guide from showing.
  screens_.guidePending = false;
  choose(1);  // the pending guide shows once
  choose(0);
  choose(1);
  EXPECT_EQ(std::count(screens_.calls.begin(), screens_.calls.end(), "showRestoreRefreshGuide"), 1);
  EXPECT_FALSE(tabs_->displayRefreshGuide());
}

TEST_F(TabList, TheLocalBackupHelpShowsOnceForTenSeconds) {
  // Time moves only when the test advances this clock, so the ten seconds are checked without
  // waiting for them.
  auto clock = std::make_shared<platform::ManualClock>();
  tabs_->setClock(clock);
  tabs_->setMShouldShowLocalVisualHelp(true);
  tabs_->showVisualHelpOfLocal();
  // The second call must add nothing: the first one has used up the permission set above.
  tabs_->showVisualHelpOfLocal();
  EXPECT_EQ(screens_.calls, std::vector<std::string>{"showScreenHelp local backup"});
  clock->advance(std::chrono::seconds(9));
  // Lets anything queued by the clock's step run before the list is read. Nine seconds must leave
  // the help up, and the tenth must take it away.
  QApplication::processEvents();
  EXPECT_EQ(screens_.calls.size(), 1u);
  clock->advance(std::chrono::seconds(1));
  QApplication::processEvents();
  EXPECT_EQ(screens_.calls.back(), "hideScreenHelp local backup");
}

// Supplies the marker path, the notification's name and the partner host that the log and logo
// shortcuts look up.
class MonitorShortcuts : public TabList {
 public:
  MonitorShortcuts() : TabList(values()) {}
  // Static and held in a function because values() needs the path before the fixture exists, while
  // the test needs the same folder later.
  static const testsupport::TempDir& folder() {
    static testsupport::TempDir dir;
    return dir;
  }
  static platform::PlistDict values() {
    // The monitor subfolder is deliberately not created here, so writing the marker also has to
    // create its folder.
    return {{"MonitorViewLogsMarkerPath", platform::PlistValue(folder().file("monitor/viewLogs"))},
            {"ViewLogs", platform::PlistValue("ViewLogs")},
            {"ApplicationName", platform::PlistValue("Velmor")},
            {"PartnerWebHost", platform::PlistValue("partners.example")}};
  }
};

TEST_F(MonitorShortcuts, TheLogWindowIsAskedOfARunningMonitorElseLeftAsAMarker) {
  // The marker is the monitor's, in a folder of the user that may not exist yet.
  const std::string marker = folder().file("monitor/viewLogs");
  screens_.monitorRunning = true;
  tabs_->viewLogsButton()->click();
  EXPECT_EQ(screens_.calls, std::vector<std::string>{"postNotification ViewLogs"});
  // A running monitor gets the notification alone. A marker left behind as well could be acted on
  // later, when the window had already been shown.
  EXPECT_FALSE(testsupport::TempDir::exists(marker));

  screens_.monitorRunning = false;
  screens_.calls.clear();
  tabs_->viewLogsFromMonitor();
  // With no monitor to notify, the request is left in the file under the same name the
  // notification would have had, and the monitor is started.
  EXPECT_EQ(testsupport::TempDir::read(marker), "ViewLogs");
  EXPECT_EQ(screens_.calls, std::vector<std::string>{"startMonitor"});
}

TEST_F(MonitorShortcuts, TheLogoOpensThePartnerPageOfTheProduct) {
  // Without a short name for addresses the path uses the application name in lower case.
  EXPECT_EQ(VDTabViewController::partnerPageAddress(), "https://partners.example/velmor/index.html");
  // This resource takes over while it is in scope, so it must still be alive when the logo is
  // clicked. Its short name goes into the path exactly as written, capitals included.
  testsupport::TestResource named{
      platform::PlistDict{{"ApplicationURLShortName", platform::PlistValue("VBackup")},
                          {"PartnerWebHost", platform::PlistValue("partners.example")}}};
  tabs_->clickLogo();
  EXPECT_EQ(screens_.calls.back(), "openAddress https://partners.example/VBackup/index.html");
}

}  // namespace
