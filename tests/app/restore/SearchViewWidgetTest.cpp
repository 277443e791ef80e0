// The search view against the storage-utility stand-in: pages of results and their texts, the empty page
// after a full one, going back through page files, failures shown, a replaced search's reports dropped,
// checks, sorting, Back, and a picture of the results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <filesystem>

#include "app/restore/SearchViewWidget.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace {

using velmor::app::SearchViewWidget;

class SearchViewWidgetTest : public ::testing::Test {
 protected:
  // The resource is built from paths inside the rig's directory, so rig has to be declared before
  // resource.
  SearchViewWidgetTest()
      : resource(platform::PlistDict{{"SearchRefFilePath", rig.standIn.dir().file("spool")},
                                     {"UserFolder", rig.standIn.dir().file("users/%@")}}) {
    velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName("ann");
    SearchViewWidget::Hooks hooks;
    hooks.utilityPath = testsupport::StandInUtility::program();
    hooks.destinationVolumeExists = [this] { return volumePresent; };
    hooks.alert = [this](const std::string& text, const std::string&) { alerts.push_back(text); };
    hooks.searchFailed = [this](const std::string& text) { failures.push_back(text); };
    hooks.displayRemoteView = [this] { ++backs; };
    // This hook and isRestoreRunning read the same flag, so setting restoreRuns means both that
    // the results are being restored and that a restore is under way.
    hooks.restoreOfResultsRuns = [this] { return restoreRuns; };
    hooks.restoreDestination = [] { return std::string("/home/ann/Velmor Restore"); };
    hooks.isRestoreRunning = [this] { return restoreRuns; };
    // Local and online restores write to separate files; the restore test reads the online list
    // back from here.
    hooks.restoreSetFiles = [this](bool local) {
      const std::string mode = local ? "local" : "online";
      return velmor::app::RestoreSetFiles{rig.standIn.dir().file(mode + "/set"),
                                          rig.standIn.dir().file(mode + "/list")};
    };
    hooks.startRestore = [this](int kind, bool local) { started.emplace_back(kind, local); };
    hooks.confirm = [this](const std::string&) { return answerYes; };
    hooks.deleteFromTree = [this](const std::string& path) { treeDeletes.push_back(path); };
    // The second argument receives an outcome for each delete that ends, whether done, failed or
    // cancelled.
    view = std::make_unique<SearchViewWidget>(
        hooks, [this](const SearchViewWidget::DeleteOutcome& outcome) { outcomes.push_back(outcome); });
    view->initializers();
  }
  // The number is padded to four digits so that the order by name is also the order of creation,
  // which the paging test depends on for which report falls on which page.
  void storeReports(int count, const char* folder = "/Docs") {
    for (int i = 0; i < count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s/report%04d.txt", folder, i);
      rig.storeFile(name, "r");
    }
  }
  // Runs the main queue until the view is idle. A failed ASSERT in a helper leaves only the
  // helper, so the calling test still goes on to its own checks.
  void waitIdle() {
    ASSERT_TRUE(rig.pump.runUntil([&] { return !view->isBusy(); }));
  }

  // Members are built in this order and destroyed in reverse: the view goes before the resource
  // and the rig it works with.
  remote_test::RemoteTestRig rig;
  testsupport::TestResource resource;
  std::unique_ptr<SearchViewWidget> view;
  bool volumePresent = true;
  bool restoreRuns = false;
  std::vector<std::string> alerts, failures;
  int backs = 0;
  std::vector<std::pair<int, bool>> started;
  bool answerYes = true;
  std::vector<std::string> treeDeletes;
  std::vector<SearchViewWidget::DeleteOutcome> outcomes;
};

