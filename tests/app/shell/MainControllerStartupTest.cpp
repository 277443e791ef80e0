// The start-up's file work: the verify-selection fix, the settings moved to the per-account layout with
// the battery options, the notification options of local jobs, the command marker, the language lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/MainControllerStartup.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using platform::PropertyList;
using velmor::app::MainControllerStartup;

// A missing or unreadable file reads as an empty dictionary, so an empty result alone does not
// prove that the file exists; the tests also check the return value of the call that writes it.
PlistDict readBack(const std::string& path) {
  return PropertyList::readDictionary(path).value_or(PlistDict{});
}

// Runs the fix over a settings file with two accounts and checks that only the named one is
// changed, including the fields beside the selection itself.
TEST(MainControllerStartup, VerifySelectionIsFixedForHourlyAndOutOfRangeValues) {
  struct Case {
    PlistValue stored;
    const char* frequency;
    PlistValue expected;
  };
  // With "Hours", 2 is kept while 3 and 5 fall back to 1. With "Days", 5 is kept and the values
  // below 1, here 0 and -2, become 1.
  const Case cases[] = {
      {PlistValue("5"), "Hours", PlistValue("1")}, {PlistValue("5"), "Days", PlistValue("5")},
      {PlistValue("0"), "Days", PlistValue("1")},  {PlistValue("-2"), "Days", PlistValue("1")},
      {PlistValue("2"), "Hours", PlistValue("2")}, {PlistValue("3"), "Hours", PlistValue("1")},
  };
  testsupport::TempDir dir;
  const std::string path = dir.file("verify.plist");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.stringValue() + " " + c.frequency);
    // Each case rewrites the whole file, so nothing carries over from the one before. The other
    // account holds an out-of-range 9 as a witness.
    ASSERT_TRUE(PropertyList::writeFile(
        path, PlistValue(PlistDict{{"ann", PlistValue(PlistDict{{"VerifySelection", c.stored},
                                                                {"EnumerationFrequency", c.frequency},
                                                                {"EnumerationTime", "t1"},
                                                                {"Other", "dropped"}})},
                                   {"bob", PlistValue(PlistDict{{"VerifySelection", "9"}})}})));
    // The call reports true even when the selection stays as it was, as with 5 and "Days".
    ASSERT_TRUE(MainControllerStartup::checkOverInstalationForVerifySelection(path, "ann"));
    const PlistDict file = readBack(path);
    const PlistDict& ann = *file.at("ann").asDict();
    EXPECT_EQ(ann.at("VerifySelection"), c.expected);
    // The frequency ends as "Days" in every case, so an hourly selection is judged by the old
    // frequency before that is replaced.
    EXPECT_EQ(ann.at("EnumerationFrequency").stringValue(), "Days");
    EXPECT_EQ(ann.at("EnumerationTime").stringValue(), "t1");
    // The account's entry is rebuilt from the known keys, so a foreign key does not survive.
    EXPECT_EQ(ann.count("Other"), 0u);
    // The other account's 9 stays, although the same value would be out of range for the account
    // being fixed.
    EXPECT_EQ(file.at("bob").asDict()->at("VerifySelection").stringValue(), "9");
  }
  // No settings file: nothing is made.
  EXPECT_FALSE(MainControllerStartup::checkOverInstalationForVerifySelection(dir.file("none.plist"), "ann"));
  // A false return must also leave the disk untouched; a file made here would look like stored
  // settings at the next start.
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.plist")));
}

class SettingsMigration : public ::testing::Test {
 protected:
  // Only the three paths that the settings migration needs are filled in; the notification paths
  // keep their defaults.
  MainControllerStartup::Files files() const {
    MainControllerStartup::Files f;
    f.appDefaultSettings = settings;
    f.monitorPreferences = dir.file("monitor.plist");
    f.batteryStatus = dir.file("battery.plist");
    return f;
  }
  // The lookup reads the map at the time of the call, so a test can change userDefaults between
  // two migrations. An absent key gives nullopt, which differs from a stored false.
  MainControllerStartup::UserDefault defaults() {
    return [this](const std::string& key) -> std::optional<PlistValue> {
      auto it = userDefaults.find(key);
      if (it == userDefaults.end()) return std::nullopt;
      return it->second;
    };
  }
  testsupport::TempDir dir;
  // Initialised from dir, so dir must stay declared above it.
  std::string settings = dir.file("AppDefaultSettings.plist");
  PlistDict userDefaults;
};

