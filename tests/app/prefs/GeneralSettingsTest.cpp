// The general tab's model against real files in a temporary folder: defaults, older forms, continuous
// backup, the verification entry, the messages of a save and the changes of other writers.
#include "app/prefs/GeneralSettings.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/prefs/AdminLocks.h"
#include "app/prefs/AdvancedSettings.h"
#include "app/prefs/BandwidthSettings.h"
#include "common/foundation/AccountSettingChange.h"
#include "app/prefs/ComputerNickName.h"
#include "app/prefs/ExclusionSettings.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// Drives the general tab's model through its public calls, then looks at the property lists and
// the recording host to see what was stored, sent and posted. A typical test seeds files with
// write, builds a model over files_, host_ and clock_, loads a form, edits it and saves it. The
// host supplies the account and its kind, and the manual clock lets a test choose the date. The
// plain tests at the end need no fixture: they check how paths are made from a resource and how
// lock keys turn into control states.
class GeneralSettingsTest : public ::testing::Test {
 protected:
  // Only paths are set here and no file is created, so a test that writes nothing runs against
  // absent files. The clock is shared, so a later setNow is seen by a model that already exists.
  GeneralSettingsTest()
      : resource_(PlistDict{{"ReloadPreferences", "com.velmor.ReloadPreferences"}, {"ApplicationName", "Velmor"}}),
        clock_(std::make_shared<platform::ManualClock>()) {
    files_.appDefaultSettings = dir().file("AppDefaultSettings.plist");
    files_.cdp = dir().file("CDP.plist");
    files_.verification = dir().file("Verify.plist");
    files_.lockDetails = dir().file("Locks.plist");
    files_.userInfo = dir().file("UserInfo.plist");
  }

  const testsupport::TempDir& dir() const { return resource_.dir(); }
  // Each call makes a new model, so model().load() after a write shows what the file gives, not
  // what an earlier instance held. Tests that load and save through one instance keep it in a
  // local.
  GeneralSettings model() { return GeneralSettings(files_, host_, clock_); }
  // Replaces the whole file rather than merging into it. The ASSERT returns from this helper only:
  // after a failed write the calling test is marked failed but runs on.
  void write(const std::string& path, const PlistDict& root) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(root)));
  }
  // A file that can't be read comes back as an empty dictionary, so an empty result alone doesn't
  // prove that the file exists.
  PlistDict read(const std::string& path) { return platform::LockedPlist::read(path).value_or(PlistDict{}); }
  // Returns a copy of one account's entry, or an empty dictionary when the account is absent or
  // its value isn't a dictionary. Changing the result doesn't touch the file.
  PlistDict entry(const std::string& path, const std::string& account = "ann@example.com") {
    const PlistDict root = read(path);
    const auto it = root.find(account);
    return it != root.end() && it->second.asDict() ? *it->second.asDict() : PlistDict{};
  }
  // Takes local time with the ordinary year and month; std::tm counts years from 1900 and months
  // from zero, so 2026, 3 becomes 126, 2.
  void setNow(int year, int month, int day, int hour, int minute) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    // Minus one lets mktime work out daylight saving for that date; a fixed zero would shift the
    // hour in summer time.
    time.tm_isdst = -1;
    clock_->setSystemNow(std::chrono::system_clock::from_time_t(std::mktime(&time)));
  }

  // Stays the first member: it is built before the constructor body asks dir() for paths, and
  // destroyed last, so the folder outlives the host and the clock.
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_;
  testsupport::RecordingPrefsHost host_;
  GeneralSettings::Files files_;
};

