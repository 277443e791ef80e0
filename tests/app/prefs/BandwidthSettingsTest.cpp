// The bandwidth limits against a daemon preference file in a temporary folder.
#include "app/prefs/BandwidthSettings.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

class BandwidthSettingsTest : public ::testing::Test {
 protected:
  BandwidthSettingsTest() {
    files_.daemonPreferences = dir_.file("DaemonPreferences.plist");
    files_.lockDetails = dir_.file("Locks.plist");
    files_.lastLoginDetails = dir_.file("LastLogin.plist");
  }
  void write(const std::string& path, const PlistDict& root) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(root)));
  }
  PlistDict root() { return platform::LockedPlist::read(files_.daemonPreferences).value_or(PlistDict{}); }
  PlistDict entry(const std::string& account = "ann@example.com") {
    const PlistDict all = root();
    return all.count(account) ? *all.at(account).asDict() : PlistDict{};
  }

  testsupport::TempDir dir_;
  testsupport::RecordingPrefsHost host_;
  BandwidthSettings::Files files_;
  const PlistDict defaults_{{"EnableBandwidthThrottleKey", false},
                            {"BandwidthThrottleKey", 100},
                            {"BandwidthThrottleAutoPauseKey", 25},
                            {"BandwidthThrottleForIdleKey", 100}};
};

TEST_F(BandwidthSettingsTest, ANewAccountShowsNoLimitAndGetsTheDefaultsStored) {
  write(files_.daemonPreferences, {{"bob", PlistDict{{"BandwidthThrottleKey", 40}}}, {"DaemonKey", "kept"}});
  BandwidthSettings settings(files_, host_);
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 100, 100}));
  EXPECT_EQ(entry(), defaults_);
  EXPECT_EQ(root().at("DaemonKey").stringValue(), "kept");
  EXPECT_EQ(entry("bob"), (PlistDict{{"BandwidthThrottleKey", 40}}));
}

TEST_F(BandwidthSettingsTest, TheOlderLayoutIsTheFourValuesAtTheRoot) {
  write(files_.daemonPreferences, {{"EnableBandwidthThrottleKey", true},
                                   {"BandwidthThrottleKey", 70},
                                   {"BandwidthThrottleAutoPauseKey", 30},
                                   {"BandwidthThrottleForIdleKey", 90}});
  BandwidthSettings settings(files_, host_);
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{true, 30, 90}));
  EXPECT_EQ(entry().at("BandwidthThrottleKey").intValue(), 70);
  EXPECT_TRUE(root().count("BandwidthThrottleKey")) << "the root values stay";

  // Four other accounts' entries are not that layout.
  write(files_.daemonPreferences, {{"a", PlistDict{{"BandwidthThrottleKey", 10}}},
                                   {"b", PlistDict{}}, {"c", PlistDict{}}, {"d", PlistDict{}}});
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 100, 100}));
  EXPECT_EQ(entry(), defaults_);
}

TEST_F(BandwidthSettingsTest, ASaveTellsTheDaemonOnlyOfAChangeAndMarksASwitchedSwitch) {
  BandwidthSettings settings(files_, host_);
  BandwidthForm form = settings.loadPrefrences();
  form.mainValue = 60;
  ASSERT_TRUE(settings.savePreferences(form));
  EXPECT_EQ(entry().at("BandwidthThrottleKey").intValue(), 60);
  auto sent = host_.sentOfType("bandwidthThrottleChanged");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["data"], (nlohmann::json{{"profileName", "ann"}, {"userName", "ann@example.com"}}));

  ASSERT_TRUE(settings.savePreferences(settings.loadPrefrences()));
  EXPECT_EQ(host_.sentOfType("bandwidthThrottleChanged").size(), 1u) << "no change, no message";

  form = settings.valuesForSwitch(true);
  EXPECT_EQ(form, (BandwidthForm{true, 25, 100}));
  ASSERT_TRUE(settings.savePreferences(form));
  sent = host_.sentOfType("bandwidthThrottleChanged");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["data"]["IsBandwidthThrottleChanged"], "Changed");
  EXPECT_EQ(entry().at("BandwidthThrottleKey").intValue(), 60) << "kept while the switch is on";
  EXPECT_TRUE(entry().at("EnableBandwidthThrottleKey").boolValue());
}

TEST_F(BandwidthSettingsTest, AnotherProgramsWriteIsNoticedAndSurvivesTheSave) {
  BandwidthSettings settings(files_, host_);
  BandwidthForm form = settings.loadPrefrences();
  EXPECT_FALSE(settings.preferencesChangedOnDisk());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later modification time
  ASSERT_TRUE(platform::LockedPlist::update(files_.daemonPreferences, [](PlistDict& all) {
    (*all["ann@example.com"].asDict())["MonitorOnly"] = 1;
  }));
  EXPECT_TRUE(settings.preferencesChangedOnDisk());
  form.mainValue = 50;
  ASSERT_TRUE(settings.savePreferences(form));
  EXPECT_FALSE(settings.preferencesChangedOnDisk());
  EXPECT_EQ(entry().at("MonitorOnly").intValue(), 1);
}

TEST_F(BandwidthSettingsTest, TheAutoPauseLockLocksTheViewAndNoFileUnlocksIt) {
  BandwidthSettings settings(files_, host_);
  EXPECT_EQ(settings.lockbandWidth(), std::nullopt);
  write(files_.lockDetails, {{"chk_autopause", true}});
  EXPECT_EQ(settings.lockbandWidth(), true);
  write(files_.lockDetails, {{"chk_autopause", false}});
  EXPECT_EQ(settings.lockbandWidth(), false);
}

TEST_F(BandwidthSettingsTest, WithoutAnAccountTheRootOrTheDefaultsShowAndNothingIsStored) {
  host_.account.clear();
  BandwidthSettings settings(files_, host_);
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 100, 100}));
  EXPECT_FALSE(platform::LockedPlist::read(files_.daemonPreferences));
  write(files_.lastLoginDetails, {{"VelmorUsername", "ann@example.com"}});
  settings.loadPrefrences();
  EXPECT_EQ(entry(), defaults_) << "the last signed-in account names the entry";
  EXPECT_FALSE(settings.savePreferences(BandwidthForm{}));
}

}  // namespace
}  // namespace velmor::app
