// The main window's Search and Trash pages after the sign-in: the search view and the trash view over the
// storage-utility stand-in, the tab list's search field starting a search, and restores of their rows
// reaching the daemon's end through the Restore tab's request path.
#include <QLineEdit>
#include <QTableWidget>

#include "app/restore/SearchViewWidget.h"
#include <QComboBox>
#include <QStackedWidget>

#include "app/restore/TrashDeduplicationViewController.h"
#include "app/restore/TrashViewWidget.h"
#include "common/foundation/User.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;
using velmor::app::SearchViewWidget;
using velmor::app::TrashViewWidget;
using velmor::app::VDTabViewController;

class ResultsPagesInWindow : public RestoreTabInWindow {
 protected:
  static QWidget* page(VDMainController& controller, int item) {
    return controller.mainWindow()->mTabViewController()->mTabView()->widget(item);
  }
  // Types the text into the tab list's search field and presses Return.
  static void searchFor(VDMainController& controller, const QString& text) {
    QLineEdit* field = controller.mainWindow()->mTabViewController()->mSearchField();
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
  }
  void trash(const std::string& path) {
    const std::string stored = utility.trashed("ann@example.com", path);
    std::filesystem::create_directories(std::filesystem::path(stored).parent_path());
    std::ofstream(stored) << "trashed text";
  }
  // A restore progress message of the signed-in account from the daemon.
  static void progress(VDMainController& controller, int detailedType, json fields) {
    json message = {{"userName", "ann@example.com"}, {"operationType", 2}, {"operationDetailedType", detailedType},
                    {"operationStartType", 0}};
    message.update(fields);
    controller.coreOperations().didReceiveIPCMessageOperationForProgress(message);
  }
  // The restore request the last click sent; null json when none came.
  json requestAfter(std::size_t before) {
    if (!spinUntil([&] { return standIn.received().size() > before; })) return json();
    return standIn.received().back();
  }
};

// The search field's text lists the account's matching files on the Search page, which is the search
// view; a ticked row's Restore reaches the daemon as a search restore, past the trusted-device check.
TEST_F(ResultsPagesInWindow, TheSearchFieldListsResultsOnTheSearchViewAndTheirRestoreReachesTheDaemon) {
  storeFiles({"/Documents/report.odt", "/Documents/old-report.txt", "/notes.txt"});
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  auto* view = dynamic_cast<SearchViewWidget*>(controller->searchController());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(page(*controller, VDTabViewController::kSearchItem), view);
  EXPECT_EQ(page(*controller, VDTabViewController::kSearchItem)->findChild<velmor::app::ScreenPlaceholderPage*>(),
            nullptr);

  searchFor(*controller, "report");
  EXPECT_EQ(controller->mainWindow()->mTabViewController()->mTabView()->currentWidget(), view);
  ASSERT_TRUE(spinUntil([&] { return !view->isBusy() && !view->rows().empty(); })) << view->outputText().toStdString();
  std::vector<std::string> names;
  for (const auto& row : view->rows()) names.push_back(row.fullPath);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/Documents/old-report.txt", "/Documents/report.odt"}));

  view->toggleCheckBoxState(0);
  const std::size_t before = standIn.received().size();
  view->restoreButton()->click();
  const json request = requestAfter(before);
  ASSERT_FALSE(request.is_null()) << testing::PrintToString(alerts) << testing::PrintToString(questions);
  EXPECT_EQ(request["type"], "clientCoreOperation");
  EXPECT_EQ(request["data"]["operationType"], 2);
  EXPECT_EQ(request["data"]["operationDetailedType"], 4);
  EXPECT_EQ(request["data"]["operationData"]["restoreLocation"], dir.file("home/Velmor Restore"));
  EXPECT_EQ(service.trustRequests(), std::vector<std::string>{"check/ip"});
  EXPECT_TRUE(alerts.empty() && questions.empty()) << testing::PrintToString(questions);

  // The view's Restore stays off while the restore runs; the daemon's end of it gives it back.
  EXPECT_FALSE(view->restoreButton()->isEnabled());
  progress(*controller, 4, {{"progressType", 0}, {"operationData", json::object()}});
  EXPECT_FALSE(view->restoreButton()->isEnabled());
  // Its progress shows in the search view, not in the Restore tab, the view's message line aside.
  EXPECT_TRUE(view->progressPaneShown());
  EXPECT_FALSE(view->messageLineShown());
  EXPECT_EQ(listedTab(*controller)->widget().shownPane(), nullptr);
  progress(*controller, 4, {{"progressType", 6}, {"operationData", {{"completionStatus", 0}}}});
  EXPECT_TRUE(view->restoreButton()->isEnabled());
  EXPECT_FALSE(view->progressPaneShown());
  EXPECT_TRUE(view->messageLineShown());
  EXPECT_FALSE(listedTab(*controller)->state().isRestoreRunning);

  // Back brings the Restore tab's page again.
  view->displayRemoteView();
  EXPECT_EQ(controller->mainWindow()->mTabViewController()->mTabView()->currentWidget(),
            page(*controller, VDTabViewController::kRestoreItem));
}