TEST_F(GeneralSettingsTest, EveryKeyTakesItsDefaultWhenAbsentAndItsValueWhenStored) {
  // One row per stored key. The field function turns flags and numbers alike into int, so one loop
  // can compare them all.
  struct Case {
    const char* key;
    PlistValue stored;
    std::function<int(const GeneralSettingsForm&)> field;
    int absent;
    int loaded;
  };
  // Two keys end in a space and some have odd spellings; these are the stored names, and tidying
  // one here would make the model miss it and show the default. In each row the stored value
  // differs from the default, for example 7 against 2, so a model that ignored the file would
  // fail.
  const std::vector<Case> cases = {
      {"ShowHiddenFilesKey ", true, [](auto& f) { return int(f.showHiddenFiles); }, 0, 1},
      {"UploadMultipleFileChunksKey", false, [](auto& f) { return int(f.uploadMultipleFileChunks); }, 1, 0},
      {"PowerAfterScheduledJob ", true, [](auto& f) { return int(f.powerAfterScheduledJob); }, 0, 1},
      {"SleepWakeupModeKey", false, [](auto& f) { return int(f.sleepWakeup); }, 1, 0},
      {"ScheduleBackupFailAlert", false, [](auto& f) { return int(f.scheduleBackupFailAlert); }, 1, 0},
      {"BackupFailTextFieldValue", 7, [](auto& f) { return f.backupFailDays; }, 2, 7},
      {"MonochromeMenuIcon", 1, [](auto& f) { return int(f.monochromeMenuIcon); }, 0, 1},
      {"launchOnStartup", 0, [](auto& f) { return int(f.launchOnStartup); }, 1, 0},
      {"AutoUpdate", 0, [](auto& f) { return int(f.autoUpdate); }, 1, 0},
      {"NotifyFaiulreValue", 8, [](auto& f) { return f.notifyFailureValue; }, 5, 8},
      {"NotifySpecialFailureState", false, [](auto& f) { return int(f.notifySpecialFailureState); }, 1, 0},
      {"NotifySpecialFailureValue", 3, [](auto& f) { return f.notifySpecialFailureValue; }, 5, 3},
      {"batteryButtonStatus", 1, [](auto& f) { return int(f.batteryButtonStatus); }, 0, 1},
      {"batteryPercent", 40, [](auto& f) { return f.batteryPercent; }, 20, 40},
  };
  // Loaded before the loop, because the first pass creates the file.
  const GeneralSettingsForm none = model().load();  // no file at all
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.field(none), c.absent);
    // A partial entry: only this key, next to another account's values.
    write(files_.appDefaultSettings,
          {{"ann@example.com", PlistDict{{c.key, c.stored}}}, {"bob", PlistDict{{c.key, c.stored}}}});
    EXPECT_EQ(c.field(model().load()), c.loaded);
  }
  write(files_.appDefaultSettings, {{"ann@example.com", PlistDict{{"BackupFailTextFieldValue", 0}}}});
  EXPECT_EQ(model().load().backupFailDays, 2) << "0 and below show the default";
}

// Loading has a side effect here: the value 9 found at the root is returned, stored in ann's entry
// and removed from the root. 9 differs from the default of 5, so a lost value would show.
// AutoUpdate and bob's entry check that the move leaves its neighbours alone.
TEST_F(GeneralSettingsTest, OlderRootPercentagesMoveIntoTheEntry) {
  write(files_.appDefaultSettings,
        {{"NotifyFaiulreValue", 9}, {"ann@example.com", PlistDict{{"AutoUpdate", 0}}}, {"bob", PlistDict{}}});
  EXPECT_EQ(model().load().notifyFailureValue, 9);
  const PlistDict root = read(files_.appDefaultSettings);
  EXPECT_FALSE(root.count("NotifyFaiulreValue"));
  EXPECT_EQ(entry(files_.appDefaultSettings).at("NotifyFaiulreValue").intValue(), 9);
  EXPECT_EQ(entry(files_.appDefaultSettings).at("AutoUpdate").intValue(), 0);
  EXPECT_TRUE(root.count("bob"));
}

