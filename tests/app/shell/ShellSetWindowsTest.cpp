// The tabs' change buttons and the set windows over the shell's real trees: a click opens the window, a Save
// writes the set and the Backup tab's set view shows it, a Cancel leaves set file and view as they were; the
// Local tab's button opens the local window, whose Save reaches the daemon through the Local tab's host. A
// picture of the Backup tab with its set window open, drawn by a real X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "app/backup/LocalBackupScreen.h"
#include "app/shell/BackupScreenPage.h"
#include "app/shell/ShellSetTrees.h"
#include "app/shell/ShellSetWindows.h"
#include "app/shell/SignInBackupSets.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingBackupTabHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace shell_set_windows_test {

using namespace velmor::app;
using platform::PlistValue;

// The set view reads the set file from disk, as the program's host does.
class DiskSetHost : public test::RecordingBackupTabHost {
 public:
  std::optional<std::vector<std::string>> readSetFile(const std::string& path) const override {
    const auto value = platform::PropertyList::readFile(path);
    const platform::PlistArray* items = value ? value->asArray() : nullptr;
    if (!items) return std::nullopt;
    std::vector<std::string> set;
    for (const PlistValue& item : *items) set.push_back(item.stringValue());
    return set;
  }
  std::string onlineSetFilePath() const override { return setFile; }
  void updateDetailsServer(const std::string& channel) override { calls.push_back("details " + channel); }
  // As the program's host, the tab's set table is the page's set view.
  void reloadOnlineSetTable() override {
    if (reloadSet) reloadSet();
  }
  std::string setFile;
  std::function<void()> reloadSet;
};

struct LocalHost : LocalBackupTabHost {
  void sendData(const nlohmann::json& message, int) override { sent.push_back(message); }
  std::string consoleUserName() const override { return "ann"; }
  std::string accountUserName() const override { return "anna"; }
  std::vector<nlohmann::json> sent;
};

std::vector<std::string> listed(const QListWidget& list) {
  std::vector<std::string> out;
  for (int row = 0; row < list.count(); ++row) out.push_back(list.item(row)->text().toStdString());
  return out;
}

class ShellSetWindowsTest : public ::testing::Test {
 protected:
  ShellSetWindowsTest()
      : resource_(platform::PlistDict{{"BackupsetPath", dir_.file("data/%@/BackupSet.plist")},
                                      {"BackupsetSizePath", dir_.file("data/%@/BackupSetSize.plist")},
                                      {"LocalBackupsetPath", dir_.file("data/%@/LocalBackupSet.plist")},
                                      {"TempLocalBackupsetPath", dir_.file("data/%@/TempLocalBackupSet.plist")},
                                      {"LocalBackupsetSizePath", dir_.file("data/%@/LocalBackupsetSize.plist")},
                                      {"ExpendCollapse", dir_.file("data/%@/ExpandCollapse.plist")},
                                      {"VolumesRoot", dir_.file("vol")},
                                      {"StartupVolumeName", "Computer"},
                                      {"lockDetailsPath", dir_.file("locks/%@/LockDetails.plist")},
                                      {"AppDefaultSettings", dir_.file("Velmor.plist")},
                                      {"UserStatusForDedup", dir_.file("data/%@/UserStatusForDedup.plist")}}) {
    for (const char* folder : {"vol", "chosen", "other"}) std::filesystem::create_directories(dir_.file(folder));
    VDSupportFileManager::vdFileManager().setVelmorUserName("anna");
    setFile_ = VDSupportFileManager::vdFileManager().pathForApplicationFile(19);
    std::filesystem::create_directories(platform::Paths::parent(setFile_));
    EXPECT_TRUE(platform::PropertyList::writeFile(setFile_, PlistValue(platform::PlistArray{dir_.file("chosen")})));
    host_.setFile = setFile_;
    screens_.backup = &backup_;
    screens_.localBackup = &local_;
    local_.setTabHost(&localHost_);
    trees_ = std::make_unique<ShellSetTrees>(
        screens_, ShellSetTrees::Context{[] { return std::string("anna"); }, [] { return std::string("ann"); },
                                         [] { return false; }, {}, {}});
    backup_.setTabHost(&host_);
    backup_.initializers();
    SignInBackupSets::loadTrees(screens_, "anna");
    BackupTabWidget::Actions actions;
    actions.changeSet = [this] { windows_->changeOnlineSet(); };
    page_ = std::make_unique<BackupScreenPage>(backup_, std::move(actions));
    page_->resize(760, 520);
    host_.reloadSet = [this] { page_->tab()->reloadSet(); };
    windows_ = std::make_unique<ShellSetWindows>(
        screens_, ShellSetWindows::Context{[this](bool hidden) { notices_.push_back(hidden); },
                                           [this] { page_->tab()->reloadSet(); },
                                           [this]() -> QWidget* { return page_.get(); }});
  }
  ~ShellSetWindowsTest() override {
    windows_.reset();
    page_.reset();
    backup_.setTabHost(nullptr);
    trees_.reset();
    local_.setTabHost(nullptr);
    VDSupportFileManager::vdFileManager().setVelmorUserName("");
  }

