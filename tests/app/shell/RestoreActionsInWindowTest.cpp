// The main window's Restore tab after the sign-in, over the storage-utility stand-in: a ticked file deleted
// with the Delete button and Yes leaves the tree and lies in the account's trash, the daemon hears of it
// with the deletion list it reads; a folder renamed in its name cell is renamed on the server; the restore
// folder the web console chose and the source the person shows reach the tab and the search field. Share,
// Rename and the trash take the refresh guide away; a rename refused for the key asks for it again; the tree
// menu offers no re-index while the shell's backup-or-restore flag is up. The Trash page's put backs and
// deletes leave their records, and the screens' message lines clear themselves by the program's clock.
#include <QLineEdit>
#include <QListWidget>
#include <QComboBox>
#include <QMenu>
#include <QTimer>

#include "app/restore/SearchViewWidget.h"
#include "app/restore/TrashViewWidget.h"

#include "app/scheduler/SchedulerController.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;
using velmor::app::RemoteTreeModel;

class RestoreActionsInWindow : public RestoreTabInWindow {
 protected:
  RestoreActionsInWindow() {
    extraKeys = {{"SessionLogsFolderPath", dir.file("logs")},
                 {"SessionUploadRootFolder", dir.file("support")},
                 {"RestoreDeletedFilesList", dir.file("lists/%@/deleted.txt")},
                 {"RestoreDeletedFilesProductionList", dir.file("lists/%@/deleted.plist")}};
  }
  // The row of a name below a parent, or an invalid index.
  static QModelIndex rowNamed(RemoteTreeModel& model, const QModelIndex& parent, const QString& name) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex index = model.index(row, RemoteTreeModel::NameColumn, parent);
      if (model.data(index, Qt::DisplayRole).toString() == name) return index;
    }
    return {};
  }
  // The records staged for the session-log upload, all files below the upload folder.
  // The texts of the files below the folder.
  static std::string textsBelow(const std::string& folder) {
    std::string text;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file())
        text += std::string(std::istreambuf_iterator<char>(std::ifstream(it->path()).rdbuf()), {});
    return text;
  }
  // What waits in the upload folder for the next upload.
  std::string stagedUploads() const { return textsBelow(dir.file("support/SessionUpload")); }
  // What the uploads hold: still waiting, or already on the server (an upload takes the folder's files there).
  std::string uploads() const { return stagedUploads() + textsBelow(utility.server()); }
  // A file of the account lying in its trash.
  void putInTrash(const std::string& path) {
    const std::string trashed = utility.trashed("ann@example.com", path);
    std::filesystem::create_directories(std::filesystem::path(trashed).parent_path());
    std::ofstream(trashed) << "trashed text";
  }
  // The Trash page shown and listed; null when it is not there or lists nothing.
  velmor::app::TrashViewWidget* listedTrashPage(VDMainController& controller) {
    auto* view = dynamic_cast<velmor::app::TrashViewWidget*>(controller.trashController());
    if (!view) return nullptr;
    controller.mainWindow()->mTabViewController()->displayTrashView();
    return spinUntil([&] { return !view->isBusy() && !view->rows().empty(); }) ? view : nullptr;
  }
  // The Search page with the results of the name typed in the search field; null when it finds nothing.
  velmor::app::SearchViewWidget* searchedFor(VDMainController& controller, const QString& name) {
    auto* view = dynamic_cast<velmor::app::SearchViewWidget*>(controller.searchController());
    if (!view) return nullptr;
    QLineEdit* field = controller.mainWindow()->mTabViewController()->mSearchField();
    field->setText(name);
    QTest::keyClick(field, Qt::Key_Return);
    return spinUntil([&] { return !view->isBusy() && !view->rows().empty(); }) ? view : nullptr;
  }
  bool daemonHeardOfDeletes() const {
    for (const auto& message : standIn.received())
      if (message.value("type", "") == "DeleteFilesFromDB") return true;
    return false;
  }
};

