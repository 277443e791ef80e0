// The main controller's set windows: after the sign-in the Backup tab's Change opens the online set window
// over the main window, and its Save writes the set, reaches the daemon and shows the new set in the tab's
// set view; the Local backup tab's change button opens the local set window.
#include "app/backup/BackupsetTableView.h"
#include "app/backup/LocalBackupScreen.h"
#include "app/shell/BackupSetTablesShell.h"
#include "app/shell/ShellSetWindows.h"
#include "app/shell/VDTabViewController.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

// A suite of its own, so this source's test run holds only its own cases.
class VDMainControllerSetWindowsTest : public VDMainControllerTest {};

std::vector<std::string> listed(const QListWidget& list) {
  std::vector<std::string> out;
  for (int row = 0; row < list.count(); ++row) out.push_back(list.item(row)->text().toStdString());
  return out;
}

// Runs the person's steps once the window that a click opened runs its modal loop; nothing fires later
// when no window opened.
template <typename Steps>
void whileOpen(QPushButton* button, Steps steps) {
  QTimer person;
  person.setSingleShot(true);
  QObject::connect(&person, &QTimer::timeout, steps);
  person.start(0);
  button->click();
}

TEST_F(VDMainControllerSetWindowsTest, TheBackupTabsChangeOpensTheSetWindowAndItsSaveShowsTheNewSet) {
  std::filesystem::create_directories(dir.file("vol"));
  testsupport::TestResource resource(PlistDict{{"BackupsetPath", dir.file("BackupSet.plist")},
                                               {"BackupsetSizePath", dir.file("BackupSetSize.plist")},
                                               {"VolumesRoot", dir.file("vol")},
                                               {"StartupVolumeName", "Computer"}});
  storeSignIn("off");
  auto controller = makeController(true, true);
  controller->awakeFromNib();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
  velmor::app::BackupTabWidget& tab = *controller->backupPage()->tab();
  ASSERT_EQ(listed(*tab.setList()), std::vector<std::string>{dir.file("home")});
  auto* tree = dynamic_cast<velmor::app::FileSystemTreeController*>(
      controller->backupController()->fileSystemController());
  ASSERT_NE(tree, nullptr);

  velmor::app::BackupSetTablesShell& tables = *controller->setTables();
  ASSERT_TRUE(tables.refreshRunning());
  bool open = false;
  whileOpen(tab.changeSetButton(), [&] {
    velmor::app::BackupSetWindowsDesktop* windows = controller->setWindows()->onlineWindows();
    if (!windows || !windows->onlineWindow().isVisible()) return;
    open = true;
    // The set tables do not redraw under the open window.
    EXPECT_FALSE(tables.refreshRunning());
    EXPECT_EQ(windows->onlineWindow().parentWidget(), controller->mainWindow());
    // The person ticks the start-up volume: all of it joins the set.
    if (velmor::app::TreeViewNode* volume = tree->mController().nodeForPath(tree->forms().startupTreePath()))
      tree->toggle(volume);
    else
      ADD_FAILURE() << "no start-up volume row";
    windows->onlineWindow().saveButton()->click();
  });
  ASSERT_TRUE(open);
  EXPECT_FALSE(controller->setWindows()->onlineWindows()->onlineWindow().isVisible());
  EXPECT_TRUE(tables.refreshRunning());
  // What a table asks while the refresh is held (a remove-all's stop and start) stands when it is let go.
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked to run" : "asked to stop");
    tables.setRefreshPaused(true);
    tables.setRefreshTimerRunning(asked);
    EXPECT_FALSE(tables.refreshRunning());
    tables.setRefreshPaused(false);
    EXPECT_EQ(tables.refreshRunning(), asked);
  }
  EXPECT_EQ(listed(*tab.setList()), std::vector<std::string>{"/"});
  // The set view shows the online set table in place of the list, with the saved set's row.
  auto* table = tab.findChild<velmor::app::BackupsetTableView*>(QStringLiteral("OnlineSetTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->isVisibleTo(&tab));
  EXPECT_FALSE(tab.setList()->isVisibleTo(&tab));
  ASSERT_EQ(table->tableView()->model()->rowCount(), 1);
  EXPECT_EQ(table->tableView()->model()->index(0, 0).data().toString(), "/");
  const auto stored = platform::PropertyList::readFile(dir.file("BackupSet.plist"));
  ASSERT_TRUE(stored && stored->asArray());
  EXPECT_EQ(*stored->asArray(), platform::PlistArray{PlistValue("/")});
  ASSERT_TRUE(spinUntil([&] {
    const auto received = standIn.received();
    return std::any_of(received.begin(), received.end(),
                       [](const json& message) { return message["type"] == "BackupSetChanged"; });
  }));
  for (const json& message : standIn.received())
    if (message["type"] == "BackupSetChanged") {
      EXPECT_EQ(message["data"]["ChangeType"], "Online");
      EXPECT_EQ(message["data"]["UserName"], "ann@example.com");
    }

  // The Local backup tab's change button opens the local set window; its Cancel closes it.
  controller->mainWindow()->mTabViewController()->displayLocalBackupView();
  auto* local = controller->mainWindow()->findChild<velmor::app::LocalBackupScreen*>();
  ASSERT_NE(local, nullptr);
  open = false;
  whileOpen(local->changeSetButton(), [&] {
    velmor::app::LocalTreeViewWindow* window = controller->setWindows()->localWindow();
    if (!window || !window->window().isVisible()) return;
    open = true;
    window->window().cancelButton()->click();
  });
  EXPECT_TRUE(open);
  EXPECT_FALSE(controller->setWindows()->localWindow()->window().isVisible());
}

}  // namespace