TEST_F(SearchViewWidgetTest, AFullPageLeadsToTheNextAndAnEmptyOneBackToItsFile) {
  storeReports(1000);
  rig.storeFile("/Docs/.report-hidden", "h");
  // Sorts after every report, so it must turn up as the last row of the second page.
  rig.storeFile("/Docs/zreport.txt", "z");
  view->searchforPath("report", "/");
  EXPECT_EQ(view->locationText(), "[Search Location: Online Account]");
  waitIdle();
  // 1,002 matches: the hidden one counts toward the first page and is not shown.
  ASSERT_EQ(view->rows().size(), 999u);
  EXPECT_EQ(view->outputText(), "Showing 1 - 999 items");
  EXPECT_TRUE(view->nextButton()->isEnabled());
  EXPECT_FALSE(view->previousButton()->isEnabled());
  EXPECT_EQ(view->table()->rowCount(), 999);

  // The first page took the hidden file and report0000 to report0998, which leaves report0999 and
  // zreport.txt for this one.
  view->navigateContent(true);
  waitIdle();
  ASSERT_EQ(view->rows().size(), 2u);
  EXPECT_EQ(view->rows()[1].fullPath, "/Docs/zreport.txt");
  // The range is worked out from the page number, 1 * 1000 + 1, and so starts at 1001 although the
  // first page showed just 999 rows.
  EXPECT_EQ(view->outputText(), "Showing 1001 - 1002 items");
  EXPECT_FALSE(view->nextButton()->isEnabled());
  // Calls are counted from 1, so this is the second page's request. It continues after entry 1000,
  // a count that includes the hidden file.
  EXPECT_EQ(remote_test::RemoteTestRig::option(*rig.standIn.call(2), "--rowid"), "1000");

  // Back to page 0 comes from its page file: the service is not asked again.
  view->navigateContent(false);
  waitIdle();
  EXPECT_EQ(view->rows().size(), 999u);
  EXPECT_EQ(view->outputText(), "Showing 1 - 999 items");
  EXPECT_EQ(rig.standIn.callCount(), 2);
  view->navigateContent(false);  // previous on page 0 only shows the count again
  EXPECT_EQ(view->outputText(), "Showing 1 - 999 items");
  EXPECT_EQ(rig.standIn.callCount(), 2);

  // Exactly a full page, then nothing: the full page again, next off.
  std::filesystem::remove(rig.standIn.stored("ann", "/Docs/zreport.txt"));
  // With both extra files gone exactly 1000 matches remain, the one size at which a full page is
  // followed by an empty one.
  std::filesystem::remove(rig.standIn.stored("ann", "/Docs/.report-hidden"));
  view->searchforPath("report", "/");
  waitIdle();
  ASSERT_EQ(view->rows().size(), 1000u);
  EXPECT_TRUE(view->nextButton()->isEnabled());
  // This does ask for a second page. It comes back empty, and the view returns to page 0 with its
  // rows, its text and Next switched off.
  view->navigateContent(true);
  waitIdle();
  EXPECT_EQ(view->rows().size(), 1000u);
  EXPECT_EQ(view->outputText(), "Showing 1 - 1000 items");
  EXPECT_FALSE(view->nextButton()->isEnabled());
  EXPECT_EQ(view->paging().page(), 0);
}

TEST_F(SearchViewWidgetTest, NoMatchAFailureAndAReplacedSearch) {
  rig.storeFile("/Docs/a.txt", "a");
  rig.storeFile("/Docs/b.txt", "b");
  view->searchforPath("nothing-like-it", "/");
  waitIdle();
  EXPECT_EQ(view->outputText(), "Items not found");

  // A failure keeps its reason in view and hands the text to the window.
  rig.standIn.setScript("2: stderr vdzts error: index unavailable\n3: hang\n");
  // The script's numbers are call numbers. The search without a match was call 1, so this one
  // meets the failure of call 2 and the next one hangs as call 3.
  view->searchforPath("a.txt", "/");
  waitIdle();
  EXPECT_EQ(view->outputText(), "Search failed: vdzts error: index unavailable");
  ASSERT_EQ(failures.size(), 1u);

  // A search replaced while it runs reports nothing into the next one.
  view->searchforPath("a.txt", "/");
  ASSERT_TRUE(rig.standIn.waitForEvent(3, "hanging"));
  view->searchforPath("b.txt", "/");
  waitIdle();
  ASSERT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->rows()[0].fullPath, "/Docs/b.txt");
  EXPECT_EQ(view->outputText(), "Showing 1 - 1 item");
  // Stopping the replaced search is not reported as a failure: the one entry is still that of call
  // 2.
  EXPECT_EQ(failures.size(), 1u);

  // An empty text starts nothing and keeps the rows; an ejected volume stops a device search.
  const int calls = rig.standIn.callCount();
  // An empty text is turned away without an alert, as the list compared below holds the volume
  // message alone.
  view->searchforPath("", "/");
  EXPECT_EQ(view->rows().size(), 1u);
  view->setIsLocalSearch(true);
  volumePresent = false;
  view->searchforPath("b", "");
  EXPECT_EQ(alerts, (std::vector<std::string>{"Unable to proceed as destination volume ejected."}));
  EXPECT_EQ(view->rows().size(), 1u);
  // Neither refused search got as far as starting the utility.
  EXPECT_EQ(rig.standIn.callCount(), calls);
}

