// The preference window's widgets over the real tab rules: a control per tab changes its file, the
// signed-out lock reaches nested controls, and each tab is photographed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/SettingsFiles.h"
#include "common/widgets/DKUtilityDrawing.h"
#include "monitor/prefs/PreferencesWindow.h"
#include "monitor/prefs/PrefsTabWidgets.h"
#include "platform/PropertyList.h"
#include "tests/monitor/prefs/RecordingTabs.h"
#include "tests/support/FakeSystemProxy.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"

namespace {

using velmor::SettingsFiles;
using velmor::monitor::DefaultsAccess;
using velmor::monitor::PreferencesWindow;

struct WindowRig {
  testsupport::TempDir dir;
  testsupport::TestResource resource{platform::PlistDict{
      {"AppDefaultSettings", dir.file("cfg/Velmor.plist")},
      {"DaemonPreferenceFilePath", dir.file("lib/DaemonPreferences.plist")},
      {"CDPFilePath", dir.file("lib/users/%@/CDP.plist")},
      {"ApplicationRootFolderPath", dir.file("lib")},
      {"MultipleMacStateFilePath", dir.file("lib/MultiplePCState.plist")},
      {"TimeMachineReferenceFilePath", dir.file("share/%@/TimeMachineBackups.plist")},
      {"ProxySettingFilePath", dir.file("lib/Proxy-%@")},
      {"ProxyEnableCheck", dir.file("cfg/ProxyEnableCheck.plist")},
      {"ApplicationName", "Velmor"},
      {"ApplicationFullName", "Velmor Backup"},
      {"DefaultSystemExclusions", platform::PlistArray{platform::PlistValue("/bin"), platform::PlistValue("/usr")}},
  }};
  testsupport::RecordingTabHost host;
  testsupport::MemoryDefaults defaults;
  testsupport::FakeSystemProxy system;
  std::unique_ptr<PreferencesWindow> window;
  // The drives' backup folders, and the mount table whose change makes the window look again.
  std::vector<std::string> folders{"/media/ann/Red/Backups.backupdb"};
  std::string mountTable = dir.file("mountinfo");

  explicit WindowRig(bool zts = true) {
    for (const char* folder : {"cfg", "lib", "lib/users", "share", "home"}) ::mkdir(dir.file(folder).c_str(), 0700);
    std::ofstream(mountTable).flush();
    ::mkdir(dir.file("lib/users/ann@example.com").c_str(), 0700);
    host.zts = zts;
    PreferencesWindow::Options options;
    options.host = &host;
    options.defaults = DefaultsAccess::of(defaults);
    options.computerName = "Ann's Laptop";
    options.systemProxy = &system;
    options.webHost = "www.example.com";
    options.version = "3.0";
    options.releaseDate = "2026-12-01";
    options.timeMachineFolders = [this] { return folders; };
    options.mountTable = mountTable;
    options.openUrl = [](const std::string&) {};
    window = std::make_unique<PreferencesWindow>(std::move(options));
    window->loadPreferences();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  platform::PlistDict entry(const std::string& file) const { return SettingsFiles::readEntry(dir.file(file), host.account); }
};

TEST(PreferencesWindowTest, OneControlPerTabChangesItsFile) {
  WindowRig rig;
  auto& w = *rig.window;
  // General: continuous protection on.
  w.selectTab(0);
  w.generalTab().cdpBox->click();
  // The daemon alone writes the root's files of protection and bandwidth: the change goes to it.
  const auto sentChange = [&rig] {
    std::string why;
    const auto change = velmor::AccountSettingChange::fromData(rig.host.sent.back()["data"], why);
    EXPECT_EQ(rig.host.sent.back()["type"], velmor::AccountSettingChange::kType);
    EXPECT_TRUE(change) << why;
    return change ? change->values : platform::PlistDict{};
  };
  EXPECT_EQ(sentChange().at("Enabled").stringValue(), "1");
  EXPECT_FALSE(std::filesystem::exists(rig.dir.file("lib/users/ann@example.com/CDP.plist")));
  // Exclude: the hidden-files switch.
  w.selectTab(1);
  w.excludeTab().hidden->click();
  EXPECT_FALSE(rig.entry("cfg/Velmor.plist").at("enableExcludeHiddenFilesKey").boolValue(true));
  // Advanced: the row's check mark.
  w.selectTab(2);
  ASSERT_EQ(w.advanceTab().rows->rowCount(), 1);
  w.advanceTab().rows->item(0, 0)->setCheckState(Qt::Checked);
  const auto set = platform::PropertyList::readFile(rig.dir.file("share/ann@example.com/TimeMachineBackups.plist"));
  ASSERT_TRUE(set && set->asArray());
  EXPECT_EQ(set->asArray()->size(), 1u);
  // Network: the slider, then a proxy by hand.
  w.selectTab(3);
  w.networkTab().mainSlider->setValue(40);
  EXPECT_EQ(sentChange().at("BandwidthThrottleKey").intValue(), 40);
  EXPECT_TRUE(rig.entry("lib/DaemonPreferences.plist").empty());
  static_cast<QRadioButton*>(w.networkTab().choices->button(1))->click();
  QTest::keyClicks(w.networkTab().proxyAddress, "127.0.0.1");
  QTest::keyClicks(w.networkTab().proxyPort, "3128");
  // A tab switch saves the proxy: the whole file's keys go to the daemon, which writes the machine's file.
  w.selectTab(0);
  EXPECT_EQ(rig.host.sent.back()["data"]["setting"], "proxy");
  const auto proxy = sentChange();
  EXPECT_EQ(proxy.at("ProxyAddress").stringValue(), "127.0.0.1");
  EXPECT_EQ(proxy.at("ProxyPort").stringValue(), "3128");
  EXPECT_EQ(proxy.at("ProxyEnable").intValue(), 1);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.file("lib/Proxy-setting.plist")));
}

