// The online set table on screen: its columns outside and in dedup mode, the total and empty-set lines,
// Delete reaching the removal, and pictures of both modes drawn by a real X server.
#include "app/backup/BackupsetTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <filesystem>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace velmor::app {
namespace {

using platform::PlistDict;

struct ViewHost : BackupsetTableHost {
  std::string applicationFilePath(int id) const override { return files.file("file" + std::to_string(id) + ".plist"); }
  std::string accountUserName() const override { return "ann@example.com"; }
  bool isDedupServer() const override { return dedup; }
  bool dedupStatusOn() const override { return dedup; }
  bool showRemovalPanel(const std::string& paths) override {
    panels.push_back(paths);
    return false;
  }
  bool backupRunning() const override { return running; }
  void selectiveArchiveCleanup(const std::map<std::string, bool>& items) override { cleanups.push_back(items); }
  testsupport::TempDir files;
  bool dedup = false;
  bool running = false;
  std::vector<std::string> panels;
  std::vector<std::map<std::string, bool>> cleanups;
};

class BackupsetTableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents = host.files.write("home/ann/Documents/report.odt", "x");
    documents = std::filesystem::path(documents).parent_path().string();
    notes = host.files.write("home/ann/notes.txt", "x");
    platform::PropertyList::writeFile(host.applicationFilePath(BackupsetTable::kBackupsetFileId),
                                      platform::PlistValue(platform::PlistArray{documents, notes}));
    platform::PropertyList::writeFile(host.applicationFilePath(BackupsetTable::kBackupsetSizeFileId),
                                      platform::PlistValue(PlistDict{{documents, "2500000000"}, {notes, "48200"}}));
    platform::PropertyList::writeFile(
        host.applicationFilePath(BackupsetTable::kDedupBackupsetSizeFileId),
        platform::PlistValue(PlistDict{{documents, PlistDict{{"fileSize", "2500000000"}, {"fileCount", 1204}}},
                                       {notes, PlistDict{{"IsFile", "1"}}}}));
    platform::PropertyList::writeFile(host.applicationFilePath(BackupsetTable::kDedupBackupsetOrderFileId),
                                      platform::PlistValue(PlistDict{{"0", documents}, {"1", notes}}));
  }
  ViewHost host;
  BackupsetTable table{host};
  std::string documents, notes;
};

TEST_F(BackupsetTableViewTest, TheStatusColumnShowsOnlyInDedupModeAndDeleteAsksToRemove) {
  BackupsetTableView view(table, [this] { return host.dedup; });
  table.readBackupSetFromFile({});
  view.render();
  EXPECT_EQ(view.tableView()->model()->columnCount(), 2);
  EXPECT_EQ(view.tableView()->model()->rowCount(), 2);
  EXPECT_EQ(view.totalLabel()->text(), "Total Size: 2.50 GB");
  EXPECT_TRUE(view.totalLabel()->isVisibleTo(&view));

  host.dedup = true;
  table.readBackupSetFromFile({});
  table.updateFileCount({{"fileCount", 1205}, {"fileSize", "2.50 GB"}});
  view.render();
  ASSERT_EQ(view.tableView()->model()->columnCount(), 3);
  EXPECT_EQ(view.tableView()->model()->index(0, 2).data().toString(), "1204 Files");
  EXPECT_EQ(view.tableView()->model()->index(1, 2).data().toString(), "Scanning...");
  EXPECT_EQ(view.totalLabel()->text(), "Total: 1205 Files / 2.50 GB");

  view.show();
  view.tableView()->selectRow(0);
  QTest::keyClick(view.tableView(), Qt::Key_Delete);
  EXPECT_EQ(host.panels, (std::vector<std::string>{documents}));

  platform::PropertyList::writeFile(host.applicationFilePath(BackupsetTable::kBackupsetFileId),
                                    platform::PlistValue(platform::PlistArray{}));
  host.dedup = false;
  table.readBackupSetFromFile({});
  view.render();
  EXPECT_TRUE(view.emptyLabel()->isVisibleTo(&view));
  EXPECT_FALSE(view.tableView()->isVisibleTo(&view));
}