// A trashed file put back from the Trash page lies in its place again and leaves its session log under
// "PutBack" and its entry in the day's log index.
TEST_F(RestoreActionsInWindow, APutBackFromTheTrashPageLeavesItsSessionLogAndIndexEntry) {
  putInTrash("/Documents/draft.odt");
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::TrashViewWidget* view = listedTrashPage(*controller);
  ASSERT_NE(view, nullptr);

  view->toggleCheckBoxState(0);
  view->putBack();
  ASSERT_TRUE(spinUntil([&] { return !view->isOperationRunning(); }));
  EXPECT_TRUE(std::filesystem::exists(utility.stored("ann@example.com", "/Documents/draft.odt")))
      << view->outputText().toStdString();
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(dir.file("logs/PutBack")))
    log += std::string(std::istreambuf_iterator<char>(std::ifstream(file.path()).rdbuf()), {});
  EXPECT_NE(log.find("PutBack Operation\nUsername: ann@example.com"), std::string::npos) << log;
  EXPECT_NE(log.find("Moved file /Documents/draft.odt\n"), std::string::npos) << log;
  std::string index;
  for (const auto& file : std::filesystem::directory_iterator(dir.file("logs/LOGXML")))
    index += std::string(std::istreambuf_iterator<char>(std::ifstream(file.path()).rdbuf()), {});
  EXPECT_NE(index.find("<logfile>" + dir.file("logs/PutBack/")), std::string::npos) << index;
  EXPECT_NE(index.find("<status>Success</status>"), std::string::npos) << index;
  // Its record waits for the upload to the account.
  EXPECT_NE(uploads().find("<status>Success</status><content>"), std::string::npos) << uploads();
  EXPECT_NE(uploads().find("<optype>Move to Original</optype>"), std::string::npos) << uploads();
  // The operation log the upload carries names what was moved back.
  EXPECT_NE(uploads().find("/Documents/draft.odt \n 1 item Moved to original location successfully"), std::string::npos)
      << uploads();
}

// A trashed file deleted forever from the Trash page with Yes leaves the trash, and its records name it:
// the session log under "Delete", and the operation log the upload carries.
TEST_F(RestoreActionsInWindow, ADeleteForeverFromTheTrashPageLeavesItsRecords) {
  putInTrash("/Documents/old.odt");
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::TrashViewWidget* view = listedTrashPage(*controller);
  ASSERT_NE(view, nullptr);

  view->toggleCheckBoxState(0);
  answer = 1;  // Yes
  view->deleteForever();
  ASSERT_TRUE(spinUntil([&] { return !view->isOperationRunning() && !view->isBusy(); }))
      << view->outputText().toStdString();
  EXPECT_FALSE(std::filesystem::exists(utility.trashed("ann@example.com", "/Documents/old.odt")))
      << view->outputText().toStdString();
  const std::string log = textsBelow(dir.file("logs/Delete"));
  EXPECT_NE(log.find("File: /Documents/old.odt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Deleted successfully"), std::string::npos) << log;
  EXPECT_NE(uploads().find("<optype>Delete</optype>"), std::string::npos) << uploads();
  EXPECT_NE(uploads().find("File: /Documents/old.odt"), std::string::npos) << uploads();
  EXPECT_NE(uploads().find("Deleted items list:\n /Documents/old.odt \n 1 item deleted from trash"), std::string::npos)
      << uploads();
}