TEST_F(GeneralSettingsTest, ContinuousBackupLoadsOnlyForThisAccountAndKnownFrequencies) {
  // The file is switched on, but for bob, so ann's form must show protection off and the default
  // frequency.
  write(files_.cdp, {{"Enabled", "1"}, {"Frequency", "10"}, {"Username", "bob"}});
  GeneralSettingsForm form = model().load();
  EXPECT_FALSE(form.cdpEnabled);
  EXPECT_EQ(form.cdpFrequency, CdpFrequency::realTime);

  // 45 is not an offered frequency: the form falls back to real time, yet protection stays on. The
  // 30 below is offered and is kept.
  write(files_.cdp, {{"Enabled", "1"}, {"Frequency", "45"}, {"Username", "ann@example.com"}});
  form = model().load();
  EXPECT_TRUE(form.cdpEnabled);
  EXPECT_EQ(GeneralSettings::frequencyTitle(form.cdpFrequency), "Real time");
  write(files_.cdp, {{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "ann@example.com"}});
  EXPECT_EQ(model().load().cdpFrequency, CdpFrequency::thirtyMinutes);
}

// The test plays the daemon: save only sends a change, and changeAt applies it to the file so that
// the next load sees the new state.
TEST_F(GeneralSettingsTest, TurningContinuousBackupOffAsksTheDaemonOnceAndWritesNoFile) {
  const PlistDict stored{{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "ann@example.com"}, {"Other", "kept"}};
  write(files_.cdp, stored);
  GeneralSettings settings = model();
  GeneralSettingsForm form = settings.load();
  form.cdpEnabled = false;
  ASSERT_TRUE(settings.save(form));
  EXPECT_EQ(read(files_.cdp), stored) << "the file is root's, written by the daemon";
  // The change as the daemon reads it; the daemon stores it.
  const auto changeAt = [this](std::size_t index) {
    // Looks at the index-th change recorded since the test began. With too few messages the
    // expectation below fails and an empty dictionary is returned, so nothing is read past the
    // end.
    const auto sent = host_.sentOfType(AccountSettingChange::kType);
    std::string why;
    const auto change = index < sent.size() ? AccountSettingChange::fromData(sent[index]["data"], why) : std::nullopt;
    EXPECT_TRUE(change) << index << " " << why;
    if (!change) return PlistDict{};
    EXPECT_EQ(change->setting, AccountSettingChange::Setting::continuousProtection);
    EXPECT_EQ(change->profileName, "ann");
    EXPECT_EQ(change->userName, "ann@example.com");
    PlistDict file = read(files_.cdp);
    // Merges key by key, since a change carries only what differs. Replacing the file would drop
    // Username, and the next load would no longer take the settings as ann's.
    for (const auto& [key, value] : change->values) file[key] = value;
    write(files_.cdp, file);
    return change->values;
  };
  EXPECT_EQ(changeAt(0), (PlistDict{{"Enabled", "0"}}));
  EXPECT_TRUE(host_.sentOfType("CDPTimer").empty()) << "the daemon sets protection up again itself";

  // The file now holds Enabled 0 from the step above, so this form matches what is stored and the
  // count must stay at one.
  ASSERT_TRUE(settings.save(settings.load()));
  EXPECT_EQ(host_.sentOfType(AccountSettingChange::kType).size(), 1u) << "an unchanged save sends nothing";

  form = settings.load();
  form.cdpEnabled = true;
  form.cdpFrequency = CdpFrequency::realTime;
  ASSERT_TRUE(settings.save(form));
  // The file still holds frequency 30, so turning protection on with real time changes both values
  // and both are sent; real time is stored as "1".
  EXPECT_EQ(changeAt(1), (PlistDict{{"Enabled", "1"}, {"Frequency", "1"}}));
}

