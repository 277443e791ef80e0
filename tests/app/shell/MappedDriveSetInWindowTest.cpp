// The Backup tab's network-drive set in the main window of a dedup account: its pane in the container's
// mapped-drive section, whose Change opens the network-drive set window over the tab's second tree, whose
// Backup Now starts the backup of that set, whose Schedule opens the schedule editor and whose Collapse
// folds the section into its bar and remembers it. The scan the sign-in asks for once it has moved the
// share's folder starts the online set's counters and its size file afresh. A share mounted later has its
// folder moved as well. The set table's pass tells the tab whether the daemon still scans the set.
#include "app/backup/BackupsetTable.h"
#include "app/backup/MappedDriveSetWidget.h"
#include "app/scheduler/SchedulerController.h"
#include "app/shell/BackupSetTablesShell.h"
#include "app/shell/ShellSetWindows.h"
#include "app/shell/VDTabViewController.h"
#include "app/shell/WorkspaceEvents.h"
#include "common/foundation/DKUtilityFiles.h"
#include "platform/Format.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

class MappedDriveSetInWindow : public VDMainControllerTest {
 protected:
  // A dedup account whose set holds a folder of the computer and one of a network share mounted below the
  // volumes root: the sign-in moves the share's folder to the network-drive set, whose section then shows.
  // Without the share mounted at the sign-in, its folder stays in the online set.
  std::unique_ptr<VDMainController> signedIn(bool shareMounted = true) {
    std::filesystem::create_directories(share);
    std::filesystem::create_directories(share + "/docs");
    velmor::DKUtility::resetDeviceListForTesting();
    platform::VolumeMonitorOptions volumes;
    volumes.mountInfoPath = dir.write("volumes-mountinfo", shareMounted ? withShare() : kRootOnly);
    volumes.volumesRoot = dir.file("vol");
    volumes.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    velmor::DKUtility::setVolumeMonitorOptionsForTesting(volumes);
    resource = std::make_unique<testsupport::TestResource>(
        PlistDict{{"BackupsetPath", dir.file("BackupSet.plist")},
                  {"networkDriveBackupSetPath", dir.file("NetworkDriveBackupSet.plist")},
                  {"BackupsetSizePath", dir.file("BackupSetSize.plist")},
                  {"networkDriveSizePath", dir.file("NetworkDriveBackupSetSize.plist")},
                  {"DedupBackupsetSize", dir.file("DedupBackupsetSize.plist")},
                  {"DedupBackupsetOrder", dir.file("DedupBackupsetOrder.plist")},
                  {"ExpendCollapse", dir.file("ExpandCollapse.plist")},
                  {"VolumesRoot", dir.file("vol")},
                  {"StartupVolumeName", "Computer"}});
    storeSignIn("on");
    auto controller = makeController(true, true);
    EXPECT_TRUE(platform::PropertyList::writeFile(
        dir.file("BackupSet.plist"),
        PlistValue(platform::PlistArray{PlistValue(dir.file("home")), PlistValue(share + "/docs")})));
    controller->awakeFromNib();
    EXPECT_TRUE(spinUntil([&] { return standIn.received().size() >= 6; }));
    return controller;
  }
  void TearDown() override {
    velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt);
    velmor::DKUtility::resetDeviceListForTesting();
    VDMainControllerTest::TearDown();
  }
  static std::vector<std::string> setFile(const std::string& path) {
    std::vector<std::string> paths;
    if (const auto stored = platform::PropertyList::readFile(path); stored && stored->asArray())
      for (const PlistValue& entry : *stored->asArray()) paths.push_back(entry.stringValue());
    return paths;
  }

  static constexpr const char* kRootOnly = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
  std::string withShare() const { return kRootOnly + ("2 1 0:50 / " + share + " rw - cifs //server/share rw\n"); }
  // The mount table the program and its device list read now, and the 2 s of the desktop's next look at it.
  void mountTableNow(const std::string& table) {
    dir.write("volumes-mountinfo", table);
    dir.write("mountinfo", table);
    clock->advance(velmor::app::WorkspaceEvents::kPollInterval);
  }

  const std::string share = dir.file("vol/Share");
  static velmor::app::MappedDriveSetWidget* paneOf(VDMainController& controller) {
    return controller.mainWindow()->findChild<velmor::app::MappedDriveSetWidget*>();
  }

  std::unique_ptr<testsupport::TestResource> resource;
};