// Covers the start without a settings file in three steps: no account, values from the user
// defaults, and values from the monitor's preferences. The file is removed between steps because
// an existing one takes another path.
TEST_F(SettingsMigration, NoFileIsMadeFromTheUserDefaultsOrTheMonitorsPreferences) {
  // Without an account the file holds an empty dictionary.
  ASSERT_TRUE(MainControllerStartup::migrateSettings(files(), std::nullopt, defaults()));
  EXPECT_TRUE(readBack(settings).empty());

  std::filesystem::remove(settings);
  // "Unrelated" is not a known setting and must not reach the file, while a stored false is copied
  // like any other value.
  userDefaults = {{"AutoUpdate", true}, {"launchOnStartup", false}, {"Unrelated", 1}};
  ASSERT_TRUE(MainControllerStartup::migrateSettings(files(), std::string("ann"), defaults()));
  EXPECT_EQ(readBack(settings),
            (PlistDict{{"ann", PlistValue(PlistDict{{"AutoUpdate", true}, {"launchOnStartup", false}})}}));

  // The monitor's keys count when the defaults have no menu-icon choice and the monitor has one.
  std::filesystem::remove(settings);
  // The user defaults still hold AutoUpdate and launchOnStartup from the step above, yet neither
  // appears in the result: the monitor's values replace the defaults and are not merged with them.
  ASSERT_TRUE(PropertyList::writeFile(
      dir.file("monitor.plist"),
      PlistValue(PlistDict{{"MonochromeMenuIcon", true}, {"SleepWakeupModeKey", 2}})));
  ASSERT_TRUE(MainControllerStartup::migrateSettings(files(), std::string("ann"), defaults()));
  EXPECT_EQ(
      readBack(settings),
      (PlistDict{{"ann", PlistValue(PlistDict{{"MonochromeMenuIcon", true}, {"SleepWakeupModeKey", 2}})}}));
}

// A flat file has the settings at its top level. They move under the account's name, unknown keys
// are dropped, and the battery options are added.
TEST_F(SettingsMigration, AFlatFileMovesUnderTheAccountWithBatteryDefaults) {
  // The trailing space in "PowerAfterScheduledJob " is part of the key; trimming it would make the
  // setting unknown and lose the stored value.
  ASSERT_TRUE(PropertyList::writeFile(
      settings, PlistValue(PlistDict{
                    {"MonochromeMenuIcon", true}, {"PowerAfterScheduledJob ", 1}, {"NotASetting", "x"}})));
  ASSERT_TRUE(MainControllerStartup::migrateSettings(files(), std::string("ann"), defaults()));
  const PlistDict file = readBack(settings);
  // Guards the lines below: at() throws on a missing key, and asDict() is dereferenced without a
  // further check.
  ASSERT_TRUE(file.count("ann") && file.at("ann").isDict());
  const PlistDict& ann = *file.at("ann").asDict();
  // No battery file exists in this test, so the percentage falls back to 20 and the button status
  // to 0.
  EXPECT_EQ(ann, (PlistDict{{"MonochromeMenuIcon", true},
                            {"PowerAfterScheduledJob ", 1},
                            {"batteryPercent", 20},
                            {"batteryButtonStatus", 0}}));
  // Without a known account the flat file is left as it was.
  ASSERT_TRUE(PropertyList::writeFile(settings, PlistValue(PlistDict{{"MonochromeMenuIcon", true}})));
  // There is no name to file the settings under, so the call returns false and leaves them for a
  // later start with an account.
  EXPECT_FALSE(MainControllerStartup::migrateSettings(files(), std::nullopt, defaults()));
  EXPECT_EQ(readBack(settings), (PlistDict{{"MonochromeMenuIcon", true}}));
}

// A file already in the per-account layout keeps its layout and gains only the missing battery
// options. The second call finds them present and returns false.
TEST_F(SettingsMigration, APerAccountFileGainsTheAccountsBatteryOptionsOnce) {
  ASSERT_TRUE(PropertyList::writeFile(
      settings, PlistValue(PlistDict{{"ann", PlistValue(PlistDict{{"MonochromeMenuIcon", false}})}})));
  // The file holds a general 50 and the account's own 35; the account's value must win, so reading
  // the top level by mistake would show.
  ASSERT_TRUE(PropertyList::writeFile(
      dir.file("battery.plist"),
      PlistValue(
          PlistDict{{"batteryPercent", 50},
                    {"ann", PlistValue(PlistDict{{"batteryPercent", 35}, {"batteryButtonStatus", 1}})}})));
  ASSERT_TRUE(MainControllerStartup::migrateSettings(files(), std::string("ann"), defaults()));
  const PlistDict file = readBack(settings);
  ASSERT_TRUE(file.count("ann") && file.at("ann").isDict());
  const PlistDict& ann = *file.at("ann").asDict();
  EXPECT_EQ(ann.at("batteryPercent"), PlistValue(35));
  EXPECT_EQ(ann.at("batteryButtonStatus"), PlistValue(1));
  // Already there: the file is not written again.
  EXPECT_FALSE(MainControllerStartup::migrateSettings(files(), std::string("ann"), defaults()));
}