// A search result deleted from the Search page leaves its session log under "Delete", its day-index entry
// and its record staged for the upload with the operation's lines, as the Restore tab's deletes do.
TEST_F(RestoreActionsInWindow, ADeleteFromTheSearchPageLeavesItsRecords) {
  storeFiles({"/Documents/report.odt"});
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  auto* view = dynamic_cast<velmor::app::SearchViewWidget*>(controller->searchController());
  ASSERT_NE(view, nullptr);
  QLineEdit* field = controller->mainWindow()->mTabViewController()->mSearchField();
  field->setText("report");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return !view->isBusy() && !view->rows().empty(); })) << view->outputText().toStdString();

  answer = 1;  // Yes
  view->deleteFileMenu(0);
  ASSERT_TRUE(view->isDeleting());
  ASSERT_TRUE(spinUntil([&] { return !view->isDeleting() && !view->isBusy(); })) << view->outputText().toStdString();
  EXPECT_TRUE(std::filesystem::exists(utility.trashed("ann@example.com", "/Documents/report.odt")));
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(dir.file("logs/Delete")))
    log += std::string(std::istreambuf_iterator<char>(std::ifstream(file.path()).rdbuf()), {});
  EXPECT_NE(log.find("Delete Operation\nUsername: ann@example.com"), std::string::npos) << log;
  EXPECT_NE(log.find("File: /Documents/report.odt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Deleted successfully"), std::string::npos) << log;
  std::string index;
  for (const auto& file : std::filesystem::directory_iterator(dir.file("logs/LOGXML")))
    index += std::string(std::istreambuf_iterator<char>(std::ifstream(file.path()).rdbuf()), {});
  EXPECT_NE(index.find("<logfile>" + dir.file("logs/Delete/")), std::string::npos) << index;
  EXPECT_NE(uploads().find("<optype>Delete</optype>"), std::string::npos) << uploads();
  // The operation log the upload carries names the deleted file and the delete's success.
  EXPECT_NE(uploads().find("File: /Documents/report.odt"), std::string::npos) << uploads();
  EXPECT_NE(uploads().find("Deleted successfully"), std::string::npos) << uploads();
}

// The Restore tab's Trash button shows the trash page, listed for every name ("*" in the search field).
TEST_F(RestoreActionsInWindow, TheTrashButtonShowsTheTrashPage) {
  const std::string trashed = utility.trashed("ann@example.com", "/Documents/old.odt");
  std::filesystem::create_directories(std::filesystem::path(trashed).parent_path());
  std::ofstream(trashed) << "old text";
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  auto* view = dynamic_cast<velmor::app::TrashViewWidget*>(controller->trashController());
  ASSERT_NE(view, nullptr);
  tab->widget().mViewTrashButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !view->isBusy() && !view->rows().empty(); })) << view->outputText().toStdString();
  EXPECT_EQ(view->rows().front().fullPath, "/Documents/old.odt");
  EXPECT_EQ(controller->mainWindow()->mTabViewController()->mSearchField()->text(), "*");
}

