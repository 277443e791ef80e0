// The bandwidth limits against a daemon preference file in a temporary folder.
#include "app/prefs/BandwidthSettings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/foundation/AccountSettingChange.h"

#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// The settings read the daemon's preference file but ask for changes by message. The recording
// host does not act on those messages, so a test that needs a change stored must play the daemon's
// part itself.
class BandwidthSettingsTest : public ::testing::Test {
 protected:
  BandwidthSettingsTest() {
    files_.daemonPreferences = dir_.file("DaemonPreferences.plist");
    files_.lockDetails = dir_.file("Locks.plist");
    files_.lastLoginDetails = dir_.file("LastLogin.plist");
  }
  // A failed assertion leaves just this helper, not the test that called it.
  void write(const std::string& path, const PlistDict& root) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(root)));
  }
  // A missing file reads as an empty dictionary, so entry() is empty both without a file and
  // without the account.
  PlistDict root() { return platform::LockedPlist::read(files_.daemonPreferences).value_or(PlistDict{}); }
  PlistDict entry(const std::string& account = "ann@example.com") {
    const PlistDict all = root();
    return all.count(account) ? *all.at(account).asDict() : PlistDict{};
  }

  // The values of each change sent to the daemon, as the daemon reads them.
  std::vector<PlistDict> changes() const {
    std::vector<PlistDict> all;
    for (const auto& message : host_.sentOfType(AccountSettingChange::kType)) {
      std::string why;
      const auto change = AccountSettingChange::fromData(message["data"], why);
      // A message that cannot be decoded fails the test and is left out of the result, so the
      // remaining changes can still be compared.
      EXPECT_TRUE(change) << why;
      if (!change) continue;
      EXPECT_EQ(change->setting, AccountSettingChange::Setting::bandwidth);
      EXPECT_EQ(change->userName, "ann@example.com");
      EXPECT_EQ(change->profileName, "ann");
      all.push_back(change->values);
    }
    return all;
  }
  // The daemon stores the last change in the account's entry.
  void daemonStoresTheLastChange() {
    // Needs at least one change sent before, since back() on an empty list is undefined.
    const PlistDict values = changes().back();
    ASSERT_TRUE(platform::LockedPlist::update(files_.daemonPreferences, [&](PlistDict& all) {
      if (!all["ann@example.com"].asDict()) all["ann@example.com"] = PlistDict{};
      // Merges key by key: values the message leaves out keep what the file already holds. Partial
      // changes rely on this.
      for (const auto& [key, value] : values) (*all["ann@example.com"].asDict())[key] = value;
    }));
  }

  testsupport::TempDir dir_;
  testsupport::RecordingPrefsHost host_;
  BandwidthSettings::Files files_;
};

TEST_F(BandwidthSettingsTest, ANewAccountShowsNoLimitAndTheProgramWritesNothing) {
  // Bob's 40 must not show for ann, who has no entry and gets 100 for both values with the switch
  // off.
  write(files_.daemonPreferences, {{"bob", PlistDict{{"BandwidthThrottleKey", 40}}}, {"DaemonKey", "kept"}});
  const std::string before = testsupport::TempDir::read(files_.daemonPreferences);
  BandwidthSettings settings(files_, host_);
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 100, 100}));
  EXPECT_EQ(testsupport::TempDir::read(files_.daemonPreferences), before) << "the daemon's file is the daemon's to write";
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(BandwidthSettingsTest, TheOlderLayoutIsTheFourValuesAtTheRoot) {
  // With the switch on, the form shows the limit while in use (30) and the idle limit (90). With
  // it off, the single limit of 70 fills both places.
  write(files_.daemonPreferences, {{"EnableBandwidthThrottleKey", true},
                                   {"BandwidthThrottleKey", 70},
                                   {"BandwidthThrottleAutoPauseKey", 30},
                                   {"BandwidthThrottleForIdleKey", 90}});
  BandwidthSettings settings(files_, host_);
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{true, 30, 90}));
  EXPECT_EQ(settings.valuesForSwitch(false), (BandwidthForm{false, 70, 70}));

  // Four other accounts' entries are not that layout.
  write(files_.daemonPreferences, {{"a", PlistDict{{"BandwidthThrottleKey", 10}}},
                                   {"b", PlistDict{}}, {"c", PlistDict{}}, {"d", PlistDict{}}});
  // The root again has exactly four keys, so their number alone must not be taken for the older
  // layout; the names decide.
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 100, 100}));
}