TEST_F(SearchViewWidgetTest, ChecksSortingAndBack) {
  // The sizes 5000, 300 and 1 run against the order of the names, so sorting by size in ascending
  // order must turn the rows round.
  rig.storeFile("/Docs/big-note.txt", std::string(5000, 'x'));
  rig.storeFile("/Docs/mid-note.txt", std::string(300, 'x'));
  rig.storeFile("/Docs/small-note.txt", "x");
  view->searchforPath("note", "/");
  waitIdle();
  ASSERT_EQ(view->rows().size(), 3u);
  // The state is 0 with nothing checked, -1 with some rows checked and 1 with all of them.
  EXPECT_EQ(view->checkAllButtonState(), 0);
  view->toggleCheckBoxState(0);
  EXPECT_EQ(view->checkAllButtonState(), -1);
  EXPECT_EQ(view->checkedItems(), (std::set<std::string>{"/Docs/big-note.txt"}));
  EXPECT_EQ(view->checkAllBox()->checkState(), Qt::PartiallyChecked);
  view->checkUncheckAllTreeNodes();  // mixed becomes on
  EXPECT_EQ(view->checkAllButtonState(), 1);
  EXPECT_EQ(view->checkedItems().size(), 3u);
  view->checkUncheckAllTreeNodes();
  EXPECT_TRUE(view->checkedItems().empty());

  // The middle size is at row 1 in either direction, and the selection must still be on that file
  // after both sorts.
  view->table()->selectRow(1);  // mid-note
  view->sortBy("Size", true);
  EXPECT_EQ(view->rows()[0].fullPath, "/Docs/small-note.txt");
  // An ASSERT, because without a current row the value would be -1 and must not be used as an
  // index further down.
  ASSERT_EQ(view->table()->currentRow(), 1);
  view->sortBy("Size", false);
  EXPECT_EQ(view->rows()[0].fullPath, "/Docs/big-note.txt");
  EXPECT_EQ(view->rows()[static_cast<std::size_t>(view->table()->currentRow())].fullPath,
            "/Docs/mid-note.txt");

  // Back while a restore of the results runs keeps them; at any other time empties them.
  restoreRuns = true;
  // The displayRemoteView hook runs on each Back, whether the rows are kept or emptied, so backs
  // ends at 2.
  view->displayRemoteView();
  EXPECT_EQ(view->rows().size(), 3u);
  restoreRuns = false;
  view->displayRemoteView();
  EXPECT_TRUE(view->rows().empty());
  EXPECT_EQ(backs, 2);
}