// Runs the person's steps once the window that a click opened runs its modal loop.
template <typename Steps>
void whileOpen(QPushButton* button, Steps steps) {
  QTimer person;
  person.setSingleShot(true);
  QObject::connect(&person, &QTimer::timeout, steps);
  person.start(0);
  button->click();
}

TEST_F(MappedDriveSetInWindow, ChangeOpensTheNetworkDriveWindowOverTheTabsSecondTree) {
  auto controller = signedIn();
  velmor::app::MappedDriveSetWidget* pane = paneOf(*controller);
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(spinUntil([&] { return pane->isVisible(); }));
  // The sign-in moved the share's folder to the network-drive set, whose table sits in the pane.
  EXPECT_EQ(setFile(dir.file("BackupSet.plist")), std::vector<std::string>{dir.file("home")});
  EXPECT_EQ(setFile(dir.file("NetworkDriveBackupSet.plist")), std::vector<std::string>{share + "/docs"});
  EXPECT_NE(pane->findChild<velmor::app::BackupsetTableView*>(QStringLiteral("NetworkDriveSetTable")), nullptr);
  EXPECT_TRUE(pane->backupNowButton()->isEnabled());
  EXPECT_TRUE(pane->changeSetButton()->isEnabled());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*controller->mainWindow(), "backup-tab-network-drive-set").empty());

  velmor::app::BackupViewController& tab = *controller->backupController();
  ASSERT_NE(tab.netWorkystemController(), nullptr);
  EXPECT_NE(tab.netWorkystemController(), tab.fileSystemController());
  velmor::app::BackupSetTablesShell& tables = *controller->setTables();
  bool open = false;
  whileOpen(pane->changeSetButton(), [&] {
    velmor::app::BackupSetWindowsDesktop* windows = controller->setWindows()->onlineWindows();
    velmor::app::BackupSetWindow* window = windows ? windows->networkWindow() : nullptr;
    if (!window || !window->isVisible()) return;
    open = true;
    EXPECT_FALSE(windows->onlineWindow().isVisible());
    EXPECT_EQ(window->windowTitle(), "Network Drive Backup Set");
    EXPECT_EQ(window->parentWidget(), controller->mainWindow());
    EXPECT_FALSE(tables.refreshRunning()) << "the set tables stand still under the open window";
    EXPECT_FALSE(testsupport::saveWidgetScreenshot(*window, "backup-tab-network-drive-set-window").empty());
    window->saveButton()->click();
  });
  ASSERT_TRUE(open);
  EXPECT_FALSE(controller->setWindows()->onlineWindows()->networkWindow()->isVisible());
  EXPECT_TRUE(tables.refreshRunning());
  // The network tree read the set files before it wrote them: both sets are still the account's.
  EXPECT_EQ(setFile(dir.file("BackupSet.plist")), std::vector<std::string>{dir.file("home")});
  EXPECT_EQ(setFile(dir.file("NetworkDriveBackupSet.plist")), std::vector<std::string>{share + "/docs"});
}

// A share mounted while the dedup account is signed in takes its folder out of the online set into the
// network-drive set, as the sign-in does; its unmount loses neither set.
TEST_F(MappedDriveSetInWindow, AShareMountedLaterMovesItsFolderToTheNetworkDriveSet) {
  auto controller = signedIn(false);
  const std::vector<std::string> both{dir.file("home"), share + "/docs"};
  ASSERT_EQ(setFile(dir.file("BackupSet.plist")), both);
  mountTableNow(withShare());
  EXPECT_TRUE(spinUntil([&] {
    return setFile(dir.file("NetworkDriveBackupSet.plist")) == std::vector<std::string>{share + "/docs"};
  }));
  EXPECT_EQ(setFile(dir.file("BackupSet.plist")), std::vector<std::string>{dir.file("home")});
  velmor::app::MappedDriveSetWidget* pane = paneOf(*controller);
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(spinUntil([&] { return pane->isVisible(); }));

  mountTableNow(kRootOnly);
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(setFile(dir.file("BackupSet.plist")), std::vector<std::string>{dir.file("home")});
  EXPECT_EQ(setFile(dir.file("NetworkDriveBackupSet.plist")), std::vector<std::string>{share + "/docs"});
}

