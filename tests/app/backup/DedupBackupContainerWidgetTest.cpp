// The container on screen follows its layout: the online pane moves between the full-height and the
// shorter box, the bar's button expands the section, the selector switches to the local pane; pictures
// of the container expanded, collapsed and on Local, and of the network-drive table, by a real X server.
#include "app/backup/DedupBackupContainerWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <filesystem>

#include "app/backup/BackupsetTableView.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace velmor::app {
namespace {

using platform::PlistDict;

// One object serves both the container and the network-drive table. Whatever it doesn't override
// keeps the interfaces' own defaults.
struct PaneHost : DedupBackupContainerHost, BackupsetTableHost {
  std::string expandCollapseFilePath() const override { return files.file("ExpendCollapse.plist"); }
  bool isDedupServer() const override { return true; }
  // The id is part of the name, so the set list and the size table land in separate files.
  std::string applicationFilePath(int id) const override { return files.file("file" + std::to_string(id) + ".plist"); }
  std::string accountUserName() const override { return "ann@example.com"; }
  bool dedupStatusOn() const override { return true; }
  testsupport::TempDir files;
};

class DedupBackupContainerWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // write() returns the file's path, and its parent is the folder used as the share. The same
    // string goes into the set list and is the key in the size file, so the two must stay
    // identical.
    share = std::filesystem::path(host.files.write("nas/Projects/plan.odt", "x")).parent_path().string();
    platform::PropertyList::writeFile(host.files.file("ExpendCollapse.plist"),
                                      platform::PlistValue(PlistDict{{"IsMappedDriveSelectedForBackup", "YES"},
                                                                     {"IsExpanded", "YES"}}));
    platform::PropertyList::writeFile(host.applicationFilePath(NetworkDriveBackupSetTable::kNetworkDriveBackupSetFileId),
                                      platform::PlistValue(platform::PlistArray{share}));
    platform::PropertyList::writeFile(host.applicationFilePath(NetworkDriveBackupSetTable::kNetworkDriveSizeFileId),
                                      platform::PlistValue(PlistDict{{share, "73400320"}}));
    // The table was built with the fixture, before these files existed, so the sizes have to be
    // read after both have been written.
    network.updateNetworkDriveSize();
  }
  // The host comes first because the container and the table are both built on it; it is also
  // destroyed last, together with its temporary folder.
  PaneHost host;
  DedupBackupContainer container{host};
  NetworkDriveBackupSetTable network{host};
  std::string share;
};

TEST_F(DedupBackupContainerWidgetTest, TheWidgetsFollowTheLayout) {
  DedupBackupContainerWidget widget(container);
  auto* online = new QLabel(QStringLiteral("online pane"));
  auto* local = new QLabel(QStringLiteral("local pane"));
  auto* mapped = new QLabel(QStringLiteral("network-drive pane"));
  widget.setPanes(online, local, mapped);
  // isVisible() is true only when all ancestors are shown as well, so without this call every
  // visibility check below would fail or mean nothing.
  widget.show();
  // Only the container is called from here on; the widget has to pick up the new layout by itself.
  container.setMainUI();
  EXPECT_TRUE(widget.collapsedBar()->isVisible());
  EXPECT_FALSE(widget.mappedDriveSection()->isVisible());
  // The parent tells which box holds the pane, which visibility alone would not show.
  EXPECT_EQ(online->parentWidget(), widget.shorterOnlineBox());
  EXPECT_TRUE(online->isVisible());

  // The bar's button is found by type, at any depth, so the test doesn't depend on its name.
  for (QPushButton* button : widget.collapsedBar()->findChildren<QPushButton*>()) button->click();
  EXPECT_TRUE(widget.mappedDriveSection()->isVisible());
  EXPECT_FALSE(widget.collapsedBar()->isVisible());
  EXPECT_TRUE(mapped->isVisible());

  widget.localChoice()->click();
  EXPECT_EQ(local->parentWidget(), widget.fullHeightBox());
  EXPECT_TRUE(local->isVisible());
  EXPECT_FALSE(online->isVisible());
  EXPECT_FALSE(widget.archiveCleanupButton()->isVisible());
  widget.onlineChoice()->click();
  EXPECT_TRUE(online->isVisible());
  EXPECT_FALSE(local->isVisible());
  EXPECT_TRUE(widget.archiveCleanupButton()->isVisible());
}

TEST_F(DedupBackupContainerWidgetTest, Screenshots) {
  // Outside a virtual display, the test starts one and runs itself again inside it. Only that
  // second process gets past this block and draws.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("backup-container-local");
    // An old picture has to go first, or the check below could pass without the second run having
    // written one. The local picture is the last one taken there.
    std::filesystem::remove(path);
    // The string names this very test, so renaming the test or its fixture means changing it too.
    ASSERT_EQ(display->rerunSelf("DedupBackupContainerWidgetTest.Screenshots"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  DedupBackupContainerWidget widget(container);
  auto* online = new QLabel(QStringLiteral("The Backup tab's online set and buttons"));
  online->setAlignment(Qt::AlignCenter);
  auto* local = new QLabel(QStringLiteral("The Local backup tab"));
  local->setAlignment(Qt::AlignCenter);
  auto* mapped = new widgets::DraggableTableView;
  // The view is the model's parent and deletes it.
  mapped->setModel(new BackupsetTableModel(network.network(), [] { return false; }, mapped));
  // This has to follow setModel(), since a header without a model has no section 0 to stretch.
  mapped->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  widget.setPanes(online, local, mapped);
  widget.resize(720, 420);
  widget.show();
  container.setMainUI();
  // Pending layout and paint events are handled first, so that the picture shows the new state.
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(widget, "backup-container-collapsed").empty());
  // The stored "YES" gave the collapsed picture first. The table is pictured while the section is
  // open, before Local hides it.
  container.expendCollapseBtnAction();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(widget, "backup-container-expanded").empty());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*mapped, "network-drive-set-table").empty());
  container.changeBackupType(1);
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(widget, "backup-container-local").empty());
}

}  // namespace
}  // namespace velmor::app
