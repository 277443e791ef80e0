#include <gtest/gtest.h>

#include <thread>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/SettingsFiles.h"
#include "platform/PropertyList.h"
#include "tests/monitor/prefs/RecordingTabs.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::SettingsFiles;
using velmor::monitor::NetworkViewController;

struct NetworkRig {
  testsupport::TempDir dir;
  std::string path = dir.file("DaemonPreferences.plist");
  testsupport::RecordingTabHost host;
  testsupport::RecordingNetworkView view;
  NetworkViewController tab{path, host, view};

  platform::PlistDict entry() const { return SettingsFiles::readEntry(path, host.account); }
  // The values of the sent change at index, as the daemon reads them.
  platform::PlistDict changeAt(std::size_t index) const {
    std::string why;
    const auto change = velmor::AccountSettingChange::fromData(host.sent.at(index)["data"], why);
    EXPECT_TRUE(change) << why;
    if (!change) return {};
    EXPECT_EQ(change->setting, velmor::AccountSettingChange::Setting::bandwidth);
    EXPECT_EQ(change->userName, "ann@example.com");
    EXPECT_EQ(change->profileName, "ann");
    return change->values;
  }
  // The daemon stores the last change.
  void daemonStoresTheLastChange() const {
    const platform::PlistDict values = changeAt(host.sent.size() - 1);
    SettingsFiles::updateEntry(path, host.account, SettingsFiles::Kind::machine,
                               [&](platform::PlistDict& e, platform::PlistDict&) {
                                 for (const auto& [key, value] : values) e[key] = value;
                               });
  }
};

TEST(NetworkTabTest, TheFirstLoadShowsTheDefaultsAndWritesNothing) {
  NetworkRig rig;
  ASSERT_TRUE(platform::PropertyList::writeFile(
      rig.path, platform::PlistValue(platform::PlistDict{{"other@example.com", platform::PlistDict{{"BandwidthThrottleKey", 7}}}})));
  const std::string before = testsupport::TempDir::read(rig.path);
  rig.tab.loadPrefrences();
  EXPECT_EQ(rig.view.main, 100);
  EXPECT_FALSE(rig.view.autoPauseOn);
  EXPECT_EQ(testsupport::TempDir::read(rig.path), before) << "the daemon's file is the daemon's to write";
  EXPECT_TRUE(rig.host.sent.empty());
}

TEST(NetworkTabTest, ASliderMoveAsksTheDaemonForWhatChangedAndWritesNoFile) {
  NetworkRig rig;
  rig.tab.loadPrefrences();
  rig.view.main = 40;
  rig.tab.mainValueChanged();
  // The idle slider follows, unsent.
  EXPECT_EQ(rig.view.idle, 40);
  ASSERT_EQ(rig.host.sent.size(), 1u);
  EXPECT_EQ(rig.host.sent[0]["type"], velmor::AccountSettingChange::kType);
  // The first change stores every limit the tab shows.
  EXPECT_EQ(rig.changeAt(0), (platform::PlistDict{{"EnableBandwidthThrottleKey", false},
                                                   {"BandwidthThrottleKey", 40},
                                                   {"BandwidthThrottleAutoPauseKey", 25},
                                                   {"BandwidthThrottleForIdleKey", 100}}));
  EXPECT_TRUE(rig.entry().empty());
  rig.daemonStoresTheLastChange();
  // The same value again changes nothing and sends nothing.
  rig.tab.mainValueChanged();
  EXPECT_EQ(rig.host.sent.size(), 1u);

  // Auto-pause on shows the stored in-use and idle limits and sends the switch.
  rig.view.autoPauseOn = true;
  rig.tab.autoPause();
  EXPECT_EQ(rig.view.main, 25);
  EXPECT_EQ(rig.view.idle, 100);
  EXPECT_EQ(rig.view.modes.back(), true);
  ASSERT_EQ(rig.host.sent.size(), 2u);
  EXPECT_EQ(rig.changeAt(1), (platform::PlistDict{{"EnableBandwidthThrottleKey", true}}));
  rig.daemonStoresTheLastChange();
  rig.view.idle = 70;
  rig.tab.idleValueChanged();
  ASSERT_EQ(rig.host.sent.size(), 3u);
  EXPECT_EQ(rig.changeAt(2), (platform::PlistDict{{"BandwidthThrottleForIdleKey", 70}}));
  rig.daemonStoresTheLastChange();
  // Off again: the main value comes back.
  rig.view.autoPauseOn = false;
  rig.tab.autoPause();
  EXPECT_EQ(rig.view.main, 40);
  ASSERT_EQ(rig.host.sent.size(), 4u);
  EXPECT_EQ(rig.changeAt(3), (platform::PlistDict{{"EnableBandwidthThrottleKey", false}}));
}

TEST(NetworkTabTest, AChangeFromAnotherProgramIsReloaded) {
  NetworkRig rig;
  rig.tab.loadPrefrences();
  EXPECT_FALSE(rig.tab.updateBandwidthTrottle());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SettingsFiles::updateEntry(rig.path, rig.host.account, SettingsFiles::Kind::machine,
                             [](platform::PlistDict& e, platform::PlistDict&) { e["BandwidthThrottleKey"] = platform::PlistValue(std::int64_t{55}); });
  EXPECT_TRUE(rig.tab.updateBandwidthTrottle());
  EXPECT_EQ(rig.view.main, 55);
}

}  // namespace