// Share with nothing ticked asks for a choice, and the refresh guide shown before has gone.
TEST_F(RestoreActionsInWindow, ShareWithNothingTickedAsksForItemsAndTakesTheRefreshGuideAway) {
  storeFiles({"/notes.txt"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  tab->widget().displayRefreshGuide(true, false);
  ASSERT_TRUE(tab->widget().isRefreshGuideShown());
  questions.clear();
  tab->widget().shareButton()->click();
  EXPECT_EQ(questions, std::vector<std::string>{"Select file(s)/folder(s) to share."});
  EXPECT_FALSE(tab->widget().isRefreshGuideShown());
}

// Refresh, Rename, the Trash button, the tree menu's trash and the way back from the trash page each take
// the refresh guide away.
TEST_F(RestoreActionsInWindow, RefreshRenameAndTheTrashTakeTheRefreshGuideAway) {
  storeFiles({"/Documents/report.odt"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  auto* trash = dynamic_cast<velmor::app::TrashViewWidget*>(controller->trashController());
  ASSERT_NE(trash, nullptr);
  const struct {
    const char* action;
    std::function<void()> act;
  } cases[] = {
      {"refresh", [&] { tab->widget().mRefreshButton()->click(); }},
      {"rename",
       [&] {
         tab->RenameFile(rowNamed(tab->widget().model(), {}, "Documents"));
         // The open name cell is left as it was.
         QTest::keyClick(tab->widget().mOutlineView()->findChild<QLineEdit*>(), Qt::Key_Escape);
       }},
      {"trash button", [&] { tab->widget().mViewTrashButton()->click(); }},
      {"tree menu's trash", [&] { tab->viewTrash(tab->tree().nodeForPath("Documents")); }},
      {"back from the trash page", [&] { trash->displayRemoteView(); }},
  };
  for (const auto& each : cases) {
    tab->widget().displayRefreshGuide(true, false);
    ASSERT_TRUE(tab->widget().isRefreshGuideShown()) << each.action;
    each.act();
    EXPECT_FALSE(tab->widget().isRefreshGuideShown()) << each.action;
    ASSERT_TRUE(spinUntil([&] { return !trash->isBusy() && tab->listing().listingsUnderWay() == 0; })) << each.action;
  }
}

// The storage utility refuses a rename for the account's private key: the name stays, the tab's status line
// says so once its spinner has stopped, and the window asks for the key again.
TEST_F(RestoreActionsInWindow, ARenameRefusedForTheKeyAsksForItAgain) {
  storeFiles({"/Pictures/cat.png"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  alerts.clear();
  utility.setScript(std::to_string(utility.callCount() + 1) + ": error vdzts error: encryption verification failed\n");
  tab->RenameFile(rowNamed(tab->widget().model(), {}, "Pictures"));
  auto* editor = tab->widget().mOutlineView()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("Photos");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return tab->renameActions().isRenaming(); }));
  EXPECT_TRUE(tab->widget().isSpinning());
  EXPECT_EQ(tab->widget().operationText(), "Renaming...");
  ASSERT_TRUE(spinUntil([&] { return !tab->renameActions().isRenaming(); }));
  EXPECT_TRUE(std::filesystem::exists(utility.stored("ann@example.com", "/Pictures/cat.png")));
  EXPECT_NE(tab->tree().nodeForPath("Pictures"), nullptr);
  EXPECT_FALSE(tab->widget().isSpinning());
  EXPECT_EQ(tab->widget().operationText(), "");
  EXPECT_EQ(tab->widget().outputText(), "Unable to rename. Try later.");
  ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); })) << testing::PrintToString(traces);
  EXPECT_EQ(alerts, std::vector<std::string>{
                        "Unable to continue the operation as the private encryption key verification has failed."});
  EXPECT_TRUE(controller->state().isEncyptionVerificationFailed);
}

// Right-clicked in the local device's tree, the menu's Re-index is offered only while no backup or restore
// runs: the shell's flag counts, not only the tab's own restore.
TEST_F(RestoreActionsInWindow, TheTreeMenuOffersNoReIndexWhileABackupRuns) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  std::filesystem::create_directories(dir.file("media/Disk"));
  velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(dir.file("media/Disk"));
  struct ForgetTheDrive {
    ~ForgetTheDrive() { velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(""); }
  } forget;
  controller->tabViewController()->displayRemoteView();
  emit tab->widget().sourceChanged(1);
  ASSERT_TRUE(tab->state().mIsLocalDiskRestore);
  QTreeView* outline = tab->widget().mOutlineView();
  // Below every row: no item clicked.
  const QPoint empty(outline->viewport()->width() / 2, outline->viewport()->height() - 2);
  for (const bool backupRuns : {false, true}) {
    controller->state().mBackupOrRestoreOperationIsActive = backupRuns;
    std::optional<bool> offered;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions())
        if (action->text() == "Re-index") offered = action->isEnabled();
      menu->close();
    });
    emit outline->customContextMenuRequested(empty);
    ASSERT_TRUE(offered.has_value()) << backupRuns;
    EXPECT_EQ(*offered, !backupRuns) << backupRuns;
  }
}

// The log-out leaves a dedup computer's snapshot view, so the next sign-in lists the computer as it is.
TEST_F(RestoreActionsInWindow, TheLogOutLeavesTheSnapshotView) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  tab->state().isDedup = true;  // a dedup account's tab
  tab->snapshotView().showSnapshot(std::chrono::system_clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(tab->state().isSnapShotForDedup);
  ASSERT_TRUE(tab->widget().backButton()->isVisibleTo(&tab->widget()));
  controller->loginController()->DisconnectAccount();
  EXPECT_FALSE(tab->state().isSnapShotForDedup);
  EXPECT_TRUE(tab->state().endDate.empty());
  EXPECT_FALSE(tab->widget().backButton()->isVisibleTo(&tab->widget()));
}