  std::vector<std::string> setOnDisk(ApplicationFileId id) const {
    return host_.readSetFile(VDSupportFileManager::vdFileManager().pathForApplicationFile(id))
        .value_or(std::vector<std::string>{});
  }
  // Clicks the button; while its modal window runs, the person ticks the start-up volume in the tree and
  // presses the window's button. Returns whether the window was open.
  bool clickAndTick(QPushButton* button, FileSystemTreeController& tree, BackupSetWindow* (*window)(ShellSetWindows&),
                    bool save, const std::string& shot = {}) {
    bool open = false;
    // A timer of this call: a window that never opened leaves nothing to fire later.
    QTimer person;
    person.setSingleShot(true);
    QObject::connect(&person, &QTimer::timeout, [&] {
      BackupSetWindow* shown = window(*windows_);
      open = shown && shown->isVisible();
      if (!open) return;
      // The person ticks the start-up volume's row: the whole volume joins the set.
      TreeViewNode* volume = tree.mController().nodeForPath(tree.forms().startupTreePath());
      if (volume)
        tree.toggle(volume);
      else
        ADD_FAILURE() << "no start-up volume row";
      if (!shot.empty()) picture(*shown, shot);
      (save ? shown->saveButton() : shown->cancelButton())->click();
    });
    person.start(0);
    button->click();
    return open;
  }
  // The tab and the window over it, in one picture.
  void picture(BackupSetWindow& window, const std::string& name) {
    window.resize(520, 300);
    QApplication::processEvents();
    QImage image = page_->grab().toImage();
    QPainter painter(&image);
    const QImage over = window.grab().toImage();
    painter.setPen(Qt::darkGray);
    const QPoint at((image.width() - over.width()) / 2, 120);
    painter.drawImage(at, over);
    painter.drawRect(QRect(at, over.size()).adjusted(-1, -1, 0, 0));
    painter.end();
    const std::string path = testsupport::XvfbSession::screenshotPath(name, "app");
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  std::string setFile_;
  DiskSetHost host_;
  BackupViewController backup_;
  LocalHost localHost_;
  LocalBackupViewController local_;
  AppScreens screens_;
  std::unique_ptr<ShellSetTrees> trees_;
  std::unique_ptr<BackupScreenPage> page_;
  std::unique_ptr<ShellSetWindows> windows_;
  std::vector<bool> notices_;
};

BackupSetWindow* onlineWindow(ShellSetWindows& windows) {
  return windows.onlineWindows() ? &windows.onlineWindows()->onlineWindow() : nullptr;
}

BackupSetWindow* localWindow(ShellSetWindows& windows) {
  return windows.localWindow() ? &windows.localWindow()->window() : nullptr;
}

// The Backup tab's Change opens the online set window; a Save writes the set, the set view shows the new
// paths and the changes-saved notice shows; a Cancel leaves the set file and the view as they were.
TEST_F(ShellSetWindowsTest, TheBackupTabsChangeOpensTheSetWindowAndASaveShowsTheNewSet) {
  const std::vector<std::string> before{dir_.file("chosen")};
  ASSERT_EQ(listed(*page_->tab()->setList()), before);
  QPushButton* change = page_->tab()->changeSetButton();
  ASSERT_TRUE(change->isVisibleTo(page_->tab()));
  ASSERT_TRUE(change->isEnabled());

  ASSERT_TRUE(clickAndTick(change, *trees_->onlineTree(), onlineWindow, false));
  EXPECT_FALSE(onlineWindow(*windows_)->isVisible());
  EXPECT_EQ(setOnDisk(19), before);
  EXPECT_EQ(listed(*page_->tab()->setList()), before);
  EXPECT_EQ(std::count(notices_.begin(), notices_.end(), false), 0);  // no changes-saved notice

  ASSERT_TRUE(clickAndTick(change, *trees_->onlineTree(), onlineWindow, true));
  EXPECT_FALSE(onlineWindow(*windows_)->isVisible());
  const std::vector<std::string> after{"/"};
  EXPECT_EQ(setOnDisk(19), after);
  EXPECT_EQ(listed(*page_->tab()->setList()), after);
  EXPECT_EQ(backup_.state().mBackupSetFilePath, setFile_);
  ASSERT_FALSE(notices_.empty());
  EXPECT_FALSE(notices_.back());  // the notice shows
  EXPECT_TRUE(host_.called("details OnlineBackupSet"));
}

// The daemon's deletion counts close the open online window; the set stays as it was. With no window
// made yet they do nothing.
TEST_F(ShellSetWindowsTest, TheDaemonsDeletionCountsCloseTheOpenWindow) {
  backup_.closeBackupsetWindow();
  bool open = false;
  QTimer daemon;
  daemon.setSingleShot(true);
  QObject::connect(&daemon, &QTimer::timeout, [&] {
    open = onlineWindow(*windows_) && onlineWindow(*windows_)->isVisible();
    backup_.closeBackupsetWindow();
    if (open && onlineWindow(*windows_)->isVisible()) {
      ADD_FAILURE() << "the window stayed open";
      onlineWindow(*windows_)->cancelButton()->click();
    }
  });
  daemon.start(0);
  page_->tab()->changeSetButton()->click();
  ASSERT_TRUE(open);
  EXPECT_FALSE(onlineWindow(*windows_)->isVisible());
  EXPECT_EQ(setOnDisk(19), std::vector<std::string>{dir_.file("chosen")});
}

// The set view follows a save of the tree made with the window closed too.
TEST_F(ShellSetWindowsTest, ASaveOfTheTreeOutsideTheWindowReachesTheSetView) {
  trees_->onlineTree()->dropPaths({dir_.file("other")});
  trees_->onlineTree()->saveDataToDisk();
  EXPECT_EQ(listed(*page_->tab()->setList()), (std::vector<std::string>{dir_.file("chosen"), dir_.file("other")}));
}

// The Local tab's change button opens the local set window over the local tree; its Save writes the local
// set and tells the daemon through the Local tab's host.
TEST_F(ShellSetWindowsTest, TheLocalTabsChangeOpensTheLocalSetWindow) {
  LocalBackupScreen screen(local_);
  screen.setChangeSetAction([this] { windows_->changeLocalSet(); });
  ASSERT_TRUE(clickAndTick(screen.changeSetButton(), *trees_->localTree(), localWindow, true));
  EXPECT_FALSE(localWindow(*windows_)->isVisible());
  EXPECT_EQ(setOnDisk(21), std::vector<std::string>{"/"});
  ASSERT_EQ(localHost_.sent.size(), 1u);
  EXPECT_EQ(localHost_.sent[0]["type"], "BackupSetChanged");
  EXPECT_EQ(localHost_.sent[0]["data"]["ChangeType"], "Local");
  EXPECT_EQ(localHost_.sent[0]["data"]["UserName"], "anna");
}

// The Backup tab with its set window open, drawn by a real X server.
TEST_F(ShellSetWindowsTest, Screenshot) {
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("backup-tab-set-window");
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("ShellSetWindowsTest.Screenshot"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  page_->show();
  QApplication::processEvents();
  ASSERT_TRUE(clickAndTick(page_->tab()->changeSetButton(), *trees_->onlineTree(), onlineWindow, true,
                           "backup-tab-set-window"));
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*page_, "backup-tab-set-saved").empty());
}

}  // namespace shell_set_windows_test