// The daemon's counts of the set show as the total; the scan the sign-in asks for 12 seconds later puts the
// total back to nothing and keeps of each size-file entry only whether it is a file, also for a path gone.
TEST_F(MappedDriveSetInWindow, TheScanAfterTheSignInStartsTheSetsCountersAfresh) {
  auto controller = signedIn();
  auto* table = dynamic_cast<velmor::app::BackupsetTable*>(controller->backupsetController());
  ASSERT_NE(table, nullptr);
  // The online set holds a file that has gone from the disk since.
  const std::string gone = dir.file("gone.txt");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("BackupSet.plist"), PlistValue(platform::PlistArray{PlistValue(dir.file("home")), PlistValue(gone)})));
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("DedupBackupsetSize.plist"),
      PlistValue(PlistDict{{dir.file("home"), PlistValue(PlistDict{{"IsFile", "1"}, {"fileSize", "2 KB"}, {"fileCount", 3}})},
                           {gone, PlistValue(PlistDict{{"IsFile", "1"}, {"fileSize", "1 KB"}, {"fileCount", 1}})}})));
  ASSERT_TRUE(standIn.send(json{{"type", "UpdateFileCount"},
                                {"data", {{"backuptype", "Online"}, {"fileSize", "3 KB"}, {"fileCount", 4}}}}));
  ASSERT_TRUE(spinUntil([&] { return table->state().totalText == "Total: 4 Files / 3 KB"; }))
      << table->state().totalText;

  const std::size_t before = standIn.received().size();
  clock->advance(std::chrono::seconds(12));
  ASSERT_TRUE(spinUntil([&] {
    for (std::size_t i = before; i < standIn.received().size(); ++i)
      if (standIn.received()[i]["type"] == "Enumeration") return true;
    return false;
  }));
  EXPECT_EQ(table->state().totalText, "Total: 0 Files / 0.0 bytes");
  const auto sizes = platform::PropertyList::readDictionary(dir.file("DedupBackupsetSize.plist"));
  ASSERT_TRUE(sizes.has_value());
  EXPECT_EQ(*sizes, (PlistDict{{dir.file("home"), PlistValue(PlistDict{{"IsFile", "0"}})},
                               {gone, PlistValue(PlistDict{{"IsFile", "1"}})}}));
}

// An entry of the set the daemon has not counted yet means its scan goes on, even when the program was not
// told it started: the file it scans shows under the set. Once every entry is counted the scan is over.
TEST_F(MappedDriveSetInWindow, TheSetsUncountedEntriesShowTheDaemonsScanUnderTheSet) {
  auto controller = signedIn();
  velmor::app::BackupViewController& tab = *controller->backupController();
  tab.setIsBackupsetEnumerationInProgress(false);
  const std::string home = dir.file("home");
  const auto counted = [&](bool done) {
    PlistDict entry{{"IsFile", "0"}};
    if (done) {
      entry["fileSize"] = PlistValue("2 KB");
      entry["fileCount"] = PlistValue(3);
    }
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("DedupBackupsetSize.plist"),
                                                  PlistValue(PlistDict{{home, PlistValue(entry)}})));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("DedupBackupsetOrder.plist"),
                                                  PlistValue(PlistDict{{"0", PlistValue(home)}})));
    controller->backupsetController()->readBackupSetFromFile({});
  };
  const std::string scanned = home + "/a.txt";
  const auto scanShown = [&] { return tab.state().statusLine == "Scanning : " + scanned; };
  const json display{{"type", "enumDisplayFile"},
                     {"data", json::array({{{"fileName", scanned}}, {{"backuptype", "Online"}}})}};

  counted(false);
  ASSERT_TRUE(standIn.send(display));
  EXPECT_TRUE(spinUntil(scanShown)) << tab.state().statusLine;
  EXPECT_TRUE(tab.state().statusLineShown);

  counted(true);
  EXPECT_FALSE(tab.isBackupsetEnumerationInProgress());
  tab.showEnumerationProgressWithDetails(std::nullopt, false);
  ASSERT_TRUE(standIn.send(display));
  ASSERT_TRUE(standIn.send(json{{"type", "UpdateFileCount"},
                                {"data", {{"backuptype", "Online"}, {"fileSize", "2 KB"}, {"fileCount", 3}}}}));
  auto* table = dynamic_cast<velmor::app::BackupsetTable*>(controller->backupsetController());
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(spinUntil([&] { return table->state().totalText == "Total: 3 Files / 2 KB"; }));
  EXPECT_FALSE(scanShown());
}