// The tree menu's Search on a folder lists every file under it on the Search page, and the field shows
// the folder searched.
TEST_F(ResultsPagesInWindow, TheTreeMenusSearchListsTheFoldersFilesAndShowsTheFolder) {
  storeFiles({"/Documents/report.odt", "/Documents/plans/draft.txt", "/notes.txt"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  auto* view = dynamic_cast<SearchViewWidget*>(controller->searchController());
  ASSERT_NE(view, nullptr);
  const velmor::app::RemoteTreeNode* folder = nullptr;
  for (const char* path : {"Documents", "/Documents"})
    if (!folder) folder = tab->tree().nodeForPath(path);
  ASSERT_NE(folder, nullptr);

  ASSERT_TRUE(tab->searchFile(folder));
  EXPECT_EQ(controller->mainWindow()->mTabViewController()->mTabView()->currentWidget(), view);
  EXPECT_EQ(controller->mainWindow()->mTabViewController()->mSearchField()->text().toStdString(),
            folder->fullPath + "/");
  ASSERT_TRUE(spinUntil([&] { return !view->isBusy() && !view->rows().empty(); })) << view->outputText().toStdString();
  std::vector<std::string> names;
  for (const auto& row : view->rows()) names.push_back(row.fullPath);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/Documents/plans/draft.txt", "/Documents/report.odt"}));
}

// The Trash page is the trash view of this (older database) account: it lists the server trash, and a
// ticked row's Restore reaches the daemon as a trash restore.
TEST_F(ResultsPagesInWindow, TheTrashPageListsTheServerTrashAndItsRestoreReachesTheDaemon) {
  trash("/Documents/draft.odt");
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  auto* view = dynamic_cast<TrashViewWidget*>(controller->trashController());
  ASSERT_NE(view, nullptr);
  auto* trashPage = qobject_cast<QStackedWidget*>(page(*controller, VDTabViewController::kTrashItem));
  ASSERT_NE(trashPage, nullptr);

  controller->mainWindow()->mTabViewController()->displayTrashView();
  EXPECT_EQ(controller->mainWindow()->mTabViewController()->mTabView()->currentWidget(), trashPage);
  EXPECT_EQ(trashPage->currentWidget(), view);
  ASSERT_TRUE(spinUntil([&] { return !view->isBusy() && !view->rows().empty(); })) << view->outputText().toStdString();
  ASSERT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->rows()[0].fullPath, "/Documents/draft.odt");

  view->toggleCheckBoxState(0);
  const std::size_t before = standIn.received().size();
  view->restoreButton()->click();
  const json request = requestAfter(before);
  ASSERT_FALSE(request.is_null()) << testing::PrintToString(alerts) << testing::PrintToString(questions);
  EXPECT_EQ(request["data"]["operationType"], 2);
  EXPECT_EQ(request["data"]["operationDetailedType"], 3);
  EXPECT_FALSE(view->restoreButton()->isEnabled());
  // A failed restore gives the view its Restore back too. While it runs its progress shows in this view.
  progress(*controller, 3, {{"progressType", 0}, {"operationData", json::object()}});
  EXPECT_TRUE(view->progressPaneShown());
  EXPECT_FALSE(view->messageLineShown());
  EXPECT_FALSE(dynamic_cast<SearchViewWidget*>(controller->searchController())->progressPaneShown());
  progress(*controller, 3,
           {{"progressType", 6},
            {"operationData", {{"completionStatus", 1}, {"statsData", {{"errorString", "no space left"}}}}}});
  EXPECT_TRUE(view->restoreButton()->isEnabled());
  EXPECT_FALSE(view->progressPaneShown());
  EXPECT_TRUE(view->messageLineShown());
}

// A new-database account's Trash page is the tree trash: it lists the server trash folder by folder, the
// ticked item's Restore reaches the daemon as a trash restore, and its Put Back puts the file where it was.
TEST_F(ResultsPagesInWindow, ANewDatabaseAccountsTrashPageIsTheTreeTrash) {
  trash("/Documents/draft.odt");
  trash("/Documents/notes.txt");
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  velmor::User::sharedUser().setIsNewDBZTSUser(true);
  auto* tree = dynamic_cast<velmor::app::TrashDeduplicationViewController*>(controller->dedupTrashController());
  ASSERT_NE(tree, nullptr);
  auto* trashPage = qobject_cast<QStackedWidget*>(page(*controller, VDTabViewController::kTrashItem));
  ASSERT_NE(trashPage, nullptr);

  controller->mainWindow()->mTabViewController()->displayTrashView();
  EXPECT_EQ(trashPage->currentWidget(), tree);
  QComboBox* source = tab->widget().mDestination();
  EXPECT_FALSE(source->isEnabled());  // while the trash lists
  ASSERT_TRUE(spinUntil([&] { return tree->tree().nodeForPath("Documents") != nullptr; }));
  EXPECT_TRUE(source->isEnabled());
  tree->expandFolder("Documents");
  ASSERT_TRUE(spinUntil([&] { return tree->tree().nodeForPath("Documents/notes.txt") != nullptr; }));
  tree->toggleCheckBox("Documents/notes.txt");

  const std::size_t before = standIn.received().size();
  tree->restoreTrashSet();
  const json request = requestAfter(before);
  ASSERT_FALSE(request.is_null()) << testing::PrintToString(alerts);
  EXPECT_EQ(request["data"]["operationType"], 2);
  EXPECT_EQ(request["data"]["operationDetailedType"], 3);
  // Its progress shows beside the tree in the restore set's place; a tick puts it away, the restore goes on.
  progress(*controller, 3, {{"progressType", 0}, {"operationData", json::object()}});
  EXPECT_TRUE(tree->progressPaneShown());
  EXPECT_FALSE(tree->restoreSetPaneShown());
  EXPECT_FALSE(tab->widget().shownPane());
  tree->toggleCheckBox("Documents/draft.odt");
  EXPECT_FALSE(tree->progressPaneShown());
  EXPECT_TRUE(tree->restoreSetPaneShown());
  // The restore's next figures leave it away.
  progress(*controller, 3, {{"progressType", 2}, {"operationData", json::object()}});
  progress(*controller, 3, {{"progressType", 1}, {"operationData", {{"progressData", {{"percentage", "20"}}}}}});
  EXPECT_FALSE(tree->progressPaneShown());
  tree->toggleCheckBox("Documents/draft.odt");

  tree->performPutBackOperation();
  ASSERT_TRUE(spinUntil([&] { return tree->operationName().empty(); }));
  EXPECT_TRUE(std::filesystem::exists(utility.stored("ann@example.com", "/Documents/notes.txt")));
  EXPECT_FALSE(std::filesystem::exists(utility.trashed("ann@example.com", "/Documents/notes.txt")));
  EXPECT_EQ(tree->tree().nodeForPath("Documents/notes.txt"), nullptr);
  EXPECT_NE(tree->tree().nodeForPath("Documents/draft.odt"), nullptr);
  velmor::User::sharedUser().setIsNewDBZTSUser(false);
}

// The main window with the Search page's results and with the Trash page listed, drawn by a real X server.
TEST_F(ResultsPagesInWindow, Screenshots) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    for (const char* name : {"main-window-search-page", "main-window-search-progress", "main-window-trash-page"})
      std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    ASSERT_EQ(display->rerunSelf("ResultsPagesInWindow.Screenshots"), 0);
    for (const char* name : {"main-window-search-page", "main-window-search-progress", "main-window-trash-page"})
      EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name))) << name;
    return;
  }
  storeFiles({"/Documents/report.odt", "/Documents/Work/quarterly-report.ods", "/notes.txt"});
  trash("/Documents/draft-letter.odt");
  trash("/Pictures/holiday-07.jpg");
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  controller->mainWindow()->resize(1100, 650);
  controller->mainWindow()->show();

  auto* search = dynamic_cast<SearchViewWidget*>(controller->searchController());
  ASSERT_NE(search, nullptr);
  searchFor(*controller, "report");
  ASSERT_TRUE(spinUntil([&] { return !search->isBusy() && search->rows().size() == 2; }));
  search->toggleCheckBoxState(0);
  QTest::qWait(50);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*controller->mainWindow(), "main-window-search-page").empty());
  // The ticked row's restore under way: its progress below the rows.
  const std::size_t before = standIn.received().size();
  search->restoreButton()->click();
  ASSERT_FALSE(requestAfter(before).is_null());
  progress(*controller, 4, {{"progressType", 0}, {"operationData", json::object()}});
  progress(*controller, 4, {{"progressType", 2}, {"operationData", json::object()}});
  progress(*controller, 4,
           {{"progressType", 1},
            {"operationData",
             {{"progressData",
               {{"percentage", "40"}, {"filename", "Documents/report.odt"}, {"tansferMode", "Downloading"},
                {"filesize", "18 KB"}, {"elapsedtime", "00:00:04"}}}}}});
  ASSERT_TRUE(search->progressPaneShown());
  QTest::qWait(50);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*controller->mainWindow(), "main-window-search-progress").empty());
  // Hide puts it away for the rest of the restore.
  QPushButton* hide = nullptr;
  for (QPushButton* button : search->findChildren<QPushButton*>())
    if (button->text() == "Hide" && button->isVisible()) hide = button;
  ASSERT_NE(hide, nullptr);
  hide->click();
  EXPECT_FALSE(search->progressPaneShown());
  progress(*controller, 4, {{"progressType", 1}, {"operationData", {{"progressData", {{"percentage", "60"}}}}}});
  EXPECT_FALSE(search->progressPaneShown());
  progress(*controller, 4,
           {{"progressType", 6}, {"operationData", {{"completionStatus", 1}, {"statsData", {{"errorString", "stopped"}}}}}});
  EXPECT_FALSE(search->progressPaneShown());

  auto* trashView = dynamic_cast<TrashViewWidget*>(controller->trashController());
  ASSERT_NE(trashView, nullptr);
  // The trash lists what the search field holds; all of it when empty.
  controller->mainWindow()->mTabViewController()->mSearchField()->clear();
  controller->mainWindow()->mTabViewController()->displayTrashView();
  ASSERT_TRUE(spinUntil([&] { return !trashView->isBusy() && trashView->rows().size() == 2; }));
  QTest::qWait(50);
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*controller->mainWindow(), "main-window-trash-page").empty());
}

}  // namespace