// One run feeds two files: the missed-job option is added to the account's existing notification
// file, and the cut-off times go into a root file that does not exist yet.
TEST(MainControllerStartup, NotificationDetailsGainTheLocalMissedJobOptionAndCutOffTimes) {
  testsupport::TempDir dir;
  MainControllerStartup::Files files;
  files.monitorPreferences = dir.file("monitor.plist");
  // The account's name takes the place of "%@", so for "ann" this becomes ann-notify.plist.
  files.notificationDetails = dir.file("%@-notify.plist");
  files.notificationRootDetails = dir.file("%@-root.plist");
  // The stored time and the later "now" differ, so the result shows which of the two each cut-off
  // key received.
  const platform::PlistDate when{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  ASSERT_TRUE(PropertyList::writeFile(
      files.monitorPreferences,
      PlistValue(PlistDict{{"ann", PlistValue(PlistDict{{"LocalstartMissedScheduleBackupKey", false},
                                                        {"EnableCutoffTimeKey", true},
                                                        {"CutoffTimeKey", PlistValue(when)},
                                                        {"LocalCutoffTimeKey", PlistValue(when)}})}})));
  // The unrelated "x" must still be there afterwards, which shows that the option is merged into
  // the file and does not replace its content.
  ASSERT_TRUE(PropertyList::writeFile(dir.file("ann-notify.plist"), PlistValue(PlistDict{{"x", 1}})));
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000));
  MainControllerStartup::migrateNotificationDetails(files, std::string("ann"), now);
  EXPECT_EQ(readBack(dir.file("ann-notify.plist")),
            (PlistDict{{"x", 1}, {"localStartMissedJobState", false}}));
  // A cut-off time counts only with its switch; the local one has none, so it is now.
  EXPECT_EQ(readBack(dir.file("ann-root.plist")),
            (PlistDict{{"LocalEnableCutoffTimeKey", false},
                       {"LocalCutoffTimeKey", PlistValue(platform::PlistDate{now})},
                       {"EnableCutoffTimeKey", true},
                       {"CutoffTimeKey", PlistValue(when)}}));
}

// Groups three small helpers: the marker that is written only when absent, the language order and
// the operation codes.
TEST(MainControllerStartup, TheCommandMarkerIsWrittenOnceAndLanguagesFollowTheCode) {
  testsupport::TempDir dir;
  const std::string marker = dir.file("RunCLUCommand.plist");
  ASSERT_TRUE(MainControllerStartup::writeCLUCommandFile(marker));
  EXPECT_EQ(readBack(marker), (PlistDict{{"shouldRunCLUCommand", 0}}));
  // Flipped to 1 so that a second write, which would put back 0, could not go unnoticed.
  ASSERT_TRUE(PropertyList::writeFile(marker, PlistValue(PlistDict{{"shouldRunCLUCommand", 1}})));
  EXPECT_FALSE(MainControllerStartup::writeCLUCommandFile(marker));
  EXPECT_EQ(readBack(marker), (PlistDict{{"shouldRunCLUCommand", 1}}));

  using List = std::vector<std::string>;
  // The chosen language comes first, and English leads the remainder. The lists cannot be made by
  // moving one entry of the default list to the front: that would give fr, en, de, es here, where
  // Spanish comes before German.
  EXPECT_EQ(MainControllerStartup::languageListFor("fr"), (List{"fr", "en", "es", "de"}));
  EXPECT_EQ(MainControllerStartup::languageListFor("de"), (List{"de", "en", "fr", "es"}));
  EXPECT_EQ(MainControllerStartup::languageListFor("es"), (List{"es", "en", "fr", "de"}));
  // A code without a list of its own gets the English one.
  EXPECT_EQ(MainControllerStartup::languageListFor("ja"), (List{"en", "fr", "de", "es"}));
  EXPECT_EQ(MainControllerStartup::operationType("Local Delete"), "16");
  // An unknown operation gives an empty string, not an error.
  EXPECT_EQ(MainControllerStartup::operationType("Nothing"), "");
}

}  // namespace