TEST_F(GeneralSettingsTest, ASavedTabTellsTheMonitorAndTheConsoleOnce) {
  GeneralSettings settings = model();
  ASSERT_TRUE(settings.save(settings.load()));
  EXPECT_TRUE(host_.posts.empty()) << "told once the whole tab is saved";
  // Posting is a separate step from save, so the caller decides when the whole tab counts as
  // saved.
  settings.announceSaved();
  EXPECT_EQ(host_.postsNamed("com.velmor.ReloadPreferences"), 1);
  EXPECT_EQ(host_.channels, (std::vector<std::string>{"Settings"}));

  host_.account.clear();
  EXPECT_FALSE(settings.save(GeneralSettingsForm{}));
  // The count covers the whole test, so it also shows that the first, unchanged save sent nothing.
  EXPECT_EQ(host_.sent.size(), 0u) << "without an account nothing is stored or sent";
}

// The save has to merge into the file as it is at that moment, not write back what the load saw.
TEST_F(GeneralSettingsTest, ASaveWritesOnlyItsKeysAndKeepsWhatOthersWroteSinceTheLoad) {
  write(files_.appDefaultSettings, {{"ann@example.com", PlistDict{{"AutomaticSync", true}}},
                                    {"bob", PlistDict{{"AutoUpdate", 0}}}});
  GeneralSettings settings = model();
  // This form is out of date after the update below, which adds a key the form never saw.
  GeneralSettingsForm form = settings.load();
  // The daemon changes the entry between the tab's load and its save.
  ASSERT_TRUE(platform::LockedPlist::update(files_.appDefaultSettings, [](PlistDict& root) {
    (*root["ann@example.com"].asDict())["Partial File Exclusion"] = PlistDict{{"drafts", 1}};
  }));
  form.showHiddenFiles = true;
  ASSERT_TRUE(settings.save(form));
  const PlistDict ann = entry(files_.appDefaultSettings);
  EXPECT_TRUE(ann.at("ShowHiddenFilesKey ").boolValue());
  EXPECT_TRUE(ann.at("AutomaticSync").boolValue());
  EXPECT_EQ(ann.at("Partial File Exclusion"), PlistValue(PlistDict{{"drafts", 1}}));
  EXPECT_EQ(entry(files_.appDefaultSettings, "bob"), (PlistDict{{"AutoUpdate", 0}}));
  // And the other way round: a later writer keeps the tab's keys.
  ASSERT_TRUE(platform::LockedPlist::update(files_.appDefaultSettings, [](PlistDict& root) {
    (*root["ann@example.com"].asDict())["mNumberOfDays"] = 10;
  }));
  EXPECT_TRUE(model().load().showHiddenFiles);
  // Checks the type as well as the value: the flag must still be a boolean after another writer
  // has rewritten the file.
  EXPECT_EQ(entry(files_.appDefaultSettings).at("ShowHiddenFilesKey ").isBool(), true);
}

// Letters are dropped, results stay between 2 and 30, and empty text gives 2. The twenty-digit
// input must end at 30 instead of overflowing, and "007" gives 2, not 7.
TEST_F(GeneralSettingsTest, TheDaysFieldAndTheSteppersFilterTheirValues) {
  const std::vector<std::pair<std::string, std::string>> days = {
      {"007", "2"}, {"a5", "5"}, {"45", "30"}, {"", "2"}, {"12", "12"}, {"99999999999999999999", "30"}};
  for (const auto& [typed, kept] : days) EXPECT_EQ(GeneralSettings::filterDays(typed), kept) << typed;
  // With false as second argument the upper limit is not applied, so 45 stays.
  EXPECT_EQ(GeneralSettings::filterDays("45", false), "45");
  // 12 drops to 10 but 7 stays 7, so this is not plain rounding to a multiple of five or ten.
  EXPECT_EQ(GeneralSettings::stepPercent(12), 10);
  EXPECT_EQ(GeneralSettings::stepPercent(7), 7);
  // The literal is split before "Failure" because F is a hex digit and would otherwise be read as
  // part of the \x98 escape. The two spaces before 7% are part of the expected text.
  EXPECT_EQ(GeneralSettings::failureToolTip(7),
            "Velmor will notify your backup as \xE2\x80\x98" "Failure\xE2\x80\x99 if the number of files failed for "
            "backup is more than  7% of the total files backed up.");
}