TEST_F(SearchViewWidgetTest, RestoresStoreTheCheckedRowsOrTheClickedRowForTheDaemon) {
  rig.storeFile("/Docs/one.txt", "1");
  rig.storeFile("/Docs/two.txt", "22");
  view->searchforPath(".txt", "/");
  waitIdle();
  ASSERT_EQ(view->rows().size(), 2u);
  using velmor::app::RestoreSetStore;
  const std::string list = rig.standIn.dir().file("online/list");

  // With nothing checked the user is told to select a file, and no restore is started.
  view->downloadButton();
  EXPECT_EQ(alerts, (std::vector<std::string>{"Please select a file that you wish to restore."}));
  EXPECT_TRUE(started.empty());

  view->toggleCheckBoxState(1);
  view->downloadButton();
  // A restore of checked rows is started as kind 7, one of a clicked row as kind 6 further down;
  // false marks it as online.
  ASSERT_EQ(started, (std::vector<std::pair<int, bool>>{{7, false}}));
  EXPECT_EQ(RestoreSetStore::restoreFiles(list), (std::vector<std::string>{"/Docs/two.txt"}));
  const auto entries = RestoreSetStore::readList(list);
  ASSERT_EQ(entries.size(), 1u);
  // two.txt holds two bytes, and the list carries the size as text.
  EXPECT_EQ(entries[0].asDict()->at("fileSize").stringValue(), "2");
  EXPECT_EQ(entries[0].asDict()->at("FileType").stringValue(), "File");
  // The restore button stays off from the start of a restore until searchRestoreEnded is called.
  // Without that call it would remain disabled.
  EXPECT_FALSE(view->restoreButton()->isEnabled());
  view->searchRestoreEnded();
  EXPECT_TRUE(view->restoreButton()->isEnabled());

  // The clicked row alone, checked or not; another restore running refuses both.
  view->downloadFileMenu(0);
  // Row 1 is still checked, yet the list then holds one.txt alone: it is written anew for the
  // clicked row, not added to.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1], std::make_pair(6, false));
  EXPECT_EQ(RestoreSetStore::restoreFiles(list), (std::vector<std::string>{"/Docs/one.txt"}));
  restoreRuns = true;
  alerts.clear();
  // Both entry points must refuse with an alert of their own, and started must not grow.
  view->downloadFileMenu(0);
  view->downloadButton();
  EXPECT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0], "Unable to proceed as another instance of the restore operation is underway.");
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(SearchViewWidgetTest, DeletesHandOnWhatWasDeletedAtEveryEnd) {
  using Kind = SearchViewWidget::DeleteOutcome::Kind;
  for (const char* name : {"/Docs/a.txt", "/Docs/b.txt", "/Docs/c.txt"}) rig.storeFile(name, "x");
  view->searchforPath(".txt", "/");
  waitIdle();
  ASSERT_EQ(view->rows().size(), 3u);

  // With nothing checked the hint goes into the output text, and no delete begins.
  view->deleteButton();
  EXPECT_EQ(view->outputText(), "Select file(s) to delete");
  view->toggleCheckBoxState(0);
  // Answering No leaves the view out of the deleting state and the row checked, so the next click
  // can delete it.
  answerYes = false;
  view->deleteButton();
  EXPECT_FALSE(view->isDeleting());
  answerYes = true;
  view->deleteButton();
  // The outcome alone is not enough to wait for, because a finished delete is followed by a new
  // listing of the page that keeps the view busy.
  ASSERT_TRUE(rig.pump.runUntil([&] { return !outcomes.empty() && !view->isBusy(); }));
  EXPECT_EQ(outcomes[0].kind, Kind::Done);
  EXPECT_EQ(outcomes[0].deleted, (std::vector<std::string>{"/Docs/a.txt"}));
  // Each deleted path also goes to the tree through deleteFromTree, so both places lose the same
  // items.
  EXPECT_EQ(treeDeletes, outcomes[0].deleted);
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.trashed("ann", "/Docs/a.txt")));
  // The page is listed again from where it started.
  ASSERT_EQ(view->rows().size(), 2u);
  EXPECT_EQ(view->rows()[0].fullPath, "/Docs/b.txt");
  // Call 1 was the search and call 2 the delete, which makes the new listing call 3. Row id 0 is
  // the start of the first page.
  EXPECT_EQ(remote_test::RemoteTestRig::option(*rig.standIn.call(3), "--rowid"), "0");

  // A failure after one item: that item is handed on and leaves the table, the busy state ends.
  rig.standIn.setScript("4: stderr IOERROR [/Docs/other.txt], : Reason: Permission denied\n5: hang\n");
  // Row 0 is b.txt by now. Its delete is call 4, which reports an error about another path, and
  // b.txt is still handed on as deleted.
  view->toggleCheckBoxState(0);
  view->deleteButton();
  ASSERT_TRUE(rig.pump.runUntil([&] { return outcomes.size() == 2 && !view->isBusy(); }));
  EXPECT_EQ(outcomes[1].kind, Kind::Failed);
  EXPECT_EQ(outcomes[1].deleted, (std::vector<std::string>{"/Docs/b.txt"}));
  // The row leaves the table without another listing: the next call made is the delete of c.txt,
  // which meets the hang scripted for call 5.
  ASSERT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->rows()[0].fullPath, "/Docs/c.txt");
  EXPECT_FALSE(view->outputText().isEmpty());

  // A cancel ends the busy state and is no success.
  view->deleteFileMenu(0);
  ASSERT_TRUE(rig.standIn.waitForEvent(5, "hanging"));
  view->cancelDelete();
  // A cancelled delete still delivers an outcome; without one, whoever waits for its end would
  // never hear of it.
  ASSERT_TRUE(rig.pump.runUntil([&] { return outcomes.size() == 3; }));
  EXPECT_NE(outcomes[2].kind, Kind::Done);
  EXPECT_FALSE(view->isBusy());
  EXPECT_FALSE(view->isDeleting());
}