TEST_F(MappedDriveSetInWindow, BackupNowStartsTheNetworkDriveSetAndCollapseFoldsTheSection) {
  auto controller = signedIn();
  velmor::app::MappedDriveSetWidget* pane = paneOf(*controller);
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(spinUntil([&] { return pane->isVisible(); }));
  const std::size_t before = standIn.received().size();
  pane->backupNowButton()->click();
  ASSERT_TRUE(spinUntil([&] {
    for (std::size_t i = before; i < standIn.received().size(); ++i)
      if (standIn.received()[i]["type"] == "clientCoreOperation") return true;
    return false;
  }));
  json start;
  for (std::size_t i = before; i < standIn.received().size(); ++i)
    if (standIn.received()[i]["type"] == "clientCoreOperation") start = standIn.received()[i];
  EXPECT_EQ(start["data"]["operationType"], 0);
  EXPECT_EQ(start["data"]["operationDetailedType"], 1) << start.dump();
  EXPECT_EQ(start["data"]["actionType"], 0);
  EXPECT_TRUE(controller->backupController()->isNetworkDriveBackup());
  EXPECT_TRUE(questions.empty()) << questions.front();

  // Collapse: the section folds into its bar and the layout file remembers it.
  auto* container = controller->mainWindow()->findChild<velmor::app::DedupBackupContainerWidget*>();
  ASSERT_NE(container, nullptr);
  pane->collapseButton()->click();
  ASSERT_TRUE(spinUntil([&] { return container->collapsedBar()->isVisible(); }));
  EXPECT_FALSE(container->mappedDriveSection()->isVisible());
  const auto layout = platform::PropertyList::readDictionary(dir.file("ExpandCollapse.plist"));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->at("IsExpanded").stringValue(), "YES");
}

// While a backup of the tab runs, the set's Backup Now offers the schedule editor for network drives.
TEST_F(MappedDriveSetInWindow, BackupNowWhileABackupRunsOffersTheScheduleEditorForNetworkDrives) {
  auto controller = signedIn();
  velmor::app::MappedDriveSetWidget* pane = paneOf(*controller);
  ASSERT_NE(pane, nullptr);
  controller->backupController()->state().mBackupRunning = true;
  answer = 1;
  const std::size_t before = standIn.received().size();
  pane->backupNowButton()->click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions.front(), "Backup is in progress. Would you like to schedule Network and External drive backup?");
  velmor::app::VDTabViewController* tabs = controller->tabViewController();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->getTabTableView()->currentRow(), velmor::app::VDTabViewController::kSchedulerRow);
  ASSERT_NE(controller->schedulerController(), nullptr);
  EXPECT_EQ(controller->schedulerController()->form().selectedTag(), velmor::ScheduleFormState::kNetworkDrive);
  EXPECT_FALSE(controller->schedulerController()->form().typeItemHidden(velmor::ScheduleFormState::kNetworkDrive));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  for (std::size_t i = before; i < standIn.received().size(); ++i)
    EXPECT_NE(standIn.received()[i]["type"], "clientCoreOperation");
}

// The daemon backs up the sets the application writes: each set file of the application's resource is the
// one the daemon's resource names, for the same home and account.
TEST_F(MappedDriveSetInWindow, TheDaemonReadsEachSetWhereTheApplicationWritesIt) {
  const std::string source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  const auto app = platform::PropertyList::readDictionary(source + "/resources/app/Localizable.plist");
  const auto daemon = platform::PropertyList::readDictionary(source + "/resources/daemon/Localizable.plist");
  ASSERT_TRUE(app && daemon);
  const std::string home = "/home/ann";
  const struct {
    const char* appKey;
    const char* daemonKey;
  } sets[] = {{"BackupsetPath", "BackupsetPath"},
              {"networkDriveBackupSetPath", "NetworkBackupsetPath"},
              {"LocalBackupsetPath", "LocalBackupsetPath"}};
  for (const auto& set : sets) {
    SCOPED_TRACE(set.appKey);
    ASSERT_TRUE(app->count(set.appKey) && daemon->count(set.daemonKey));
    std::string written = platform::format(app->at(set.appKey).stringValue(), "ann@example.com");
    ASSERT_TRUE(written.starts_with("~/")) << written;
    written.replace(0, 1, home);
    EXPECT_EQ(platform::format(daemon->at(set.daemonKey).stringValue(), home, "ann@example.com"), written);
  }
}

}  // namespace