// LastEnumeratedTime serves as the witness: it may change only when the verification values do.
TEST_F(GeneralSettingsTest, TheVerificationEntryChangesOnlyWithItsValues) {
  host_.dedupServer = true;
  setNow(2026, 3, 2, 9, 0);
  GeneralSettings settings = model();
  settings.setIsLoginSuccessForVerifySucess(true);
  GeneralSettingsForm form = settings.load();
  // Nothing was written by the test, so this entry was stored by the model itself.
  ASSERT_EQ(entry(files_.verification).at("VerifySelection").stringValue(), "1") << "the default entry";
  form.verifyDays = "3";
  form.verifyHour = 22;
  ASSERT_TRUE(settings.save(form));
  // Taken after the edited save, as the baseline for the saves on later days.
  const PlistValue written = entry(files_.verification).at("LastEnumeratedTime");

  setNow(2026, 3, 3, 10, 0);  // the next day, no edit
  // The clock has moved a day, so a save that rewrote the entry needlessly would show as a new
  // time.
  ASSERT_TRUE(settings.save(settings.load()));
  setNow(2026, 3, 4, 11, 0);
  ASSERT_TRUE(settings.save(settings.load()));
  EXPECT_EQ(entry(files_.verification).at("LastEnumeratedTime"), written);

  form = settings.load();
  EXPECT_EQ(form.verifyDays, "3");
  EXPECT_EQ(form.verifyHour, 22);
  // A change of the minute alone must be enough to renew the time.
  form.verifyMinute = 30;
  ASSERT_TRUE(settings.save(form));
  EXPECT_NE(entry(files_.verification).at("LastEnumeratedTime"), written);
}

TEST_F(GeneralSettingsTest, ContinuousBackupIsRefusedForReadOnlyUnlimitedPlans) {
  // A false result means there is no refusal; without a user information file the backup is
  // allowed.
  EXPECT_FALSE(model().continuousBackupRefusal());
  write(files_.userInfo, {{"plan_type", "Unlimited"}, {"access_type", "ReadOnly"}});
  EXPECT_EQ(model().continuousBackupRefusal(),
            "Continuous backup is not available for accounts with read-only access.");
}

TEST_F(GeneralSettingsTest, TheGroupsFollowTheAccountKind) {
  host_.zts = false;
  EXPECT_FALSE(model().layout().cdp);
  host_.zts = true;
  EXPECT_TRUE(model().layout().cdp);
  // Being a zts account shows continuous backup but not verification, which also waits for the
  // dedup server.
  EXPECT_FALSE(model().layout().verification);
  host_.dedupServer = true;
  EXPECT_TRUE(model().layout().verification);
  EXPECT_TRUE(model().layout().startBackupTimer);
}

// A key the resource lacks reads as its own name: no settings file may then be named in the working folder.
TEST(SettingsFilesTest, AResourceWithoutTheKeysNamesNoSettingsFile) {
  testsupport::TestResource resource(platform::PlistDict{});
  const auto general = GeneralSettings::Files::fromResource("ann");
  const auto bandwidth = BandwidthSettings::Files::fromResource("ann");
  const auto exclusions = ExclusionSettings::Files::fromResource("ann");
  const auto advanced = AdvancedSettings::Files::fromResource("ann");
  const auto name = ComputerNickName::Files::fromResource("ann");
  for (const std::string& path :
       {general.appDefaultSettings, general.verification, general.cdp, general.lockDetails, general.userInfo,
        bandwidth.daemonPreferences, bandwidth.lockDetails, exclusions.appDefaultSettings,
        exclusions.monitorPreferences, exclusions.onlineBackupSet, advanced.selection, advanced.appDefaultSettings,
        name.multiplePCState, name.deviceInfo, name.proxySettings})
    EXPECT_EQ(path, "");
  // fromResource is given no resource, so it reads the one TestResource has put in place; the
  // account name then replaces %@ in the path.
  testsupport::TestResource configured(platform::PlistDict{{"CDPFilePath", "/var/lib/velmor/users/%@/CDP.plist"}});
  EXPECT_EQ(GeneralSettings::Files::fromResource("ann").cdp, "/var/lib/velmor/users/ann/CDP.plist");
}