TEST(SearchActions, DeviceListsHoldFilesWithoutTheirLeadingSlash) {
  velmor::app::FileSystemNode file("/dev7/Users/me/a.txt", "1 KB", "", true, "1");
  file.mSize = 1024;
  file.checkBoxState = 1;
  velmor::app::FileSystemNode folder("/dev7/Users/me/Old", "", "", false, "");
  folder.checkBoxState = 1;
  velmor::app::FileSystemNode unchecked("/dev7/b.txt", "", "", true, "");
  const std::vector<velmor::app::FileSystemNode> rows{file, folder, unchecked};
  using velmor::app::SearchActions;
  // A device list takes checked files only and drops the leading slash, so one name is left. An
  // online list keeps the checked folder and the full paths. The unchecked b.txt appears in
  // neither.
  struct Case {
    bool local;
    std::vector<std::string> names;
  } cases[] = {{true, {"dev7/Users/me/a.txt"}}, {false, {"/dev7/Users/me/a.txt", "/dev7/Users/me/Old"}}};
  for (const auto& c : cases) {
    const auto set = SearchActions::ofCheckedRows(rows, c.local);
    std::vector<std::string> names;
    for (const auto& entry : set.list) names.push_back(entry.asDict()->at("FileName").stringValue());
    EXPECT_EQ(names, c.names) << c.local;
    EXPECT_EQ(set.sizes.size(), 2u);  // the set keeps the checked folder
    // The set is keyed by the full path with its slash in both modes, and a folder has false in
    // place of a size.
    EXPECT_FALSE(set.sizes.at("/dev7/Users/me/Old").boolValue());
  }
  // A folder clicked by itself is listed even for a device, unlike one that is merely among the
  // checked rows.
  EXPECT_EQ(SearchActions::ofRow(folder, true).list.size(), 1u);
  std::string title;
  // The ejected volume is reported ahead of the running restore. It matters for a device only: the
  // following call also has no volume, but being online it is not refused.
  EXPECT_EQ(SearchActions::refusal(true, false, true, &title), SearchActions::kVolumeEjected);
  EXPECT_EQ(SearchActions::refusal(false, false, false, &title), "");
  EXPECT_EQ(SearchActions::refusal(false, true, true, &title), SearchActions::kAlreadyRunning);
  EXPECT_EQ(title, "Restore in progress");
}

// The results with their page text, drawn by a real X server.
TEST(SearchViewScreenshot, Results) {
  const char* name = "search-view-results";
  // The outer process starts Xvfb, reruns this test inside it and checks for the picture; the
  // inner one skips this block and draws.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    // An old picture must not satisfy the existence check below.
    std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    ASSERT_EQ(display->rerunSelf("SearchViewScreenshot.*"), 0);
    EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name)));
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  remote_test::RemoteTestRig rig;
  testsupport::TestResource resource(
      platform::PlistDict{{"SearchRefFilePath", rig.standIn.dir().file("spool")},
                          {"UserFolder", rig.standIn.dir().file("users/%@")}});
  velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName("ann");
  rig.storeFile("/Documents/budget-2026.ods", std::string(81920, 'b'), 3);
  rig.storeFile("/Documents/Old/budget-2025.ods", std::string(40960, 'b'), 2);
  rig.storeFile("/Pictures/budget-chart.png", std::string(204800, 'p'));
  remote_test::RemoteTestRig::setModified(rig.standIn.stored("ann", "/Documents/budget-2026.ods"),
                                          1796000000);
  // The hooks left unset are not needed, since the test only searches and checks a row.
  SearchViewWidget::Hooks hooks;
  hooks.utilityPath = testsupport::StandInUtility::program();
  hooks.restoreDestination = [] { return std::string("/home/ann/Velmor Restore"); };
  SearchViewWidget view(hooks);
  view.initializers();
  view.resize(820, 360);
  view.show();
  view.searchforPath("budget", "/");
  ASSERT_TRUE(rig.pump.runUntil([&] { return !view.isBusy(); }));
  view.toggleCheckBoxState(0);
  // Lets the pending repaint with the checked row happen before the picture is taken.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(view, name).empty());
}

}  // namespace