// The daemon refused a change: the refused control shows the stored value again, and a slider's move
// from there sends a change from the stored value.
TEST(PreferencesWindowTest, ARefusedSettingsControlShowsWhatIsStored) {
  WindowRig rig;
  auto& w = *rig.window;
  ASSERT_TRUE(platform::PropertyList::writeFile(
      rig.dir.file("lib/DaemonPreferences.plist"),
      platform::PlistValue(platform::PlistDict{{"ann@example.com", platform::PlistDict{{"BandwidthThrottleKey", 60}}}})));
  w.selectTab(3);
  w.networkTab().mainSlider->setValue(20);
  w.showStoredSetting(velmor::AccountSettingChange::nameOf(velmor::AccountSettingChange::Setting::bandwidth).data());
  EXPECT_EQ(w.networkTab().mainSlider->value(), 60);
  const std::size_t sent = rig.host.sent.size();
  w.networkTab().mainSlider->setValue(59);
  ASSERT_EQ(rig.host.sent.size(), sent + 1) << "showing the stored value sends nothing";

  // Continuous protection switched on and refused: the box is off again, as nothing is stored.
  w.selectTab(0);
  w.generalTab().cdpBox->click();
  ASSERT_TRUE(w.generalTab().cdpBox->isChecked());
  w.showStoredSetting(velmor::AccountSettingChange::nameOf(velmor::AccountSettingChange::Setting::continuousProtection).data());
  EXPECT_FALSE(w.generalTab().cdpBox->isChecked());
  // Another setting's refusal leaves the controls alone.
  w.networkTab().mainSlider->setValue(30);
  w.showStoredSetting("cutoff");
  EXPECT_EQ(w.networkTab().mainSlider->value(), 30);
}

TEST(PreferencesWindowTest, TheAdvancedTabsRowsFollowTheMountedDrives) {
  WindowRig rig;
  auto& w = *rig.window;
  ASSERT_EQ(w.advanceTab().rows->rowCount(), 1);
  // A second drive is mounted: the table changes, the window is not reopened.
  rig.folders.push_back("/media/ann/Blue/Backups.backupdb");
  std::ofstream(rig.mountTable) << "36 25 8:17 / /media/ann/Blue rw - ext4 /dev/sdb1 rw\n";
  for (int i = 0; i < 200 && w.advanceTab().rows->rowCount() != 2; ++i) QTest::qWait(50);
  EXPECT_EQ(w.advanceTab().rows->rowCount(), 2);
  // Unmounted again: its row goes.
  rig.folders.pop_back();
  std::ofstream(rig.mountTable, std::ios::trunc).flush();
  for (int i = 0; i < 200 && w.advanceTab().rows->rowCount() != 1; ++i) QTest::qWait(50);
  EXPECT_EQ(w.advanceTab().rows->rowCount(), 1);
}

TEST(PreferencesWindowTest, TheSignedOutLockReachesNestedControls) {
  WindowRig rig;
  auto& w = *rig.window;
  // Without a proxy the proxy's fields are off.
  EXPECT_FALSE(w.networkTab().proxyAddress->isEnabled());
  EXPECT_FALSE(w.networkTab().proxyUser->isEnabled());
  w.setAccountTabsEnabled(false);
  // The continuous-protection box sits inside a group box.
  EXPECT_FALSE(w.generalTab().cdpBox->isEnabled());
  EXPECT_FALSE(w.excludeTab().hidden->isEnabled());
  EXPECT_TRUE(w.networkTab().mainSlider->isEnabled());
  w.setAccountTabsEnabled(true);
  EXPECT_TRUE(w.generalTab().cdpBox->isEnabled());
}

TEST(PreferencesWindowTest, EachTabPhotographed) {
  for (const bool zts : {true, false}) {
    WindowRig rig(zts);
    auto& w = *rig.window;
    w.showUserName("ann@example.com");
    const char* names[] = {"general", "exclude", "advanced", "network"};
    for (int row = 0; row < 4; ++row) {
      if (!zts && row > 0) break;
      w.selectTab(row);
      QTest::qWait(20);
      const std::string name = std::string("monitor-prefs-") + names[row] + (zts ? "" : "-older-account");
      EXPECT_FALSE(testsupport::saveWidgetScreenshot(w, name, "monitor").empty()) << name;
    }
  }
}

}  // namespace

namespace {

// Once named, the preference window's frame is kept as it moves and grows, and the windows centred on the
// saved frame come up over it; before that a move keeps nothing.
TEST(PreferencesWindowTest, TheNamedFrameIsKeptAndOtherWindowsCentreOnIt) {
  const QString key = QString::fromLatin1(velmor::widgets::DKUtility::kMainWindowFrameKey);
  QSettings().remove(key);
  WindowRig rig;
  auto& w = *rig.window;
  w.move(40, 60);
  EXPECT_FALSE(QSettings().contains(key));
  w.setFrameAutosaveName("MainWindow");
  w.setGeometry(100, 80, 700, 500);
  const QRect frame = w.geometry();
  EXPECT_EQ(QSettings().value(key).toString(),
            QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
  QWidget other;
  other.resize(200, 100);
  EXPECT_EQ(velmor::widgets::DKUtility::centerFrameForWindow(other).center(), frame.center());
  QSettings().remove(key);
}

}  // namespace
