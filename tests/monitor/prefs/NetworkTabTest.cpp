#include <gtest/gtest.h>

#include <thread>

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
};

TEST(NetworkTabTest, TheFirstLoadWritesTheDefaultsIntoTheAccountsEntryAndKeepsOtherEntries) {
  NetworkRig rig;
  ASSERT_TRUE(platform::PropertyList::writeFile(
      rig.path, platform::PlistValue(platform::PlistDict{{"other@example.com", platform::PlistDict{{"BandwidthThrottleKey", 7}}}})));
  rig.tab.loadPrefrences();
  EXPECT_EQ(rig.view.main, 100);
  EXPECT_FALSE(rig.view.autoPauseOn);
  const auto entry = rig.entry();
  EXPECT_EQ(entry.at("BandwidthThrottleKey").intValue(), 100);
  EXPECT_EQ(entry.at("BandwidthThrottleAutoPauseKey").intValue(), 25);
  EXPECT_EQ(entry.at("BandwidthThrottleForIdleKey").intValue(), 100);
  EXPECT_FALSE(entry.at("EnableBandwidthThrottleKey").boolValue(true));
  EXPECT_EQ(SettingsFiles::readEntry(rig.path, "other@example.com").at("BandwidthThrottleKey").intValue(), 7);
  // Loading tells the daemon nothing.
  EXPECT_TRUE(rig.host.sent.empty());
}

TEST(NetworkTabTest, ASliderMoveIsStoredAndTheDaemonToldWithTheSwitchOnlyWhenItChanged) {
  NetworkRig rig;
  rig.tab.loadPrefrences();
  rig.view.main = 40;
  rig.tab.mainValueChanged();
  EXPECT_EQ(rig.entry().at("BandwidthThrottleKey").intValue(), 40);
  // The idle slider follows, unstored.
  EXPECT_EQ(rig.view.idle, 40);
  EXPECT_EQ(rig.entry().at("BandwidthThrottleForIdleKey").intValue(), 100);
  ASSERT_EQ(rig.host.sent.size(), 1u);
  EXPECT_EQ(rig.host.sent[0]["type"], "bandwidthThrottleChanged");
  EXPECT_EQ(rig.host.sent[0]["data"]["userName"], "ann@example.com");
  EXPECT_EQ(rig.host.sent[0]["data"]["profileName"], "ann");
  EXPECT_FALSE(rig.host.sent[0]["data"].contains("IsBandwidthThrottleChanged"));
  // The same value again changes nothing and sends nothing.
  rig.tab.mainValueChanged();
  EXPECT_EQ(rig.host.sent.size(), 1u);

  // Auto-pause on an entry without its in-use value shows 25, and the switch is sent.
  rig.view.autoPauseOn = true;
  SettingsFiles::updateEntry(rig.path, rig.host.account, SettingsFiles::Kind::machine,
                             [](platform::PlistDict& e, platform::PlistDict&) { e.erase("BandwidthThrottleAutoPauseKey"); });
  rig.tab.autoPause();
  EXPECT_EQ(rig.view.main, 25);
  EXPECT_EQ(rig.view.idle, 100);
  EXPECT_EQ(rig.view.modes.back(), true);
  ASSERT_EQ(rig.host.sent.size(), 2u);
  EXPECT_EQ(rig.host.sent[1]["data"]["IsBandwidthThrottleChanged"], "Changed");
  EXPECT_EQ(rig.entry().at("BandwidthThrottleAutoPauseKey").intValue(), 25);
  // Off again: the main value comes back, the auto-pause values stay stored.
  rig.view.autoPauseOn = false;
  rig.tab.autoPause();
  EXPECT_EQ(rig.view.main, 40);
  const auto entry = rig.entry();
  EXPECT_EQ(entry.at("BandwidthThrottleAutoPauseKey").intValue(), 25);
  EXPECT_EQ(entry.at("BandwidthThrottleForIdleKey").intValue(), 100);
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