TEST(AdminLocksTest, EachKeyLocksItsControlsWhenTrueOnly) {
  // Every fact is on, so controls that depend on a battery or on continuous backup are present and
  // enabled until a key locks them.
  const AdminLocks::Facts facts{.dedupServer = true, .batteryShown = true, .cdpOn = true};
  for (const std::string& key : AdminLocks::generalKeys()) {
    SCOPED_TRACE(key);
    const AdminLocks::View locked = AdminLocks::generalView({{key, true}}, facts);
    const AdminLocks::View unlocked = AdminLocks::generalView({{key, false}}, facts);
    const AdminLocks::View absent = AdminLocks::generalView({}, facts);
    int disabled = 0;
    for (const auto& [control, enabled] : locked.enabled) disabled += !enabled;
    // Keys lock different numbers of controls, so the loop asks only for at least one.
    EXPECT_GT(disabled, 0);
    // A key stored as false must act exactly like a missing key.
    EXPECT_EQ(unlocked.enabled, absent.enabled);
    EXPECT_EQ(unlocked.iconShown, absent.iconShown);
    for (const auto& [control, enabled] : absent.enabled) EXPECT_TRUE(enabled) << control;
    for (const auto& [icon, shown] : absent.iconShown) EXPECT_FALSE(shown) << icon;
    for (const auto& [label, grey] : absent.greyed) EXPECT_FALSE(grey) << label;
  }
  // One key reaches several controls: besides the check box's own group it disables the timer
  // stepper, shows a lock icon and greys the header.
  const AdminLocks::View cdp = AdminLocks::generalView({{"chk_cdp", true}}, facts);
  EXPECT_FALSE(cdp.enabled.at("startBackupTimerStepper"));
  EXPECT_TRUE(cdp.iconShown.at("cdpDedupLock"));
  EXPECT_TRUE(cdp.greyed.at("cdpHeader"));
  const AdminLocks::View verify = AdminLocks::generalView({{"verify_bkset", true}}, facts);
  EXPECT_FALSE(verify.enabled.at("verifyNowButton"));
  EXPECT_TRUE(verify.greyed.at("verifyDaysField"));
  EXPECT_TRUE(verify.iconShown.at("verifyNowLock"));
  // Unlocked, the frequency pop-up follows the check box.
  EXPECT_FALSE(AdminLocks::generalView({}, {.cdpOn = false}).enabled.at("cdpFrequencyPopup"));
}

// Controls of a missing battery must be left out of the maps altogether, not listed as disabled;
// hence count for those and at for the check box.
TEST(AdminLocksTest, WithoutABatteryTheBatteryLockDisablesOnlyTheCheckBox) {
  const AdminLocks::View view = AdminLocks::generalView({{"stop_schedule_backup", true}}, {.batteryShown = false});
  EXPECT_FALSE(view.enabled.at("batteryCheckbox"));
  EXPECT_FALSE(view.enabled.count("batteryStepper"));
  EXPECT_FALSE(view.iconShown.count("batteryLowLock"));
  EXPECT_FALSE(view.greyed.count("batteryLabel"));
  const AdminLocks::View shown = AdminLocks::generalView({{"stop_schedule_backup", true}}, {.batteryShown = true});
  EXPECT_FALSE(shown.enabled.at("batteryStepper"));
  EXPECT_TRUE(shown.iconShown.at("batteryLowLock"));
}

}  // namespace
}  // namespace velmor::app