TEST_F(BackupsetTableViewTest, ARefreshThatMovesTheRowsKeepsTheChosenRowByItsPath) {
  BackupsetTableView view(table, [] { return false; });
  table.setStateChanged([&] { view.render(); });
  table.readBackupSetFromFile({});
  view.show();
  ASSERT_EQ(view.tableView()->model()->index(1, 0).data().toString().toStdString(), notes);
  view.tableView()->selectRow(1);

  // A new folder comes first; the chosen file moves down one row and stays chosen.
  const std::string music =
      std::filesystem::path(host.files.write("home/ann/Music/song.ogg", "x")).parent_path().string();
  platform::PropertyList::writeFile(host.applicationFilePath(BackupsetTable::kBackupsetFileId),
                                    platform::PlistValue(platform::PlistArray{documents, notes, music}));
  platform::PropertyList::writeFile(host.applicationFilePath(BackupsetTable::kBackupsetSizeFileId),
                                    platform::PlistValue(PlistDict{{documents, "2500000000"}, {notes, "48200"},
                                                                   {music, "--"}}));
  table.readBackupSetFromFile({});
  ASSERT_EQ(view.tableView()->model()->rowCount(), 3);
  const std::vector<int> chosen = view.tableView()->selectedRowIndexes();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(view.tableView()->model()->index(chosen.front(), 0).data().toString().toStdString(), notes);

  // A tick with nothing changed draws nothing away.
  table.tick();
  EXPECT_EQ(view.tableView()->selectedRowIndexes(), chosen);
  table.setStateChanged(nullptr);
}

TEST_F(BackupsetTableViewTest, TheNetworkDriveViewShowsThatSetAndDeleteAsksToRemoveFromIt) {
  const std::string share =
      std::filesystem::path(host.files.write("nas/Projects/plan.odt", "x")).parent_path().string();
  platform::PropertyList::writeFile(host.applicationFilePath(NetworkDriveBackupSetTable::kNetworkDriveBackupSetFileId),
                                    platform::PlistValue(platform::PlistArray{share}));
  platform::PropertyList::writeFile(host.applicationFilePath(NetworkDriveBackupSetTable::kNetworkDriveSizeFileId),
                                    platform::PlistValue(PlistDict{{share, "73400320"}}));
  NetworkDriveBackupSetTable network(host);
  BackupsetTableView view(network);
  network.updateNetworkDriveSize();
  view.render();
  ASSERT_EQ(view.tableView()->model()->rowCount(), 1);
  EXPECT_EQ(view.tableView()->model()->columnCount(), 2);
  EXPECT_EQ(view.tableView()->model()->index(0, 0).data().toString().toStdString(), share);
  EXPECT_EQ(view.totalLabel()->text(), "Total Size: 73.40 MB");

  view.show();
  view.tableView()->selectRow(0);
  QTest::keyClick(view.tableView(), Qt::Key_Delete);
  EXPECT_EQ(host.panels, (std::vector<std::string>{share}));
}

TEST_F(BackupsetTableViewTest, TheRowMenuHandsTheChosenRowsToTheSelectiveCleanup) {
  BackupsetTableView view(table, [this] { return host.dedup; });
  table.readBackupSetFromFile({});
  view.render();
  QMenu* menu = view.rowMenu();
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_FALSE(menu->actions()[2]->isVisible());  // the exclusions item
  QAction* cleanup = menu->actions()[3];
  EXPECT_EQ(cleanup->text(), "Archive Cleanup");

  view.show();
  view.tableView()->selectRow(1);  // notes.txt, a file, after the folder
  emit menu->aboutToShow();
  EXPECT_TRUE(cleanup->isEnabled());
  cleanup->trigger();
  ASSERT_EQ(host.cleanups.size(), 1u);
  EXPECT_EQ(host.cleanups.front(), (std::map<std::string, bool>{{notes, false}}));

  // In dedup mode the item waits while a backup runs; an "Unlimited" plan has no such item.
  host.dedup = true;
  host.running = true;
  emit menu->aboutToShow();
  EXPECT_FALSE(cleanup->isEnabled());
  const std::string login = host.files.file("LastLoginDetails.plist");
  platform::PropertyList::writeFile(login, platform::PlistValue(PlistDict{{"AccountPlanType", "Unlimited"}}));
  widgets::DraggableTableView::hideArchiveCleanup(*menu, login);
  EXPECT_FALSE(cleanup->isVisible());
}

TEST_F(BackupsetTableViewTest, Screenshots) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("online-set-table-dedup");
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("BackupsetTableViewTest.Screenshots"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  BackupsetTableView view(table, [this] { return host.dedup; });
  view.resize(640, 260);
  view.show();
  table.readBackupSetFromFile({});
  view.render();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(view, "online-set-table").empty());
  host.dedup = true;
  table.readBackupSetFromFile({});
  table.updateFileCount({{"fileCount", 1205}, {"fileSize", "2.50 GB"}});
  view.render();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(view, "online-set-table-dedup").empty());
}

}  // namespace
}  // namespace velmor::app