// "Schedule restore" with nothing selected says so; with a selection it asks first (the account has no
// restore schedule yet), and Yes opens the schedule editor on the restore schedule, without backup types.
TEST_F(RestoreActionsInWindow, ScheduleRestoreOpensTheEditorOnTheRestoreSchedule) {
  storeFiles({"/notes.txt"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  velmor::app::SchedulerController* scheduler = controller->schedulerController();
  ASSERT_TRUE(tab && scheduler);
  auto* types = scheduler->view()->findChild<QComboBox*>("backupTypePopUp");
  ASSERT_NE(types, nullptr);
  const bool typesShown = types->isVisibleTo(scheduler->view());
  QPushButton* schedule = tab->widget().scheduleButton();
  questions.clear();
  schedule->click();
  EXPECT_EQ(questions, std::vector<std::string>{"There are no files / folders selected for restore."});

  RemoteTreeModel& model = tab->widget().model();
  const QModelIndex notes = rowNamed(model, {}, "notes.txt");
  ASSERT_TRUE(notes.isValid());
  model.setData(notes.siblingAtColumn(RemoteTreeModel::CheckColumn), Qt::Checked, Qt::CheckStateRole);
  ASSERT_EQ(tab->widget().restoreSetTable()->count(), 1);
  for (const int reply : {2, 1}) {  // No, then Yes
    answer = reply;
    questions.clear();
    schedule->click();
    EXPECT_EQ(questions, std::vector<std::string>{"Would you like to schedule the restore for future date and time?"});
  }
  EXPECT_TRUE(spinUntil([&] { return scheduler->view()->isVisible(); }));
  EXPECT_EQ(controller->tabViewController()->getTabTableView()->currentRow(),
            velmor::app::VDTabViewController::kSchedulerRow);
  EXPECT_TRUE(scheduler->isRestoreTab());
  EXPECT_FALSE(types->isVisibleTo(scheduler->view()));
  // The scheduler's own panel opens the backup schedules again, with their types as before.
  controller->tabViewController()->showSchedulerScreen(false);
  EXPECT_FALSE(scheduler->isRestoreTab());
  EXPECT_EQ(types->isVisibleTo(scheduler->view()), typesShown);
}

// A delete and a rename each reach the server, the tree and the daemon, and leave their lines in the
// operation log their uploaded record carries.
TEST_F(RestoreActionsInWindow, DeleteWithYesAndARenamedFolderReachTheServerTheTreeAndTheDaemon) {
  storeFiles({"/Documents/report.odt", "/Documents/keep.txt", "/Pictures/cat.png"});
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  RemoteTreeModel& model = tab->widget().model();
  const QModelIndex documents = rowNamed(model, {}, "Documents");
  ASSERT_TRUE(documents.isValid());
  tab->widget().mOutlineView()->expand(documents.siblingAtColumn(0));
  ASSERT_TRUE(spinUntil([&] { return tab->listing().listingsUnderWay() == 0 && model.rowCount(documents.siblingAtColumn(0)) == 2; }));
  const QModelIndex report = rowNamed(model, documents.siblingAtColumn(0), "report.odt");
  ASSERT_TRUE(report.isValid());
  model.setData(report.siblingAtColumn(RemoteTreeModel::CheckColumn), Qt::Checked, Qt::CheckStateRole);

  answer = 1;  // Yes
  tab->widget().mDeleteButton()->click();
  EXPECT_EQ(questions.back(), "Would you like to delete the selected item(s)?");
  ASSERT_NE(tab->deleteActions(), nullptr);
  // The shell knows a delete runs (the quota waits for its end).
  EXPECT_TRUE(controller->state().isJobInProgress);
  ASSERT_TRUE(spinUntil([&] { return !tab->deleteActions()->isRunning() && daemonHeardOfDeletes(); }))
      << testing::PrintToString(alerts);
  EXPECT_FALSE(controller->state().isJobInProgress);
  EXPECT_TRUE(std::filesystem::exists(utility.trashed("ann@example.com", "/Documents/report.odt")));
  EXPECT_FALSE(std::filesystem::exists(utility.stored("ann@example.com", "/Documents/report.odt")));
  EXPECT_EQ(tab->tree().nodeForPath("Documents/report.odt"), nullptr);
  EXPECT_NE(tab->tree().nodeForPath("Documents/keep.txt"), nullptr);
  EXPECT_EQ(tab->widget().restoreSetTable()->count(), 0);
  const auto list = platform::PropertyList::parse(
      std::string(std::istreambuf_iterator<char>(std::ifstream(dir.file("lists/ann@example.com/deleted.plist")).rdbuf()), {}));
  ASSERT_TRUE(list && list->asDict());
  EXPECT_EQ(*list->asDict()->at("Documents").asArray()->at(0).asString(), "/report.odt");
  // The day's log index holds the delete's entry, naming its session log.
  std::string index;
  for (const auto& file : std::filesystem::directory_iterator(dir.file("logs/LOGXML")))
    index += std::string(std::istreambuf_iterator<char>(std::ifstream(file.path()).rdbuf()), {});
  EXPECT_NE(index.find("<logfile>" + dir.file("logs/Delete/")), std::string::npos) << index;
  EXPECT_NE(index.find("<status>Success</status>"), std::string::npos) << index;
  EXPECT_NE(uploads().find("<optype>Delete</optype>"), std::string::npos) << uploads();
  // The operation log the upload carries names the deleted file.
  EXPECT_NE(uploads().find("File: Documents/report.odt"), std::string::npos) << uploads();
  // The delete's upload takes what the upload folder holds to the server: the rename starts once it has.
  ASSERT_TRUE(spinUntil([&] { return stagedUploads().find("File: Documents/report.odt") == std::string::npos; }))
      << stagedUploads();
  EXPECT_NE(uploads().find("File: Documents/report.odt"), std::string::npos) << uploads();

  // A folder renamed through its name cell: the server, the tree and the file below it follow.
  const QModelIndex pictures = rowNamed(model, {}, "Pictures");
  ASSERT_TRUE(pictures.isValid());
  tab->RenameFile(pictures);
  auto* editor = tab->widget().mOutlineView()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("Photos");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return tab->renameActions().isRenaming(); }));
  ASSERT_TRUE(spinUntil([&] { return !tab->renameActions().isRenaming(); }));
  EXPECT_TRUE(std::filesystem::exists(utility.stored("ann@example.com", "/Photos/cat.png")));
  EXPECT_NE(tab->tree().nodeForPath("Photos"), nullptr);
  EXPECT_EQ(tab->tree().nodeForPath("Pictures"), nullptr);
  EXPECT_TRUE(rowNamed(model, {}, "Photos").isValid());
  EXPECT_NE(uploads().find("<optype>Rename</optype>"), std::string::npos) << uploads();
  EXPECT_NE(uploads().find("Renamed from [/Pictures] to [/Photos]"), std::string::npos) << uploads();
  EXPECT_TRUE(alerts.empty()) << testing::PrintToString(alerts);
}