TEST_F(BandwidthSettingsTest, ASaveAsksTheDaemonForWhatChangedOnly) {
  BandwidthSettings settings(files_, host_);
  BandwidthForm form = settings.loadPrefrences();
  // With the switch off this is the one limit in force, so it is sent as BandwidthThrottleKey. The
  // 25 and the 100 sent beside it are the defaults of the two limits used when the switch is on.
  form.mainValue = 60;
  ASSERT_TRUE(settings.savePreferences(form));
  // The first save stores every limit the settings show.
  EXPECT_EQ(changes(), (std::vector<PlistDict>{{{"EnableBandwidthThrottleKey", false},
                                                {"BandwidthThrottleKey", 60},
                                                {"BandwidthThrottleAutoPauseKey", 25},
                                                {"BandwidthThrottleForIdleKey", 100}}}));
  EXPECT_TRUE(entry().empty()) << "the program writes no file";
  // Without this step the file would still lack the values, and the next save would have something
  // to send again.
  daemonStoresTheLastChange();

  ASSERT_TRUE(settings.savePreferences(settings.loadPrefrences()));
  EXPECT_EQ(changes().size(), 1u) << "no change, no message";

  // Turning the switch on brings up the stored pair 25 and 100 in place of the single 60. Nothing
  // is sent until the form is saved.
  form = settings.valuesForSwitch(true);
  EXPECT_EQ(form, (BandwidthForm{true, 25, 100}));
  form.idleValue = 0;  // held to the range
  ASSERT_TRUE(settings.savePreferences(form));
  ASSERT_EQ(changes().size(), 2u);
  // Two keys differ from the file: the switch, and the idle limit, whose 0 was raised to 1. The 25
  // is unchanged and is left out, as is the 60, which is not in force while the switch is on.
  EXPECT_EQ(changes()[1], (PlistDict{{"EnableBandwidthThrottleKey", true}, {"BandwidthThrottleForIdleKey", 1}}));
  daemonStoresTheLastChange();
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{true, 25, 1}));
  EXPECT_EQ(settings.valuesForSwitch(false), (BandwidthForm{false, 60, 60})) << "kept while the switch is on";
}

TEST_F(BandwidthSettingsTest, TheDaemonsWriteIsNoticed) {
  BandwidthSettings settings(files_, host_);
  // Loading sets the state that later checks compare with. No file exists at this point, so its
  // first appearance counts as a change, and the second load below settles it again.
  settings.loadPrefrences();
  EXPECT_FALSE(settings.preferencesChangedOnDisk());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later modification time
  ASSERT_TRUE(platform::LockedPlist::update(files_.daemonPreferences, [](PlistDict& all) {
    all["ann@example.com"] = PlistDict{{"BandwidthThrottleKey", 45}};
  }));
  EXPECT_TRUE(settings.preferencesChangedOnDisk());
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 45, 45}));
  EXPECT_FALSE(settings.preferencesChangedOnDisk());
}

TEST_F(BandwidthSettingsTest, TheAutoPauseLockLocksTheViewAndNoFileUnlocksIt) {
  BandwidthSettings settings(files_, host_);
  // Three results have to stay apart: no lock file gives nullopt, while a file gives the stored
  // true or false. The same object sees each rewrite, so the answer must not be kept from an
  // earlier call.
  EXPECT_EQ(settings.lockbandWidth(), std::nullopt);
  write(files_.lockDetails, {{"chk_autopause", true}});
  EXPECT_EQ(settings.lockbandWidth(), true);
  write(files_.lockDetails, {{"chk_autopause", false}});
  EXPECT_EQ(settings.lockbandWidth(), false);
}

TEST_F(BandwidthSettingsTest, WithoutAnAccountTheLastSignedInAccountsLimitsShowAndNothingIsSent) {
  host_.account.clear();
  BandwidthSettings settings(files_, host_);
  // Neither a current nor a last account is known yet, so the defaults show.
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 100, 100}));
  write(files_.daemonPreferences, {{"ann@example.com", PlistDict{{"BandwidthThrottleKey", 35}}}});
  write(files_.lastLoginDetails, {{"VelmorUsername", "ann@example.com"}});
  EXPECT_EQ(settings.loadPrefrences(), (BandwidthForm{false, 35, 35})) << "the last signed-in account names the entry";
  // The last login serves for display alone; a save needs a current account and is refused before
  // anything is sent.
  EXPECT_FALSE(settings.savePreferences(BandwidthForm{}));
  EXPECT_TRUE(host_.sent.empty());
}

}  // namespace
}  // namespace velmor::app