// The web console chose where restores go: the daemon stored the folder for the account and says so over
// the link; the tab shows that folder at once, the one its next restore writes to.
TEST_F(RestoreActionsInWindow, TheRestoreFolderTheWebConsoleChoseIsShownAtOnce) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->widget().restoreDestination(), dir.file("home/Velmor Restore"));
  // A folder the dispatch and the tab both take: the home folder of the one running the test.
  const std::string chosen = platform::Paths::homeDirectory();
  const std::string remote = controller->remoteDetailsFolder();
  ASSERT_FALSE(remote.empty());
  std::filesystem::create_directories(remote);
  std::ofstream(platform::Paths::join(remote, "RestorePath")) << chosen;

  ASSERT_TRUE(standIn.send({{"type", "RemoteManage"}, {"data", {{"ChannelType", "RestoreChannel"}}}}));
  EXPECT_TRUE(spinUntil([&] { return tab->widget().restoreDestination() == chosen; }))
      << tab->widget().restoreDestination() << " " << testing::PrintToString(traces);
}

// The person shows the local device in the Restore tab: the main window's search field searches the local
// disk, also when the person comes back to the tab from another row, and the account again once the tab
// shows the account.
TEST_F(RestoreActionsInWindow, TheLocalDeviceShownMakesTheSearchFieldSearchTheLocalDisk) {
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  velmor::app::VDTabViewController* tabs = controller->tabViewController();
  // A destination drive is chosen: the tab list's return to the Restore tab offers it as a source.
  std::filesystem::create_directories(dir.file("media/Disk"));
  velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(dir.file("media/Disk"));
  struct ForgetTheDrive {
    ~ForgetTheDrive() { velmor::app::VDSupportFileManager::vdFileManager().setDestinationDrive(""); }
  } forget;
  tabs->displayRemoteView();
  tabs->getTabTableView()->setCurrentRow(velmor::app::VDTabViewController::kRestoreRow);
  ASSERT_EQ(tabs->mLocalizablePlaceHolder(), "Search your account");
  ASSERT_EQ(tab->widget().mDestination()->count(), 2);

  emit tab->widget().sourceChanged(1);
  EXPECT_TRUE(controller->restoreController()->mIsLocalDiskRestore());
  EXPECT_EQ(tabs->mLocalizablePlaceHolder(), "Search your local disk");
  tabs->getTabTableView()->setCurrentRow(velmor::app::VDTabViewController::kSettingsRow);
  tabs->getTabTableView()->setCurrentRow(velmor::app::VDTabViewController::kRestoreRow);
  EXPECT_EQ(tabs->mLocalizablePlaceHolder(), "Search your local disk");

  emit tab->widget().sourceChanged(0);
  EXPECT_EQ(tabs->mLocalizablePlaceHolder(), "Search your account");
}

// The message lines of the Restore tab, the Search page and the Trash page clear themselves 15 seconds
// after their last text by the program's clock; the same text again keeps the time it has run.
TEST_F(RestoreActionsInWindow, TheMessageLinesClearThemselvesFifteenSecondsAfterTheirText) {
  storeFiles({"/Documents/report.odt"});
  putInTrash("/Documents/old.odt");
  auto controller = start();
  velmor::app::RestoreTab* tab = listedTab(*controller);
  ASSERT_NE(tab, nullptr);
  const auto settle = [] { QCoreApplication::processEvents(); };

  tab->deleteFileFromServer();  // nothing ticked
  ASSERT_EQ(tab->widget().outputText(), "No items selected");
  clock->advance(std::chrono::seconds(14));
  settle();
  EXPECT_EQ(tab->widget().outputText(), "No items selected");
  tab->deleteFileFromServer();
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(spinUntil([&] { return tab->widget().outputText().isEmpty(); }));

  velmor::app::TrashViewWidget* trash = listedTrashPage(*controller);
  ASSERT_NE(trash, nullptr);
  trash->putBack();  // nothing ticked
  ASSERT_EQ(trash->outputText(), "No items selected");
  clock->advance(std::chrono::seconds(10));
  trash->deleteForever();  // nothing ticked again: the same text keeps its time
  clock->advance(std::chrono::seconds(5));
  EXPECT_TRUE(spinUntil([&] { return trash->outputText().isEmpty(); }));

  velmor::app::SearchViewWidget* search = searchedFor(*controller, "report");
  ASSERT_NE(search, nullptr);
  const QString shown = search->outputText();
  ASSERT_FALSE(shown.isEmpty());
  clock->advance(std::chrono::seconds(14));
  settle();
  EXPECT_EQ(search->outputText(), shown);
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(spinUntil([&] { return search->outputText().isEmpty(); }));
}

}  // namespace
